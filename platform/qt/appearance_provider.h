#pragma once
// AppearanceProvider: the desktop's look as the views read it: light or dark, the accent
// colour, reduce motion and reduce transparency, with a change signal for each. The facts come
// from the workspace (platform/workspace.h: the simulator's appearance and accessibility state,
// its "AppleInterfaceThemeChangedNotification"); the application's own settings lie on top
// (an appearance forced light or dark, an accent chosen, transparency reduced), set through
// setOverrides by whoever owns the settings.
//
// Qt 6.4 has no colour-scheme query and no accent colour: this is the one place that answers
// them. Main thread only.
#include <QColor>
#include <QObject>
#include <QString>
#include <optional>

#include "platform/cancellable.h"
#include "platform/workspace.h"

namespace platform::qt {

enum class Appearance { Light, Dark };

class AppearanceProvider : public QObject {
    Q_OBJECT
public:
    struct Overrides {
        std::optional<Appearance> appearance;  // none: follow the system
        std::optional<QString> accent;         // an accent name; none: the system's
        bool reduceTransparency = false;       // on top of the system's switch
        bool operator==(const Overrides&) const = default;
    };

    // Reads the workspace now and follows its changes on `main`.
    AppearanceProvider(Workspace& workspace, Executor& main, QObject* parent = nullptr);
    ~AppearanceProvider() override;

    Appearance appearance() const;
    bool isDark() const { return appearance() == Appearance::Dark; }
    // The system's appearance, without the application's override (the menu bar follows it).
    Appearance systemAppearance() const;
    QString accentName() const;
    QColor accentColor() const;
    bool reduceMotion() const;
    bool reduceTransparency() const;  // the system's switch or the application's

    void setOverrides(const Overrides& overrides);
    const Overrides& overrides() const { return m_overrides; }

    // The colour of an accent name: "blue" (the default), "purple", "pink", "red", "orange",
    // "yellow", "green", "graphite"; an unknown name gives blue.
    static QColor colorForAccent(const QString& name);

signals:
    void appearanceChanged(platform::qt::Appearance appearance);
    void systemAppearanceChanged(platform::qt::Appearance appearance);
    void accentChanged(const QColor& accent);
    void reduceMotionChanged(bool on);
    void reduceTransparencyChanged(bool on);

private:
    void apply(const DesktopAppearance& state, const Overrides& overrides);

    DesktopAppearance m_state;
    Overrides m_overrides;
    Cancellable m_observation;
};

}  // namespace platform::qt
