// The "其他" page offscreen on the real settings store in a sandbox on virtual time: its
// sections in order with their headers, cards and spacings, and the page state a new visit
// starts from.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/window/main_content_view.h"
#include "app/window/settings/appearance_view.h"
#include "app/window/widgets/card_style.h"
#include "app/window/widgets/section_header_view.h"
#include "app/window/window_pages.h"
#include "tests/window/window_fixture.h"

using namespace voltaro::window;
using namespace voltaro::window::settings;

namespace {

// A string_view need not end in a null, so its length is passed along; the titles are UTF-8, in
// which "外观" is six bytes and becomes two characters.
QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// The ground is a base, so runtime, services and environment exist before the timer and outlast
// the page. page comes after timer so that it is destroyed first, while the timer it was given
// still exists.
class AppearanceViewTest : public ::testing::Test, protected voltaro::window::testing::WindowGround {
protected:
    PageTimer timer{runtime.main()};
    std::unique_ptr<QWidget> page;

    AppearanceView& build(int width = 720) {
        // The new page is built before reset() deletes the old one, so two pages exist for a
        // moment, and a reference from an earlier build() must not be used after this line.
        page.reset(makeWindowPages().build(PageContext{SidebarSection::other, services(), environment, timer}));
        auto* view = dynamic_cast<AppearanceView*>(page.get());
        EXPECT_TRUE(view);
        view->resize(width, 900);
        view->show();
        runtime.runUntilIdle();
        return *view;
    }
};

TEST_F(AppearanceViewTest, SectionsStandInTableOrderWithTheirHeadersCardsAndSpacings) {
    AppearanceView& view = build();
    EXPECT_EQ(view.windowTitle(), "外观");
    EXPECT_EQ(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    auto* column = qobject_cast<QVBoxLayout*>(view.column()->layout());
    ASSERT_TRUE(column);
    EXPECT_EQ(column->spacing(), 24);
    EXPECT_EQ(column->contentsMargins(), QMargins(24, 24, 24, 24));

    const std::vector<std::string_view> titles = {
        "特权辅助工具",   "系统集成",   "视觉效果",           "MagSafe LED", "主图标选项", "电池健康显示项",
        "电池规格显示项", "电源适配器", "Tidecap 状态显示项", "菜单栏布局",  "右键行为",   "翻盖 Dock",
        "快捷功能",       "诊断日志",   "桌面图表",           "强调色",      "软件更新",   "支持"};
    ASSERT_EQ(appearanceSections().size(), titles.size());
    // Below zero, so that a first slot at the very top would still pass; from then on each slot
    // must start lower than the one before.
    int previousTop = -1;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const auto& section = appearanceSections()[i];
        SCOPED_TRACE(std::string(section.title));
        EXPECT_EQ(section.title, titles[i]);
        AppearanceSectionSlot* slot = view.slot(section.id);
        ASSERT_TRUE(slot);
        EXPECT_EQ(column->itemAt(static_cast<int>(i))->widget(), slot);
        EXPECT_GT(slot->y(), previousTop);
        previousTop = slot->y();
        // The flip-dock card is its own view's; the accent colour has none.
        const bool carded = section.id != AppearanceSectionId::accentColor;
        // An own card counts once its slot is filled. The accent colour must have neither kind of
        // card, the flip dock can pass through ownCard without a card from the slot, and the
        // others need one of the two.
        const bool ownCard = section.card == SectionCard::own && slot->isFilled();
        EXPECT_EQ(slot->card() != nullptr || ownCard, carded);
        const int spacing =
            section.id == AppearanceSectionId::menuBarLayout ? 16
            : (section.id == AppearanceSectionId::diagnosticLog || section.id == AppearanceSectionId::desktopGraph)
                ? 10
                : 12;
        EXPECT_EQ(section.spacing, spacing);
        // A slot may lack a header where its view brings its own card; the check at the end of the
        // loop lets no other case through.
        if (slot->header()) {
            EXPECT_EQ(slot->body()->spacing(), spacing);
            EXPECT_EQ(slot->body()->itemAt(0)->widget(), slot->header());
            EXPECT_EQ(slot->header()->titleLabel()->text(), text(section.title));
            EXPECT_EQ(slot->header()->descriptionLabel()->text(), text(section.description));
        }
        EXPECT_TRUE(slot->header() || ownCard) << "every section starts with its header";
    }
    EXPECT_EQ(appearanceSection(AppearanceSectionId::accentColor).card, SectionCard::none);
    EXPECT_EQ(appearanceSection(AppearanceSectionId::flipDock).card, SectionCard::own);
    EXPECT_EQ(appearanceSectionFromMember("supportSection"), AppearanceSectionId::support);
    // An unknown member name gives an empty result rather than a default section.
    EXPECT_FALSE(appearanceSectionFromMember("nothing"));
}

TEST_F(AppearanceViewTest, ALongDescriptionWrapsWithTheSymbolAtTheTop) {
    AppearanceView& view = build();
    SectionHeaderView* header = view.slot(AppearanceSectionId::support)->header();
    ASSERT_TRUE(header);
    QLabel* description = header->descriptionLabel();
    EXPECT_TRUE(description->wordWrap());
    const int line = description->fontMetrics().lineSpacing();
    // The width of the whole text on one line. Half of it forces at least two lines, while the
    // extra 200 below leaves room for the symbol and margins, so the text fits on one: at 600
    // pixels the widths compared are 300 and 800.
    const int natural = description->fontMetrics().horizontalAdvance(description->text());
    // Narrower than its text, the row grows by the lines the description needs.
    const int narrow = natural / 2;
    ASSERT_TRUE(header->hasHeightForWidth() || header->layout()->hasHeightForWidth());
    const int wide = header->layout()->totalHeightForWidth(natural + 200);
    EXPECT_GE(header->layout()->totalHeightForWidth(narrow), wide + line) << "the description takes more lines";
    header->resize(narrow, header->layout()->totalHeightForWidth(narrow));
    // Applies the new size at once; without it the positions read next could still be those of the
    // old width.
    header->layout()->activate();
    EXPECT_LE(header->iconLabel()->y(), header->titleLabel()->y() + 2) << "the symbol stays at the top";
    EXPECT_LE(view.column()->width(), view.viewport()->width()) << "the page never scrolls sideways";
}

TEST_F(AppearanceViewTest, EachVisitStartsFromTheInitialPageState) {
    {
        // The block ends the use of this reference, not the page, which lives until the second
        // build() replaces it.
        AppearanceView& view = build();
        // These values differ from the initial ones, so state kept across visits would show below.
        view.state().quickActionFeedback = std::string("设置已导出");
        view.state().supportFeedback = std::string("诊断信息已复制到剪贴板");
        view.state().supportCategory = SupportCategory::bug;
        view.state().logUsageBytes = 4096;
    }
    AppearanceView& again = build();
    EXPECT_FALSE(again.state().quickActionFeedback.get());
    EXPECT_FALSE(again.state().supportFeedback.get());
    EXPECT_EQ(again.state().supportCategory.get(), SupportCategory::general);
    EXPECT_EQ(again.state().logUsageBytes.get(), 0);
    EXPECT_EQ(again.state().logFileCount.get(), 0);
    EXPECT_FALSE(again.state().resetAllConfirmation.get());
}

}  // namespace
