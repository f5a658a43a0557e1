/*
 * Lays out the main window's content: a sidebar list and one page side by side in a splitter, with
 * a banner that slides in over the top while the settings are locked. Picking a row or calling
 * select() leads to showPage(), which destroys the current page and its timer and builds both
 * anew. The lock reports changes to applyLock(), which disables the splitter and moves the banner
 * through placeBanner(). The constructor's order matters: the sidebar is filled before its signal
 * is connected, and the banner exists before the lock state is first applied.
 */
#include "app/window/main_content_view.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/core/settings_manager.h"
#include "app/views/ui_fonts.h"
#include "app/window/widgets/window_palette.h"
#include "platform/qt/appearance_provider.h"
#include "platform/qt/icon_provider.h"
#include "platform/qt/materials.h"

namespace voltaro::window {

namespace {

constexpr int kSidebarMinimum = 180;
constexpr int kSidebarIdeal = 200;
constexpr int kSidebarMaximum = 250;
constexpr int kDetailMinimum = 400;
constexpr int kBannerAnimationMs = 200;
constexpr int kBannerSideInset = 24;
constexpr int kBannerTopInset = 8;
// Holds a row's section as an int. Group headers have no value under this role, which is how the
// delegate and the selection code tell them from rows.
constexpr int kSectionRole = Qt::UserRole + 1;
// The navigation titles' strip above the sidebar and the page, where the window's toolbar
// shows them; the lock banner overlays it, never the sidebar's first row.
constexpr int kTitleStripHeight = 52;

QString qs(std::string_view text) {
    // The length is passed because a string_view need not end in a null byte.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Used for both columns, so the sidebar and page titles share one height and line up. Plain text
// keeps a title with markup characters from being read as rich text.
QLabel* titleLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(views::uiFont(15, QFont::DemiBold));
    label->setFixedHeight(kTitleStripHeight);
    label->setContentsMargins(16, 0, 16, 0);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// The sidebar's rows as the desktop's source lists draw them: the selection a rounded accent
// capsule inset from the edges, the symbol in the accent colour (white on the selection), the
// group headers small and secondary.
class SidebarDelegate final : public QStyledItemDelegate {
public:
    SidebarDelegate(const platform::qt::IconProvider& icons, QObject* parent)
        : QStyledItemDelegate(parent), m_icons(icons) {}

    // Draws the whole row without calling the base class, so whatever the style would add, such as
    // a hover fill, is absent unless drawn here. The painter is shared between rows, so both ways
    // out must restore what save() stored.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QPalette& palette = option.palette;
        const QString text = index.data(Qt::DisplayRole).toString();
        const QVariant section = index.data(kSectionRole);
        QRectF r = option.rect;
        if (!section.isValid()) {
            painter->setFont(views::uiFont(11, QFont::DemiBold));
            painter->setPen(secondaryLabel(palette));
            painter->drawText(r.adjusted(12, 0, -8, -4), Qt::AlignLeft | Qt::AlignBottom, text);
            painter->restore();
            return;
        }
        // Rows are disabled along with the splitter while the settings are locked. They then take
        // the palette's disabled colour, except the selected one, which keeps white text on a fill
        // of 45% opacity.
        const bool enabled = option.state & QStyle::State_Enabled;
        const bool selected = option.state & QStyle::State_Selected;
        if (selected) {
            QColor fill = palette.color(QPalette::Highlight);
            if (!enabled) fill.setAlphaF(0.45);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(r.adjusted(8, 1, -8, -1), 6, 6);
        }
        QColor label = selected ? QColor(Qt::white) : palette.color(QPalette::WindowText);
        QColor symbolTint = selected ? QColor(Qt::white) : palette.color(QPalette::Highlight);
        if (!enabled && !selected) {
            label = palette.color(QPalette::Disabled, QPalette::WindowText);
            symbolTint = label;
        }
        auto name = symbol(SidebarSection(section.toInt()));
        // The symbol spans 16 to 32 from the left, leaving 8 before the label at 40. Taking 8,
        // half its height, off the centre puts it in the middle of the row.
        m_icons.paint(*painter, qs(name), QRectF(r.left() + 16, r.center().y() - 8, 16, 16), symbolTint);
        painter->setFont(views::uiFont(13));
        painter->setPen(label);
        painter->drawText(r.adjusted(40, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
        painter->restore();
    }

private:
    const platform::qt::IconProvider& m_icons;
};

// The sidebar's own backdrop, a little darker than the window.
QColor sidebarBackground(bool dark) {
    return dark ? QColor::fromRgbF(0.16, 0.16, 0.17) : QColor::fromRgbF(0.898, 0.898, 0.906);
}

}  // namespace

// The banner.

LockBanner::LockBanner(const platform::qt::IconProvider& icons, QWidget* parent)
    : QWidget(parent), m_icons(icons), m_effect(new QGraphicsOpacityEffect(this)) {
    setObjectName("lockBanner");
    // The widget takes ownership of the effect, which fades the painted background and the child
    // widgets together.
    setGraphicsEffect(m_effect);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);
    m_symbol = new QLabel(this);
    row->addWidget(m_symbol);
    auto* text = new QLabel(QStringLiteral("设置已被锁定（完全禁用睡眠生效中）"), this);
    text->setObjectName("lockBannerText");
    text->setFont(views::uiFont(12, QFont::Medium));
    row->addWidget(text);
    // The stretch takes the spare width, which keeps the text at the left and pushes the button to
    // the right end.
    row->addStretch(1);
    m_unlock = new QPushButton(QStringLiteral("解锁"), this);
    m_unlock->setObjectName("unlockButton");
    m_unlock->setFont(views::uiFont(11));
    m_unlock->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_unlock);
    tint();
}

void LockBanner::setOpacity(double opacity) {
    m_effect->setOpacity(opacity);
}

void LockBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDarkPalette(palette());
    // The thin material, then its inner border in orange.
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The rectangle is inset by half a pixel because the 1 px border is centred on its path and
    // would otherwise be cut at the widget's edge.
    QPainterPath shape;
    shape.addRoundedRect(r, 10, 10);
    p.fillPath(shape, platform::qt::materialFill(platform::qt::Material::thin, dark));
    p.setPen(QPen(QColor::fromRgbF(1.0, 0.584, 0.0, 0.6), 1));
    p.drawPath(shape);
}

void LockBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The symbol is a pixmap with its colour baked in, so it has to be rendered again when the
    // palette changes.
    if (event->type() == QEvent::PaletteChange) tint();
}

void LockBanner::tint() {
    m_symbol->setPixmap(
        QPixmap::fromImage(m_icons.image("lock.fill", 11, palette().color(QPalette::WindowText), devicePixelRatioF())));
}

// The content.

MainContentView::MainContentView(WindowServices services, PageEnvironment environment, PageFactories pages,
                                 SidebarSection firstSection, QWidget* parent)
    : QWidget(parent),
      m_services(std::move(services)),
      m_environment(environment),
      m_pages(std::move(pages)),
      m_selected(firstSection),
      m_bannerAnimation(new QVariantAnimation(this)) {
    setObjectName("mainContent");
    setMinimumSize(920, 640);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    // Keeps the user from dragging either pane down to nothing; the minimum widths then hold.
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    layout->addWidget(m_splitter);

    m_sidebarPane = new QWidget(m_splitter);
    m_sidebarPane->setObjectName("sidebarPane");
    m_sidebarPane->setMinimumWidth(kSidebarMinimum);
    m_sidebarPane->setMaximumWidth(kSidebarMaximum);
    m_sidebarPane->setAutoFillBackground(true);
    auto* sidebarColumn = new QVBoxLayout(m_sidebarPane);
    sidebarColumn->setContentsMargins(0, 0, 0, 0);
    sidebarColumn->setSpacing(0);
    m_sidebarTitle = titleLabel(QStringLiteral("Voltaro"), m_sidebarPane);
    m_sidebarTitle->setObjectName("sidebarTitle");
    sidebarColumn->addWidget(m_sidebarTitle);
    m_sidebar = new QListWidget(m_sidebarPane);
    sidebarColumn->addWidget(m_sidebar);
    m_sidebar->setObjectName("sidebar");
    m_sidebar->setMinimumWidth(kSidebarMinimum);
    m_sidebar->setMaximumWidth(kSidebarMaximum);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setIconSize(QSize(16, 16));
    m_sidebar->setFont(views::uiFont(13));
    m_sidebar->setItemDelegate(new SidebarDelegate(m_environment.icons, m_sidebar));
    m_sidebar->setFocusPolicy(Qt::NoFocus);
    // Runs before the selection signal is connected below. Otherwise setting the current row would
    // call select() and build a page before the detail pane exists.
    buildSidebar();

    m_detail = new QWidget(m_splitter);
    m_detail->setObjectName("detail");
    m_detail->setMinimumWidth(kDetailMinimum);
    auto* detailLayout = new QVBoxLayout(m_detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    m_pageTitle = titleLabel(QString(), m_detail);
    m_pageTitle->setObjectName("pageTitle");
    detailLayout->addWidget(m_pageTitle);
    // The order of insertion gives the indices used next: 0 is the sidebar, 1 the page. Stretch 0
    // against 1 sends extra window width to the page, and the sizes 200 and 800 act as proportions
    // that are fitted to the real width.
    m_splitter->addWidget(m_sidebarPane);
    m_splitter->addWidget(m_detail);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({kSidebarIdeal, 1000 - kSidebarIdeal});

    connect(m_sidebar, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item, QListWidgetItem*) {
        // The item is null when the list has no current row, and a header carries no section;
        // neither changes the page.
        if (!item) return;
        QVariant data = item->data(kSectionRole);
        if (!data.isValid()) return;
        select(SidebarSection(data.toInt()));
    });

    m_banner = new LockBanner(m_environment.icons, this);
    // m_lock is created further down, but the lambda reads it only on a click.
    connect(m_banner->unlockButton(), &QPushButton::clicked, this, [this] { m_lock->unlock(); });
    m_bannerAnimation->setDuration(kBannerAnimationMs);
    m_bannerAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_bannerAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { placeBanner(value.toDouble()); });

    m_lock = std::make_unique<SettingsLock>(*m_services.settingsManager);
    // The motion preference is read at each change, so a new setting counts from the next lock or
    // unlock.
    m_lock->onChange = [this](bool locked) { applyLock(locked, !m_environment.appearance.reduceMotion()); };
    paintSidebarBackdrop();
    showPage(m_selected);
    // The first state is applied without animation, so a view built while locked has its banner in
    // place from the start.
    applyLock(m_lock->isLocked(), false);
}

// Qt deletes child widgets only after this class's members are gone, so a page left to Qt would
// outlive m_timer.
MainContentView::~MainContentView() {
    // The page before its timer: a page may hold tokens of it.
    delete m_page;
    m_page = nullptr;
    m_timer.reset();
}

void MainContentView::buildSidebar() {
    for (const auto& group : SidebarGroup::all()) {
        if (group.title) {
            auto* header = new QListWidgetItem(qs(*group.title), m_sidebar);
            // Without flags a header cannot be selected by the user.
            header->setFlags(Qt::NoItemFlags);
            header->setSizeHint(QSize(0, 26));
        }
        for (auto section : group.sections) {
            auto* row = new QListWidgetItem(qs(title(section)), m_sidebar);
            row->setData(kSectionRole, int(section));
            row->setSizeHint(QSize(0, 28));
            // A section without a row matches nothing here, and the list then starts with no row
            // selected.
            if (section == m_selected) m_sidebar->setCurrentItem(row);
        }
    }
}

std::optional<SidebarSection> MainContentView::selectedRow() const {
    QListWidgetItem* item = m_sidebar->currentItem();
    // clearSelection() leaves the current item in place, so being current is not enough to count
    // as the selected row.
    if (!item || !item->isSelected()) return std::nullopt;
    QVariant data = item->data(kSectionRole);
    if (!data.isValid()) return std::nullopt;
    return SidebarSection(data.toInt());
}

void MainContentView::select(SidebarSection section) {
    if (section == m_selected && m_page) return;
    // Set before the list is touched. setCurrentItem() emits currentItemChanged, which calls
    // select() again; that nested call finds the section already selected and the old page still
    // there, and returns, so the page is built once.
    m_selected = section;
    for (int i = 0; i < m_sidebar->count(); ++i) {
        QListWidgetItem* item = m_sidebar->item(i);
        QVariant data = item->data(kSectionRole);
        if (data.isValid() && SidebarSection(data.toInt()) == section) {
            if (m_sidebar->currentItem() != item) m_sidebar->setCurrentItem(item);
            break;
        }
    }
    showPage(section);
}

void MainContentView::showPage(SidebarSection section) {
    // The assignment to m_timer below destroys the old timer, so the page that uses it must be
    // gone by then.
    delete m_page;
    m_page = nullptr;
    m_timer = std::make_unique<PageTimer>(m_environment.runtime.main());
    // The new timer gets the on-screen state before the page sees it, since setOnScreen() reached
    // only the timer that existed when it was called.
    m_timer->setPaused(!m_onScreen);
    PageContext context{section, m_services, m_environment, *m_timer};
    // build() must return a page, as the pointer is used unchecked. The page becomes a child of
    // m_detail, but this class still deletes it, here or in the destructor.
    m_page = m_pages.build(context);
    m_pageTitle->setText(qs(title(section)));
    m_page->setParent(m_detail);
    m_detail->layout()->addWidget(m_page);
    m_page->show();
    // "捷径" has no row: none is selected while it shows.
    if (!selectedRow() || *selectedRow() != section) m_sidebar->clearSelection();
}

void MainContentView::setOnScreen(bool onScreen) {
    m_onScreen = onScreen;
    if (m_timer) m_timer->setPaused(!onScreen);
}

bool MainContentView::isLocked() const {
    return m_lock->isLocked();
}

void MainContentView::applyLock(bool locked, bool animate) {
    // This disables the sidebar and the page in one go. The banner is a child of this view, not of
    // the splitter, so its unlock button still takes clicks.
    m_splitter->setEnabled(!locked);
    m_bannerTarget = locked;
    m_bannerAnimation->stop();
    double target = locked ? 1 : 0;
    if (!animate) {
        placeBanner(target);
        return;
    }
    // Starting from the current progress avoids a jump when the lock flips midway: unlocking at
    // 0.6 runs from 0.6 to 0, still over 200 ms.
    m_bannerAnimation->setStartValue(m_bannerProgress);
    m_bannerAnimation->setEndValue(target);
    m_bannerAnimation->start();
}

// stop() leaves the banner wherever the slide had brought it, so it is then placed at the end that
// applyLock() recorded.
void MainContentView::finishBannerAnimation() {
    m_bannerAnimation->stop();
    placeBanner(m_bannerTarget ? 1 : 0);
}

bool MainContentView::isBannerAnimating() const {
    return m_bannerAnimation->state() == QAbstractAnimation::Running;
}

QPushButton* MainContentView::unlockButton() const {
    return m_banner->unlockButton();
}

void MainContentView::placeBanner(double progress) {
    m_bannerProgress = progress;
    // A view 920 wide gives a banner of 872; the lower bound of 0 keeps a very narrow view from
    // yielding a negative width.
    int width = std::max(0, this->width() - 2 * kBannerSideInset);
    int height = m_banner->sizeHint().height();
    // From above the top edge to 8 pt under it.
    int y = int(std::lround(-height + progress * (kBannerTopInset + height)));
    // With a height of 40, y is -40 at progress 0, -16 at 0.5 and 8 at 1.
    m_banner->setGeometry(kBannerSideInset, y, width, height);
    m_banner->setOpacity(progress);
    m_banner->setVisible(progress > 0);
    // The splitter is a sibling that covers the whole view, so the banner has to stay above it.
    m_banner->raise();
}

void MainContentView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) paintSidebarBackdrop();
}

// The list fills its background from the Base role and the pane from Window, so both get the
// colour; otherwise the title strip and the rows would differ. Only the children's palettes
// change, so this does not set off this view's own changeEvent() again.
void MainContentView::paintSidebarBackdrop() {
    const QColor backdrop = sidebarBackground(isDarkPalette(palette()));
    QPalette p = m_sidebar->palette();
    p.setColor(QPalette::Base, backdrop);
    m_sidebar->setPalette(p);
    QPalette pane = m_sidebarPane->palette();
    pane.setColor(QPalette::Window, backdrop);
    m_sidebarPane->setPalette(pane);
}

void MainContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The stored progress is reused, so a resize during the slide adjusts the width without
    // disturbing the slide.
    placeBanner(m_bannerProgress);
}

}  // namespace voltaro::window
