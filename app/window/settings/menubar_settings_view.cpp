/*
 * Builds the settings page for the menu bar items and keeps it in step with the settings store and
 * with the battery and charge values it is given. Clicks, slider moves and chip drags write to the
 * store, and the sinks set up in the constructor then call refresh(), which reads the values again
 * and brings the widgets into line. A drag is tracked through draggingItemID: beginDrag() sets it,
 * dropEntered() saves a new order while the drag is still under way, and performDrop() clears it.
 * The widgets must exist before the first refresh(), so the constructor builds the cards and
 * sliders, then subscribes, and refreshes last.
 */
#include "app/window/settings/menubar_settings_view.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>

#include "app/telemetry/battery_service.h"
#include "app/views/switch_toggle.h"
#include "app/views/ui_fonts.h"
#include "app/window/settings/menubar_items_model.h"
#include "app/window/settings/settings_controls.h"
#include "app/window/widgets/chip_flow_box.h"
#include "platform/sysctl.h"

namespace voltaro::window::settings {

namespace {

// A rounded panel in the control background at opacity 0.55.
class TintedPanel final : public QWidget {
public:
    // The radius is fixed for the panel's life, while the colour is taken from the palette at
    // paint time, so a palette change shows on the next repaint.
    TintedPanel(double radius, QWidget* parent) : QWidget(parent), m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::Base);
        fill.setAlphaF(0.55);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    double m_radius;
};

// The preview's strip: black at 0.22, its border in the accent while a drag is marked.
class StripBackground final : public QWidget {
public:
    // Holds a reference to the page in order to read its drag mark while painting. The strip has
    // no subscription of its own: the page calls update() on it when the mark changes.
    StripBackground(MenuBarSettingsView& page, QWidget* parent) : QWidget(parent), m_page(page) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QRectF r = QRectF(rect());
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0, 0, 0, 0.22));
        p.drawRoundedRect(r, 12, 12);
        QColor border = palette().color(QPalette::Highlight);
        // The accent colour is used in both states and only its opacity differs: 0.6 while an item
        // id is marked, 0.1 otherwise.
        border.setAlphaF(m_page.draggingItemID.get() ? 0.6 : 0.1);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(border, 0.8));
        // The outline is inset by half of its 0.8 pen so that the stroke stays inside the widget.
        // The radius shrinks by the same 0.4, from 12 to 11.6, to stay concentric with the fill.
        p.drawRoundedRect(r.adjusted(0.4, 0.4, -0.4, -0.4), 11.6, 11.6);
    }

private:
    MenuBarSettingsView& m_page;
};

// Makes a heading row whose help text appears only as the tooltip of the question mark. The
// closing stretch keeps the three parts together on the leading side.
QWidget* sectionTitle(const char* title, const char* help, const platform::qt::IconProvider& icons, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    h->addWidget(new SymbolLabel(icons, "menubar.rectangle", 11, TextRole::secondary, row));
    h->addWidget(new RoleLabel(title, 13, QFont::DemiBold, TextRole::primary, false, row));
    auto* question = new SymbolLabel(icons, "questionmark.circle", 10, TextRole::secondary, row);
    question->setToolTip(QString::fromUtf8(help));
    question->setObjectName("sectionHelp");
    h->addWidget(question);
    h->addStretch(1);
    return row;
}

// Takes the colour by value, so the caller's colour keeps its own alpha.
QColor withAlpha(QColor c, double a) {
    c.setAlphaF(a);
    return c;
}

}  // namespace

// The chip stores just its id and a reference to the page. Its text is set by rebuildPreview(),
// and its drag events are passed on to the page, which owns the order.
PreviewChip::PreviewChip(MenuBarSettingsView& page, std::string id, QWidget* parent)
    : QLabel(parent), m_page(page), m_id(std::move(id)) {
    // Reads m_id and not id, because id has already been moved from in the initializer list.
    setObjectName(QString::fromStdString("previewChip:" + m_id));
    // The face's digits share one advance: the chip keeps its width as the reading changes.
    setFont(views::uiFont(10, QFont::Medium));
    // Plain text keeps QLabel from treating an item's text as markup when it works out the size
    // hint.
    setTextFormat(Qt::PlainText);
    setContentsMargins(7, 3, 7, 3);
    setAcceptDrops(true);
    setCursor(Qt::OpenHandCursor);
    // With a fixed policy the layout keeps the chip at its size hint, which is the text plus the
    // margins above: 14 more in width and 6 more in height.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Replaces QLabel's own painting, so the background, the text and the faded look of a dragged chip
// all come from here.
void PreviewChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Comparing the optional mark with the id is false when no drag is marked, so chips are then
    // drawn at full opacity and no separate check for an empty mark is needed.
    p.setOpacity(m_page.draggingItemID.get() == m_id ? 0.4 : 1.0);
    QRectF r = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(1, 1, 1, 0.12));
    // Half the height as radius gives a capsule: a chip 20 high gets round ends of radius 10.
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(contentsRect(), Qt::AlignCenter, text());
}

// Remembers where the press began, so that mouseMoveEvent() can tell a drag from a slightly shaky
// click.
void PreviewChip::mousePressEvent(QMouseEvent* event) {
    m_pressAt = event->position().toPoint();
}

void PreviewChip::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    // The distance is the sum of the horizontal and vertical travel. With a start distance of 10,
    // a move of 4 across and 4 down counts as 8 and starts nothing, while 6 and 4 make 10 and
    // start the drag.
    if ((event->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance()) return;
    // Marking comes before grab(), so the pixmap carried by the pointer is painted in the faded
    // state too.
    m_page.beginDrag(m_id);
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    // The text lets the chips recognise a drag they can accept. Which item is moving is read from
    // the page's draggingItemID and not from this payload.
    mime->setText(QString::fromStdString(m_id));
    drag->setMimeData(mime);
    drag->setPixmap(grab());
    // exec() returns only when the drag has ended. Drag events and refreshes are handled in the
    // meantime, so this chip must stay alive through the reorders it causes; rebuildPreview() sees
    // to that by reusing chips.
    drag->exec(Qt::MoveAction);
}

// Entering a chip already reorders the items, so the user sees the result before letting go. The
// chip passes its own id as the target.
void PreviewChip::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasText()) return;
    event->setDropAction(Qt::MoveAction);
    event->accept();
    m_page.dropEntered(m_id);
}

// Keeps the move action accepted while the pointer travels within the chip. It asks for no
// reorder, since dragEnterEvent() has done so once for this entry.
void PreviewChip::dragMoveEvent(QDragMoveEvent* event) {
    if (!event->mimeData()->hasText()) return;
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

// The new order was saved when the drag entered a chip, so the drop itself has nothing left to
// move and just ends the marked state.
void PreviewChip::dropEvent(QDropEvent* event) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
    m_page.performDrop();
}

// Keeps references to settings and icons and copies the source pointers, so what they refer to
// must outlive the page.
MenuBarSettingsView::MenuBarSettingsView(core::SettingsManager& settings, MenuBarPageSources sources,
                                         const platform::qt::IconProvider& icons, bool useChipFlow, QWidget* parent)
    : QScrollArea(parent), m_settings(settings), m_sources(sources), m_icons(icons) {
    setObjectName("menuBarSettingsView");
    setWindowTitle("菜单栏");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // Created without a parent; setWidget() below hands the column, and with it the widgets built
    // inside, to the scroll area.
    auto* column = new QWidget;
    column->setObjectName("menuBarSettingsColumn");
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(20);
    stack->addWidget(buildHideIconCard(column));
    stack->addWidget(
        sectionTitle("选定的菜单项", "这些项目会按顺序显示在菜单栏图标旁；拖动项目可重新排序", icons, column));

    m_strip = new StripBackground(*this, column);
    m_strip->setObjectName("selectedPreview");
    m_strip->setFixedHeight(54);
    m_stripRow = new QHBoxLayout(m_strip);
    m_stripRow->setContentsMargins(12, 0, 12, 0);
    // The strip starts out in its empty state. m_items starts empty as well, so if nothing is
    // selected the first refresh() sees no difference, skips rebuildPreview(), and this initial
    // row is what remains on show.
    m_empty = new RoleLabel("未选择任何菜单项", 11, QFont::Normal, TextRole::secondary, false, m_strip);
    m_empty->setObjectName("emptyPreview");
    m_stripRow->addWidget(m_empty);
    m_stripRow->addStretch(1);
    stack->addWidget(m_strip);

    stack->addWidget(sectionTitle("菜单目录", "点选胶囊即可加入或移出菜单栏", icons, column));
    stack->addWidget(buildCatalogue(column, useChipFlow));
    stack->addWidget(buildSliderRows(column));
    stack->addStretch(1);
    setWidget(column);

    // A generic lambda, because the sinks below deliver different types. The delivered value is
    // ignored: refresh() reads the values it needs afresh.
    auto again = [this](const auto&) { refresh(); };
    // Skips the value delivered on subscription. Without it each subscription here would cause its
    // own refresh; the single call at the end of the constructor takes their place.
    const platform::SinkOptions later{.dropFirst = true};
    // Following each chip's flag also covers changes made elsewhere, such as by the reset and
    // clear buttons, so the chips and the preview need no direct call from those.
    for (const CatalogueGroup& group : menubarCatalogue())
        for (const CatalogueChip& chip : group.chips) m_tokens += (settings.*chip.flag).sink(again, later);
    m_tokens += settings.showDockIcon.sink(again, later);
    m_tokens += settings.hideMenubarIcon.sink(again, later);
    m_tokens += settings.menuBarItemSpacing.sink(again, later);
    m_tokens += settings.menubarItemOrder.sink(again, later);
    m_tokens += settings.updateInterval.sink(again, later);
    m_tokens += settings.accentColorChoice.sink(again, later);
    // A null source is simply not followed; refresh() leaves the matching input at its default.
    if (sources.battery) m_tokens += sources.battery->sink(again, later);
    if (sources.calibrationPhase) m_tokens += sources.calibrationPhase->sink(again, later);
    if (sources.overheatThreshold) m_tokens += sources.overheatThreshold->sink(again, later);
    if (sources.sailing) m_tokens += sources.sailing->sink(again, later);
    if (sources.chargeLimit) m_tokens += sources.chargeLimit->sink(again, later);
    // A change of the drag mark alters only opacity and border, so a repaint of the strip and its
    // chips is enough and the items are not read again.
    m_tokens += draggingItemID.sink(
        [this](const std::optional<std::string>&) {
            m_strip->update();
            for (auto& [id, chip] : m_chips) chip->update();
        },
        later);
    // Gives the page its first contents. It uses the warning, the status chips, both sliders and
    // the strip, so it has to come after they are built.
    refresh();
}

// Cancels the sinks while the widgets still exist. The child widgets are deleted later, by the
// base class destructor, and a sink running after that would use dangling pointers.
MenuBarSettingsView::~MenuBarSettingsView() {
    m_tokens.cancelAll();
}

// The switch has its own sink here and is not touched by refresh(); refresh() handles only the
// card's warning.
QWidget* MenuBarSettingsView::buildHideIconCard(QWidget* parent) {
    auto* card = new TintedPanel(10, parent);
    card->setObjectName("hideIconRow");
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(12, 12, 12, 12);
    v->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new RoleLabel("隐藏菜单栏图标", 13, QFont::Medium, TextRole::primary, false, card));
    texts->addWidget(new RoleLabel("从菜单栏中移除本应用图标，仅通过程序坞图标访问。", 11, QFont::Normal,
                                   TextRole::secondary, true, card));
    row->addLayout(texts, 1);
    auto* toggle = new views::SwitchToggle(views::SwitchSize::small, card);
    toggle->setObjectName("hideMenubarIcon");
    toggle->setAccessibleName("隐藏菜单栏图标");
    toggle->setCheckedQuietly(m_settings.hideMenubarIcon.get());
    // Listens to clicked, which Qt does not emit for a checked state set from code, so following
    // the setting in the sink below cannot write it back again.
    connect(toggle, &QAbstractButton::clicked, this, [this](bool on) { m_settings.hideMenubarIcon.set(on); });
    m_tokens += m_settings.hideMenubarIcon.sink([toggle](const bool& on) { toggle->setCheckedQuietly(on); },
                                                {.dropFirst = true});
    row->addWidget(toggle, 0, Qt::AlignTop);
    v->addLayout(row);
    m_warning = new RoleLabel("注意：「显示程序坞图标」当前已关闭，隐藏菜单栏图标后将无法打开本应用。", 10,
                              QFont::Medium, TextRole::orange, true, card);
    m_warning->setObjectName("dockIconWarning");
    v->addWidget(m_warning);
    return card;
}

// Builds two kinds of chip with the same look mechanism: item chips that switch a setting, and
// status chips that only report. Both are collected in vectors so that refresh() can reach them.
QWidget* MenuBarSettingsView::buildCatalogue(QWidget* parent, bool useChipFlow) {
    auto* card = new TintedPanel(14, parent);
    card->setObjectName("catalogCard");
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(16);
    const QMargins padding(10, 6, 10, 6);
    // Adds a titled group and returns the layout for its chips. That layout sits on a separate
    // holder widget, which callers get through parentWidget() and use as the parent of their
    // chips.
    auto addGroup = [&](const char* title) -> QLayout* {
        auto* group = new QVBoxLayout;
        group->setSpacing(8);
        group->addWidget(new RoleLabel(title, 11, QFont::Medium, TextRole::secondary, false, card));
        auto* holder = new QWidget(card);
        QLayout* chips = useChipFlow ? static_cast<QLayout*>(new ChipFlowBox(8, holder))
                                     : static_cast<QLayout*>(new AdaptiveGridBox(holder));
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Lets the holder's height depend on its width, which chips wrapping onto more rows in a
        // narrow page need.
        policy.setHeightForWidth(true);
        holder->setSizePolicy(policy);
        group->addWidget(holder);
        v->addLayout(group);
        return chips;
    };
    for (const CatalogueGroup& group : menubarCatalogue()) {
        // The title is passed on as a plain C string, so it has to be null-terminated. The symbol
        // and label below are converted with their explicit sizes and do not need that.
        QLayout* chips = addGroup(group.title.data());
        for (const CatalogueChip& spec : group.chips) {
            auto* chip = new PillButton(m_icons, QString::fromUtf8(spec.symbol.data(), qsizetype(spec.symbol.size())),
                                        QString::fromUtf8(spec.label.data(), qsizetype(spec.label.size())),
                                        views::uiFont(11, QFont::Medium), 10, padding, -1, chips->parentWidget());
            core::Setting<bool>& flag = m_settings.*spec.flag;
            chip->setObjectName(QString::fromUtf8(flag.key()));
            // The look reads the flag whenever it is asked for, so the chip holds no copy of the
            // state and update() is enough to show a change. It keeps a reference, which ties the
            // chip to the life of the settings object.
            chip->look = [&flag](const QPalette& p) {
                bool on = flag.get();
                QColor primary = p.color(QPalette::WindowText);
                return on ? PillLook{p.color(QPalette::Highlight), Qt::transparent, 1, Qt::white}
                          : PillLook{withAlpha(primary, 0.06), withAlpha(primary, 0.18), 1, primary};
            };
            // Inverts the stored flag instead of relying on a checked state of the button, so the
            // store remains the one place where the choice lives.
            connect(chip, &QAbstractButton::clicked, this, [&flag] { flag.set(!flag.get()); });
            chips->addWidget(chip);
            m_catalogueChips.push_back(chip);
        }
    }
    QLayout* status = addGroup(kStatusGroupTitle);
    // Default inputs are enough here, as just the symbols and labels are used; refresh() fills in
    // the active states. It pairs chips with results by position, so statusChips() has to give the
    // same count and order whatever its inputs.
    for (const StatusChip& spec : statusChips({})) {
        auto* chip = new PillButton(m_icons, QString::fromUtf8(spec.symbol.data(), qsizetype(spec.symbol.size())),
                                    QString::fromUtf8(spec.label.data(), qsizetype(spec.label.size())),
                                    views::uiFont(11, QFont::Medium), 10, padding, -1, status->parentWidget());
        chip->setCursor(Qt::ArrowCursor);
        chip->setFocusPolicy(Qt::NoFocus);
        // Checkable although read-only: the checked state is where refresh() stores whether the
        // status is active, and the look below picks the dot's colour from it.
        chip->setCheckable(true);
        chip->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        chip->look = [chip](const QPalette& p) {
            QColor primary = p.color(QPalette::WindowText);
            QColor dot = chip->isChecked() ? greenColor() : withAlpha(roleColor(TextRole::secondary, p), 0.35);
            return PillLook{withAlpha(primary, 0.05), withAlpha(primary, 0.12), 1, roleColor(TextRole::secondary, p),
                            dot};
        };
        // Read-only: a press is undone at once.
        connect(chip, &QAbstractButton::toggled, chip, [this](bool) { refresh(); });
        status->addWidget(chip);
        m_statusChips.push_back(chip);
    }
    auto* line = new QFrame(card);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet("color: rgba(128,128,128,0.3);");
    v->addWidget(line);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(14);
    buttons->addStretch(1);
    m_reset =
        new PillButton(m_icons, "arrow.counterclockwise", "重置", views::uiFont(12), 11, QMargins(2, 2, 2, 2), 0, card);
    m_reset->look = [](const QPalette& p) {
        return PillLook{Qt::transparent, Qt::transparent, 0, p.color(QPalette::WindowText)};
    };
    m_clear = new PillButton(m_icons, "trash", "全部清除", views::uiFont(12), 11, QMargins(2, 2, 2, 2), 0, card);
    m_clear->look = [](const QPalette&) { return PillLook{Qt::transparent, Qt::transparent, 0, redColor()}; };
    connect(m_reset, &QAbstractButton::clicked, this, [this] { resetMenubarItems(m_settings); });
    connect(m_clear, &QAbstractButton::clicked, this, [this] { clearMenubarItems(m_settings); });
    buttons->addWidget(m_reset);
    buttons->addWidget(m_clear);
    v->addLayout(buttons);
    return card;
}

// Builds both slider rows and stores the sliders in their members. Their values are left to
// refresh().
QWidget* MenuBarSettingsView::buildSliderRows(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* v = new QVBoxLayout(holder);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(20);
    // The slider is returned through the reference parameter and the line it sits on as the
    // result, so that a caller can add more to that line.
    auto row = [&](const char* symbol, const char* title, const char* help, const char* minText, int minimum,
                   QSlider*& slider) -> QHBoxLayout* {
        auto* rowStack = new QVBoxLayout;
        rowStack->setSpacing(8);
        auto* titleLine = new QHBoxLayout;
        titleLine->setSpacing(6);
        titleLine->addWidget(new SymbolLabel(m_icons, symbol, 11, TextRole::secondary, holder));
        titleLine->addWidget(new RoleLabel(title, 13, QFont::DemiBold, TextRole::primary, false, holder));
        auto* question = new SymbolLabel(m_icons, "questionmark.circle", 10, TextRole::secondary, holder);
        question->setToolTip(QString::fromUtf8(help));
        titleLine->addWidget(question);
        titleLine->addStretch(1);
        rowStack->addLayout(titleLine);
        auto* sliderLine = new QHBoxLayout;
        sliderLine->setSpacing(10);
        sliderLine->addWidget(new RoleLabel(minText, 10, QFont::Normal, TextRole::secondary, false, holder));
        slider = new QSlider(Qt::Horizontal, holder);
        // Both rows end at 20, which the label at the right end repeats as text; a change of the
        // limit has to be made in both places and in the cap used by refresh().
        slider->setRange(minimum, 20);
        slider->setSingleStep(1);
        slider->setPageStep(1);
        sliderLine->addWidget(slider, 1);
        sliderLine->addWidget(new RoleLabel("20", 10, QFont::Normal, TextRole::secondary, false, holder));
        rowStack->addLayout(sliderLine);
        v->addLayout(rowStack);
        return sliderLine;
    };
    row("rectangle.split.3x1", "菜单项间距", "控制菜单栏各项之间的空隙", "0", 0, m_spacing);
    m_spacing->setObjectName("menuBarItemSpacing");
    // The line is kept so that the current value can be added after the "20" label; the spacing
    // row has no such label.
    QHBoxLayout* intervalLine =
        row("clock.arrow.circlepath", "菜单更新间隔", "菜单栏数据的刷新频率，单位秒", "2", 2, m_interval);
    m_interval->setObjectName("updateInterval");
    m_intervalValue = new RoleLabel("", 10, QFont::Normal, TextRole::secondary, false, holder);
    // A fixed width keeps the slider from changing length when the text goes from one digit to
    // two.
    m_intervalValue->setFixedWidth(36);
    m_intervalValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_intervalValue->setObjectName("updateIntervalValue");
    intervalLine->addWidget(m_intervalValue);
    // QSlider is integer-only: the derived bindings round on the way back.
    connect(m_spacing, &QSlider::valueChanged, this, [this](int value) {
        if (roundedSliderValue(value) != m_settings.menuBarItemSpacing.get())
            m_settings.menuBarItemSpacing.set(roundedSliderValue(value));
    });
    // Compares with the row value and not with the raw setting, so a position that already stands
    // for the stored interval causes no write.
    connect(m_interval, &QSlider::valueChanged, this, [this](int value) {
        if (value != intervalRowValue(m_settings.updateInterval.get()))
            m_settings.updateInterval.set(roundedSliderValue(value));
    });
    return holder;
}

// Returns null for an id that has no chip at present. rebuildPreview() relies on this to decide
// whether to create one.
PreviewChip* MenuBarSettingsView::previewChip(const std::string& id) const {
    auto it = m_chips.find(id);
    return it == m_chips.end() ? nullptr : it->second;
}

// Publishing the id is all that is needed: the sink in the constructor repaints the strip and the
// chips.
void MenuBarSettingsView::beginDrag(const std::string& id) {
    draggingItemID.set(id);
}

// Works from the order now shown, so successive entries during one drag build on each other. The
// ids are copied first, because saving the order can lead to a refresh() that replaces m_items.
void MenuBarSettingsView::dropEntered(const std::string& targetId) {
    std::vector<std::string> ids;
    ids.reserve(m_items.size());
    for (const auto& item : m_items) ids.push_back(item.id);
    // No result means there is no new order, and the setting is then left untouched.
    if (auto order = reorderForDropEntered(ids, draggingItemID.get(), targetId))
        m_settings.menubarItemOrder.set(std::move(*order));
}

void MenuBarSettingsView::performDrop() {
    draggingItemID.set(std::nullopt);
}

// Can be called at any time after construction and repeatedly. Values are written to the widgets
// with signals blocked, so showing a setting does not count as a user's change.
void MenuBarSettingsView::refresh() {
    // Stands in for the battery status when there is no source, so the code below needs no second
    // path.
    const telemetry::BatteryStatus empty;
    const telemetry::BatteryStatus& status = m_sources.battery ? m_sources.battery->get() : empty;
    auto items = selectedMenubarItems(status, m_settings);
    // The chips are laid out again only when the items differ; a change of, say, the interval
    // alone leaves the row as it is.
    if (items != m_items) {
        m_items = std::move(items);
        rebuildPreview();
    }
    applyPreviewSpacing();
    m_warning->setVisible(!m_settings.showDockIcon.get());
    StatusChipInputs inputs;
    inputs.temperature = status.temperature;
    if (m_sources.calibrationPhase) inputs.calibrationPhase = m_sources.calibrationPhase->get();
    if (m_sources.overheatThreshold) inputs.overheatThreshold = m_sources.overheatThreshold->get();
    if (m_sources.sailing) inputs.sailing = m_sources.sailing->get();
    if (m_sources.chargeLimit) inputs.chargeLimit = m_sources.chargeLimit->get();
    auto chips = statusChips(inputs);
    for (std::size_t i = 0; i < chips.size(); ++i) {
        PillButton* chip = m_statusChips[i];
        // This also undoes a press on a status chip. Pressing an inactive chip makes it checked
        // and emits toggled, which leads here; checked differs from active, so it is unchecked
        // again. The blocker stops that correction from emitting toggled and calling refresh()
        // once more.
        if (chip->isChecked() != chips[i].active) {
            QSignalBlocker quiet(chip);
            chip->setChecked(chips[i].active);
        }
        chip->setToolTip(chips[i].active ? kStatusChipActiveHelp : kStatusChipInactiveHelp);
        chip->update();
    }
    // These chips keep no state of their own; repainting makes their look read the flags again.
    for (PillButton* chip : m_catalogueChips) chip->update();
    {
        QSignalBlocker quiet(m_spacing);
        m_spacing->setValue(int(m_settings.menuBarItemSpacing.get()));
    }
    {
        QSignalBlocker quiet(m_interval);
        // Only the slider is capped. With a row value of 30 it stands at 20 while the label is
        // still made from 30, and since signals are blocked the stored interval is not lowered to
        // 20.
        m_interval->setValue(int(std::min<std::int64_t>(20, intervalRowValue(m_settings.updateInterval.get()))));
    }
    m_intervalValue->setText(
        QString::fromStdString(updateIntervalText(intervalRowValue(m_settings.updateInterval.get()))));
    m_strip->update();
}

// Reuses the chips of items that stay, creates those that are new and retires the rest. If the row
// goes from A, B to B, C, then B is moved into kept, C is created, and A is left over in m_chips.
// Ids serve as map keys, so each item needs its own.
void MenuBarSettingsView::rebuildPreview() {
    // Chips are kept by id, so a chip being dragged survives the reorder its drag causes.
    std::map<std::string, PreviewChip*> kept;
    // Empties the row, including the stretch and the empty label. Deleting a layout item does not
    // delete its widget, so the chips and the label live on as children of the strip.
    while (m_stripRow->count() > 0) {
        QLayoutItem* item = m_stripRow->takeAt(0);
        delete item;
    }
    for (const auto& item : m_items) {
        PreviewChip* chip = previewChip(item.id);
        if (!chip) chip = new PreviewChip(*this, item.id, m_strip);
        chip->setText(QString::fromStdString(item.text));
        chip->show();
        kept[item.id] = chip;
        // Taking the reused chip out of m_chips means that whatever remains after the loop is no
        // longer selected.
        m_chips.erase(item.id);
        m_stripRow->addWidget(chip, 0, Qt::AlignVCenter);
    }
    // A removed chip is hidden at once: it is deleted only when the event loop next runs, and
    // a grab before that would still draw it.
    for (auto& [id, chip] : m_chips) {
        chip->hide();
        chip->deleteLater();
    }
    m_chips = std::move(kept);
    m_empty->setVisible(m_items.empty());
    // The label was taken out of the row above, so it has to be added again when it is to be seen.
    if (m_items.empty()) m_stripRow->addWidget(m_empty);
    m_stripRow->addStretch(1);
    applyPreviewSpacing();
}

// The strip's gap follows the setting on every change, also when the items stay the same.
void MenuBarSettingsView::applyPreviewSpacing() {
    // The gap does not go below 2, so the capsules stay apart: a setting of 0 gives 2, and a
    // setting of 8 gives 8.
    m_stripRow->setSpacing(int(std::max<std::int64_t>(2, m_settings.menuBarItemSpacing.get())));
}

// Returns null without a settings manager, since the page cannot work without one; the other
// services are optional. The page keeps raw pointers into them, so they must outlive it. It is
// created without a parent, which leaves its ownership to the caller.
QWidget* makeMenuBarSettingsPage(const PageContext& context) {
    const auto& services = context.services;
    if (!services.settingsManager) return nullptr;
    MenuBarPageSources sources;
    if (services.batteryService) sources.battery = &services.batteryService->status;
    if (auto* charge = services.chargeService.get()) {
        sources.calibrationPhase = &charge->calibrationPhase;
        sources.overheatThreshold = &charge->overheatThreshold;
        sources.sailing = &charge->isSailingModeEnabled;
        sources.chargeLimit = &charge->chargeLimit;
    }
    bool chipFlow = platform::operatingSystemVersion().atLeast(13);
    return new MenuBarSettingsView(*services.settingsManager, sources, context.environment.icons, chipFlow);
}

}  // namespace voltaro::window::settings
