#pragma once
// The application's own appearance settings on top of the system's: the chosen appearance,
// the accent choice and the extra reduce-transparency switch, handed to the appearance
// provider now and after every change, so every view that asks the provider sees them.
#include "app/core/setting_enums.h"
#include "platform/cancellable.h"
#include "platform/qt/appearance_provider.h"

namespace voltaro::core {
class SettingsManager;
}

namespace voltaro::menubar {

// `black` names the primary label colour, which is no accent: the views pick it themselves
// (popoverTint), and the provider keeps the system's accent for it.
platform::qt::AppearanceProvider::Overrides appearanceOverrides(core::AppearanceMode appearance,
                                                                core::AccentColorChoice accent,
                                                                bool reduceTransparency);

// Sets the overrides from the settings at once, then follows their changes while the tokens
// put into `tokens` live.
void followAppearanceSettings(core::SettingsManager& settings, platform::qt::AppearanceProvider& provider,
                              platform::CancellableSet& tokens);

}  // namespace voltaro::menubar
