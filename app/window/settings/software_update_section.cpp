/*
 * Builds the software-update section's widgets once and afterwards only changes their texts,
 * visibility and enabled states. A change in a setting or in the updater's published state reaches
 * a sink, which calls render(); that reads all inputs again, derives a new model and applies it to
 * the widgets. Clicks go the other way, into the source's operations or the settings, and their
 * effect comes back through the same sinks, so no click handler updates a widget itself. The
 * status elements share one column, and at most one of them is visible. The last two functions put
 * the section into its page slot and find it there again.
 */
#include "app/window/settings/software_update_section.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/core/settings_manager.h"
#include "app/core/user_facing_text.h"
#include "app/updater/update_checker.h"
#include "app/views/ui_fonts.h"
#include "app/window/settings/appearance_view.h"
#include "app/window/settings/section_rows.h"
#include "app/window/settings/settings_controls.h"
#include "app/window/settings/support_feedback.h"
#include "app/window/widgets/toggle_row.h"
#include "platform/qt/icon_provider.h"
#include "platform/workspace.h"

namespace voltaro::window::settings {

namespace {

// The error line of a failure the updater left in the platform's own words.
constexpr const char* kUpdateFailedText = "更新失败，请稍后重试";

// The model's strings are UTF-8, which is what fromStdString decodes.
QString qText(const std::string& text) {
    return QString::fromStdString(text);
}

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

// A rounded block on a tinted fill, optionally outlined, whose colours follow the palette.
class TintedBlock final : public QWidget {
public:
    // fill and stroke are opacities from 0 to 1 applied to the same colour; a stroke of 0 means no
    // outline. inset is the margin between the block's edge and its content.
    TintedBlock(std::function<QColor(const QPalette&)> colour, double fill, double stroke, double radius, int inset,
                QWidget* parent)
        : QWidget(parent), m_colour(std::move(colour)), m_fill(fill), m_stroke(stroke), m_radius(radius) {
        m_body = new QVBoxLayout(this);
        m_body->setContentsMargins(inset, inset, inset, inset);
    }
    QVBoxLayout* body() const { return m_body; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Asked for at each paint instead of being stored, so a palette change shows at the next
        // repaint.
        const QColor colour = m_colour(palette());
        // A one-pixel pen is centred on its path, so half of it falls outside. Moving each edge in
        // by 0.5 keeps the outline within the widget.
        QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(m_stroke > 0 ? QPen(withAlpha(colour, m_stroke), 1) : Qt::NoPen);
        p.setBrush(withAlpha(colour, m_fill));
        p.drawRoundedRect(r, m_radius, m_radius);
    }

private:
    std::function<QColor(const QPalette&)> m_colour;
    double m_fill;
    double m_stroke;
    double m_radius;
    QVBoxLayout* m_body;
};

QColor accent(const QPalette& palette) {
    return palette.color(QPalette::Highlight);
}
// Takes a palette it does not use, so that it fits the same colour parameter as accent().
QColor green(const QPalette&) {
    return greenColor();
}

// The tint is used twice: at the given opacity for the fill and at full strength for the content.
// Symbol names are plain ASCII and read as Latin-1, while the Chinese labels need UTF-8.
PillButton* actionPill(const platform::qt::IconProvider& icons, const char* symbol, const char* text,
                       std::function<QColor(const QPalette&)> tint, double fill, QWidget* parent) {
    auto* pill = new PillButton(icons, QString::fromLatin1(symbol), QString::fromUtf8(text),
                                views::uiFont(12, QFont::Medium), 11, QMargins(12, 6, 12, 6), 8, parent);
    // The function owns its copy of the tint and works the colours out from the palette it is
    // handed, so the pill stores no fixed colour.
    pill->look = [tint = std::move(tint), fill](const QPalette& palette) {
        const QColor colour = tint(palette);
        return PillLook{withAlpha(colour, fill), Qt::transparent, 0, colour};
    };
    return pill;
}

// A negative spacing leaves the style's default in place. The layout has no parent yet: the caller
// must give it to a widget or add it to another layout. Callers that need margins set them
// afterwards, over the zeros set here.
QHBoxLayout* row(int spacing = -1) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0) layout->setSpacing(spacing);
    return layout;
}

}  // namespace

// The check button's pill: the small activity indicator while a check runs, else its symbol.
class CheckUpdateButton final : public QAbstractButton {
public:
    CheckUpdateButton(const platform::qt::IconProvider& icons, QWidget* parent)
        : QAbstractButton(parent), m_icons(icons) {
        setFont(views::uiFont(12, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        m_spinner = new ActivityIndicator(0.7, this);
        // The indicator lies on top of the button, so without this it would take the mouse events
        // over its own area.
        m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_spinner->hide();
        // Needed once here, because changeEvent() covers only later changes of palette or enabled
        // state.
        tintSpinner();
    }
    // Hides QWidget::show() for this class, so a call through a CheckUpdateButton pointer needs
    // both arguments. The two labels can differ in width, hence updateGeometry(): the layout has
    // to ask for the size hint again.
    void show(bool spinning, const QString& text) {
        m_spinning = spinning;
        m_spinner->setVisible(spinning);
        setText(text);
        updateGeometry();
        update();
    }
    bool spinning() const { return m_spinning; }
    // Left to right: 12 padding, 11 for the symbol, 6 gap, the text, 12 padding. A text 50 wide
    // gives 91. The height is the taller of text and symbol plus 6 above and below, rounded up so
    // that fractional metrics are not cut off.
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        return {static_cast<int>(std::ceil(12 + 11 + 6 + metrics.horizontalAdvance(text()) + 12)),
                static_cast<int>(std::ceil(6 + std::max(metrics.height(), 11.0) + 6))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Disabled wins over pressed: 0.5 when disabled, 0.7 while held down, otherwise full. This
        // covers what is painted here but not the spinner, a child widget that paints itself;
        // tintSpinner() dims that one.
        p.setOpacity(isEnabled() ? (isDown() ? 0.7 : 1.0) : 0.5);
        const QColor tint = accent(palette());
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(tint, 0.15));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        const double cy = height() / 2.0;
        if (!m_spinning) {
            const QImage image = m_icons.image(QStringLiteral("arrow.clockwise"), 11, tint, devicePixelRatioF());
            // The image is made for the screen's pixel ratio, so its size in logical units is used
            // for placing it. It is centred in the 11-wide slot: a symbol 9 wide starts at 12 + 1
            // = 13.
            const QSizeF s = image.deviceIndependentSize();
            p.drawImage(QPointF(12 + (11 - s.width()) / 2, cy - s.height() / 2), image);
        }
        p.setPen(tint);
        p.setFont(font());
        // The text starts at 29, past the symbol's slot, whether the symbol or the spinner is
        // there, so it does not move when a check begins.
        p.drawText(QRectF(12 + 11 + 6, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

    // The spinner is in no layout, so it is placed by hand, centred on the same slot as the
    // symbol. It may be wider than the slot: with a side of 15 it starts at 12 + (11 - 15) / 2 =
    // 10.
    void resizeEvent(QResizeEvent* event) override {
        QAbstractButton::resizeEvent(event);
        const QSize side = m_spinner->sizeHint();
        m_spinner->setGeometry(12 + (11 - side.width()) / 2, (height() - side.height()) / 2, side.width(),
                               side.height());
    }
    void changeEvent(QEvent* event) override {
        QAbstractButton::changeEvent(event);
        // tintSpinner() changes the spinner's palette and not the button's, so it does not lead
        // back here.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) tintSpinner();
    }

private:
    // The spokes in the pill's tint, dimmed with the rest of it while the button is disabled.
    void tintSpinner() {
        QPalette spokes = m_spinner->palette();
        spokes.setColor(QPalette::WindowText, withAlpha(accent(palette()), isEnabled() ? 1.0 : 0.5));
        m_spinner->setPalette(spokes);
    }

    // Held by reference and used at paint time, so the provider must outlive the button.
    const platform::qt::IconProvider& m_icons;
    ActivityIndicator* m_spinner;
    bool m_spinning = false;
};

// The download's linear progress bar, 0 to 1.
class ProgressLine final : public QWidget {
public:
    explicit ProgressLine(QWidget* parent) : QWidget(parent) { setFixedHeight(6); }
    // Values outside the range are drawn as an empty or a full bar.
    void setValue(double value) {
        m_value = std::clamp(value, 0.0, 1.0);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(palette().color(QPalette::WindowText), 0.1));
        // The track is 4 high with 1 free above and below, which adds up to the fixed height of 6.
        const QRectF track(0, 1, width(), 4);
        p.drawRoundedRect(track, 2, 2);
        p.setBrush(accent(palette()));
        // Drawn over the track from the left: at a width of 200 and a value of 0.25 the filled
        // part is 50 wide.
        p.drawRoundedRect(QRectF(0, 1, width() * m_value, 4), 2, 2);
    }

private:
    double m_value = 0;
};

// Settings and icons are kept by reference, and the source itself holds references to the
// updater's values, so all of these must outlive the section.
SoftwareUpdateSection::SoftwareUpdateSection(core::SettingsManager& settings, UpdateSectionSource source,
                                             const platform::qt::IconProvider& icons, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_source(std::move(source)), m_icons(icons) {
    // The order matters: render() writes to widgets that build() creates, and subscribe() skips
    // the current values because render() has just shown them.
    build();
    render();
    subscribe();
}

SoftwareUpdateSection::~SoftwareUpdateSection() = default;

// CheckUpdateButton is defined in this source file, so callers are given its base class.
QAbstractButton* SoftwareUpdateSection::checkButton() const {
    return m_check;
}

// Creates every status element up front, in fixed column order. A hidden widget takes no room in a
// box layout, so switching between elements needs no change to the layout. Texts that depend on
// state start empty and are filled by render().
void SoftwareUpdateSection::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    m_autoCheck = new ToggleRow(QStringLiteral("自动检查更新"), QStringLiteral("定期在后台检查是否有新版本可用"), this);
    m_autoInstall = new ToggleRow(QStringLiteral("自动更新"),
                                  QStringLiteral("发现新版本后在后台静默下载，重启或退出时自动安装"), this);
    m_beta = new ToggleRow(QStringLiteral("接收 Beta 版本更新"),
                           QStringLiteral("愿意先体验新功能、也能接受不稳定的构建时开启"), this);
    // The three toggles are tied straight to their settings, and render() does not touch them.
    m_autoCheck->bind(m_settings.automaticallyCheckForUpdates);
    m_autoInstall->bind(m_settings.automaticallyInstallUpdates);
    m_beta->bind(m_settings.acceptBetaUpdates);
    column->addWidget(m_autoCheck);
    column->addWidget(m_autoInstall);
    column->addWidget(m_beta);

    m_intervalRow = new QWidget(this);
    {
        auto* layout = new QHBoxLayout(m_intervalRow);
        layout->setContentsMargins(2, 0, 0, 0);
        layout->addWidget(
            new RoleLabel(QStringLiteral("检查频率"), 13, QFont::Medium, TextRole::primary, false, m_intervalRow));
        layout->addStretch(1);
        m_interval = new QComboBox(m_intervalRow);
        m_interval->setFixedWidth(100);
        // Items are added in table order, so a combo index is also an index into kUpdateIntervals.
        // The label is a string_view, hence the explicit length.
        for (const auto& entry : kUpdateIntervals)
            m_interval->addItem(QString::fromUtf8(entry.label.data(), static_cast<int>(entry.label.size())));
        layout->addWidget(m_interval);
        // Only a choice writes; a stored value that matches no entry stays as it is.
        connect(m_interval, &QComboBox::activated, this, [this](int index) {
            if (index >= 0 && index < static_cast<int>(kUpdateIntervals.size()))
                m_settings.updateCheckInterval = kUpdateIntervals[static_cast<std::size_t>(index)].seconds;
        });
    }
    column->addWidget(m_intervalRow);
    // m_version and m_lastCheck are the value labels of these two rows; render() sets their texts.
    column->addWidget(makeValueRow(QStringLiteral("当前版本"), m_version, this));
    column->addWidget(makeValueRow(QStringLiteral("上次检查"), m_lastCheck, this));

    {
        auto* actions = row(8);
        actions->setContentsMargins(0, 4, 0, 0);
        m_check = new CheckUpdateButton(m_icons, this);
        // Calling an empty std::function throws, so each operation is tested first; a source that
        // leaves one out gets a button that does nothing.
        connect(m_check, &QAbstractButton::clicked, this, [this] {
            if (m_source.checkForUpdates) m_source.checkForUpdates();
        });
        m_webPage = actionPill(
            m_icons, "sparkles", "有什么新内容？", [](const QPalette& p) { return p.color(QPalette::WindowText); },
            0.06, this);
        connect(m_webPage, &QAbstractButton::clicked, this, [] {
            const std::string address(productPageAddress());
            if (address.starts_with("https://")) platform::openURL(address);
        });
        actions->addWidget(m_check);
        actions->addWidget(m_webPage);
        actions->addStretch(1);
        column->addLayout(actions);
    }

    m_errorLine = new QWidget(this);
    {
        auto* layout = row(4);
        m_errorLine->setLayout(layout);
        layout->setContentsMargins(0, 4, 0, 0);
        auto* symbol = new SymbolLabel(m_icons, QStringLiteral("exclamationmark.triangle.fill"), 10, TextRole::orange,
                                       m_errorLine);
        // Limited to two lines; the symbol is aligned to the top so that it stays beside the first
        // one.
        m_errorText = new LineLimitedLabel(QString(), 11, 2, TextRole::orange, m_errorLine);
        layout->addStretch(1);
        layout->addWidget(symbol, 0, Qt::AlignTop);
        layout->addWidget(m_errorText, 1);
        layout->addStretch(1);
    }
    column->addWidget(m_errorLine);

    {
        // No outline here, since the stroke is 0; the fill follows the highlight colour.
        auto* block = new TintedBlock(&accent, 0.08, 0, 8, 10, this);
        block->body()->setSpacing(6);
        auto* top = row();
        m_downloadTitle = new RoleLabel(QString(), 12, QFont::Medium, TextRole::primary, false, block);
        m_percent = new RoleLabel(QString(), 11, QFont::Normal, TextRole::secondary, false, block);
        m_percent->setFont(views::uiFont(11, QFont::Normal));
        top->addWidget(m_downloadTitle);
        top->addStretch(1);
        top->addWidget(m_percent);
        block->body()->addLayout(top);
        m_progress = new ProgressLine(block);
        block->body()->addWidget(m_progress);
        m_downloadBlock = block;
        column->addWidget(block);
    }

    m_verification = new QWidget(this);
    {
        auto* layout = row(8);
        m_verification->setLayout(layout);
        layout->setContentsMargins(0, 4, 0, 0);
        layout->addStretch(1);
        layout->addWidget(new ActivityIndicator(0.75, m_verification));
        m_verificationText = new RoleLabel(QString(), 12, QFont::Normal, TextRole::secondary, false, m_verification);
        layout->addWidget(m_verificationText);
        layout->addStretch(1);
    }
    column->addWidget(m_verification);

    // Shared frame of the two release cards. It hands back the version label, the notes label and
    // the header row through its reference parameters. The notes are created but not yet placed:
    // the caller must add them to the body, which lets the ready card put its own note above them.
    auto releaseCard = [this](double stroke, const char* symbol, const char* title, RoleLabel*& version,
                              LineLimitedLabel*& notes, QHBoxLayout*& header) {
        auto* card = new TintedBlock(&green, 0.08, stroke, 10, 12, this);
        card->body()->setSpacing(8);
        header = row();
        auto* icon = new SymbolLabel(m_icons, QString::fromLatin1(symbol), 14, TextRole::primary, card);
        icon->setTint(&green);
        // Green in either appearance, so not a role that follows the palette.
        auto* heading = new QLabel(QString::fromUtf8(title), card);
        heading->setFont(views::uiFont(13, QFont::DemiBold));
        heading->setStyleSheet(QStringLiteral("color: %1;").arg(greenColor().name()));
        version = new RoleLabel(QString(), 13, QFont::Normal, TextRole::secondary, false, card);
        header->addWidget(icon);
        header->addWidget(heading);
        header->addWidget(version);
        header->addStretch(1);
        card->body()->addLayout(header);
        notes = new LineLimitedLabel(QString(), 11, 4, TextRole::secondary, card);
        return card;
    };

    {
        QHBoxLayout* header = nullptr;
        auto* card = releaseCard(0.25, "checkmark.seal.fill", "新版本已就绪", m_readyVersion, m_readyNotes, header);
        m_install = actionPill(m_icons, "arrow.triangle.2.circlepath", "立即重启更新", &green, 0.18, card);
        connect(m_install, &QAbstractButton::clicked, this, [this] {
            if (m_source.installAndRelaunchNow) m_source.installAndRelaunchNow();
        });
        // Added after the header's stretch, so the button sits at the right edge.
        header->addWidget(m_install);
        m_readyNote = new RoleLabel(QString(), 11, QFont::Normal, TextRole::secondary, true, card);
        // The note on how the update gets installed comes first, the release notes below it.
        card->body()->addWidget(m_readyNote);
        card->body()->addWidget(m_readyNotes);
        m_readyCard = card;
        column->addWidget(card);
    }
    {
        QHBoxLayout* header = nullptr;
        auto* card = releaseCard(0.2, "arrow.up.circle.fill", "发现新版本", m_offerVersion, m_offerNotes, header);
        // Plain text in the secondary text colour, asked for at every paint (light and dark).
        auto* skip = new PillButton(m_icons, QString(), QStringLiteral("跳过此版本"), views::uiFont(11), 0,
                                    QMargins(0, 0, 4, 0), 0, card);
        skip->look = [](const QPalette& palette) {
            return PillLook{Qt::transparent, Qt::transparent, 0, roleColor(TextRole::secondary, palette)};
        };
        m_skip = skip;
        connect(m_skip, &QAbstractButton::clicked, this, [this] {
            if (m_source.skipCurrentUpdate) m_source.skipCurrentUpdate();
        });
        m_download = actionPill(m_icons, "arrow.down.circle.fill", "下载并更新", &green, 0.15, card);
        connect(m_download, &QAbstractButton::clicked, this, [this] {
            if (m_source.downloadCurrentUpdate) m_source.downloadCurrentUpdate();
        });
        // Both follow the header's stretch: skip, then download at the far right.
        header->addWidget(m_skip);
        header->addWidget(m_download);
        card->body()->addWidget(m_offerNotes);
        m_offerCard = card;
        column->addWidget(card);
    }

    m_upToDate = new QWidget(this);
    {
        auto* layout = row(4);
        m_upToDate->setLayout(layout);
        layout->setContentsMargins(0, 4, 0, 0);
        layout->addStretch(1);
        auto* symbol =
            new SymbolLabel(m_icons, QStringLiteral("checkmark.circle.fill"), 10, TextRole::primary, m_upToDate);
        symbol->setTint(&green);
        layout->addWidget(symbol);
        layout->addWidget(
            new RoleLabel(QStringLiteral("已是最新版本"), 11, QFont::Normal, TextRole::secondary, false, m_upToDate));
        layout->addStretch(1);
    }
    column->addWidget(m_upToDate);
}

// Covers each published value that render() reads; a further input needs its own line here, or the
// section would not follow its changes. The beta setting is absent because the model does not
// depend on it.
void SoftwareUpdateSection::subscribe() {
    // Generic because the values have different types. The value passed in is ignored, since
    // render() reads all of them again.
    auto again = [this](const auto&) { render(); };
    const platform::SinkOptions later{.dropFirst = true};
    m_tokens.push_back(m_settings.automaticallyCheckForUpdates.sink(again, later));
    m_tokens.push_back(m_settings.automaticallyInstallUpdates.sink(again, later));
    m_tokens.push_back(m_settings.updateCheckInterval.sink(again, later));
    m_tokens.push_back(m_settings.lastUpdateCheckDate.sink(again, later));
    m_tokens.push_back(m_source.currentVersion.sink(again, later));
    m_tokens.push_back(m_source.isChecking.sink(again, later));
    m_tokens.push_back(m_source.isDownloading.sink(again, later));
    m_tokens.push_back(m_source.error.sink(again, later));
    m_tokens.push_back(m_source.phase.sink(again, later));
    m_tokens.push_back(m_source.lastCheckDate.sink(again, later));
}

// Works from the current values alone and can run at any time after build(). A check, for example,
// sets isChecking, whose sink leads here: the button then spins, changes its text and is disabled,
// and any error line disappears.
void SoftwareUpdateSection::render() {
    UpdateSectionInputs in;
    in.automaticallyCheckForUpdates = m_settings.automaticallyCheckForUpdates.get();
    in.automaticallyInstallUpdates = m_settings.automaticallyInstallUpdates.get();
    in.updateCheckInterval = m_settings.updateCheckInterval.get();
    in.lastCheckDate =
        m_source.lastCheckDate.get() ? m_source.lastCheckDate.get() : m_settings.lastUpdateCheckDate.get();
    in.currentVersion = m_source.currentVersion.get();
    in.isChecking = m_source.isChecking.get();
    in.isDownloading = m_source.isDownloading.get();
    in.error = m_source.error.get();
    in.phase = m_source.phase.get();
    m_model = deriveUpdateSection(in);
    const UpdateSectionModel& m = m_model;

    m_intervalRow->setVisible(m.intervalRowShown);
    // An index of -1 leaves the combo box without a selection. Setting the index in code does not
    // emit activated, so this does not write to the settings, and a choice that comes back through
    // the sink does not loop.
    m_interval->setCurrentIndex(m.intervalIndex ? static_cast<int>(*m.intervalIndex) : -1);
    m_version->setText(qText(m.currentVersion));
    m_lastCheck->setText(qText(m.lastCheckText));
    m_check->show(m.checkSpinning, qText(m.checkButtonText));
    // A change of state here reaches the button's changeEvent(), which dims or restores the
    // spinner.
    m_check->setEnabled(m.checkEnabled);
    m_errorLine->setVisible(m.errorLine.has_value());
    // The updater's text is not shown as it is: it passes through userFacingText(), with
    // kUpdateFailedText as the fallback.
    m_errorText->setText(m.errorLine ? qText(core::userFacingText(*m.errorLine, kUpdateFailedText, "AppearanceView"))
                                     : QString());

    using E = UpdateStatusElement;
    // Each line compares with the same single value, so at most one element is visible, and none
    // of them when it is E::none.
    m_downloadBlock->setVisible(m.element == E::downloadBlock);
    m_verification->setVisible(m.element == E::verificationLine);
    m_readyCard->setVisible(m.element == E::readyCard);
    m_offerCard->setVisible(m.element == E::offerCard);
    m_upToDate->setVisible(m.element == E::upToDateLine);
    const QString notes = m.notes ? qText(*m.notes) : QString();
    // Only the visible element gets new texts. Hidden ones keep their old texts, which do no harm
    // because an element is filled in the same pass that shows it.
    switch (m.element) {
        case E::downloadBlock:
            m_downloadTitle->setText(qText(m.downloadTitle));
            m_percent->setText(qText(m.percentText));
            m_progress->setValue(m.progress);
            break;
        case E::verificationLine:
            m_verificationText->setText(qText(m.verificationText));
            break;
        case E::readyCard:
            m_readyVersion->setText(qText(m.releaseVersion));
            m_readyNote->setText(qText(m.readyNote));
            m_readyNotes->setText(notes);
            // Without notes the label is hidden and not just empty, so it leaves no gap in the
            // card.
            m_readyNotes->setVisible(m.notes.has_value());
            break;
        case E::offerCard:
            m_offerVersion->setText(qText(m.releaseVersion));
            m_offerNotes->setText(notes);
            m_offerNotes->setVisible(m.notes.has_value());
            break;
        case E::upToDateLine:
        case E::none:
            break;
    }
}

// Reads the widgets and not m_model, so it reports what is really shown. isVisibleTo() ignores
// whether the section's own window is on screen, so the answer also holds before the page is first
// shown.
UpdateStatusElement SoftwareUpdateSection::shownElement() const {
    for (auto e :
         {UpdateStatusElement::offerCard, UpdateStatusElement::downloadBlock, UpdateStatusElement::verificationLine,
          UpdateStatusElement::readyCard, UpdateStatusElement::upToDateLine})
        if (element(e)->isVisibleTo(this)) return e;
    return UpdateStatusElement::none;
}

// Maps each element to its widget, with null for none. The return after the switch covers a value
// outside the enumeration.
QWidget* SoftwareUpdateSection::element(UpdateStatusElement e) const {
    switch (e) {
        case UpdateStatusElement::offerCard:
            return m_offerCard;
        case UpdateStatusElement::downloadBlock:
            return m_downloadBlock;
        case UpdateStatusElement::verificationLine:
            return m_verification;
        case UpdateStatusElement::readyCard:
            return m_readyCard;
        case UpdateStatusElement::upToDateLine:
            return m_upToDate;
        case UpdateStatusElement::none:
            return nullptr;
    }
    return nullptr;
}

void fillSoftwareUpdateSection(AppearanceSectionSlot& slot) {
    AppearanceView& page = slot.page();
    auto settings = page.services().settingsManager;
    auto checker = page.services().updateChecker;
    // Without both services the slot stays empty, and softwareUpdateSection() then returns null.
    if (!settings || !checker) return;
    auto* section = new SoftwareUpdateSection(*settings, updateSectionSource(*checker), page.environment().icons,
                                              slot.body()->parentWidget());
    // softwareUpdateSection() searches for this exact name, so the two must be changed together.
    section->setObjectName(QStringLiteral("softwareUpdateSection"));
    slot.body()->addWidget(section);
}

// Returns null when the slot holds no section. The cast is unchecked and relies on no other widget
// in the slot using this name.
SoftwareUpdateSection* softwareUpdateSection(const AppearanceSectionSlot& slot) {
    // The widgets carry no meta-object of their own; the name is the section's alone.
    return static_cast<SoftwareUpdateSection*>(slot.findChild<QWidget*>(QStringLiteral("softwareUpdateSection")));
}

}  // namespace voltaro::window::settings
