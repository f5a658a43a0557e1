#pragma once
// The support section: the category picker with its hint, "打开反馈页面" and "复制诊断信息",
// and the outcome line.
namespace voltaro::window::settings {

class AppearanceSectionSlot;

void fillSupportSection(AppearanceSectionSlot& slot);

}  // namespace voltaro::window::settings
