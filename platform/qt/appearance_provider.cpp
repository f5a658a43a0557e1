/*
 * Holds one copy of the desktop's state and one set of application overrides, and works out each
 * getter's answer from the two when asked. A change on either side goes through apply(), which
 * compares the answers before and after the swap and signals those that differ. As nothing derived
 * is stored, a slot that calls a getter already sees the new state.
 */
#include "platform/qt/appearance_provider.h"

#include <array>
#include <utility>

namespace platform::qt {

namespace {

struct AccentEntry {
    const char* name;
    QColor color;
};

// The system's accent colours in their light-appearance form.
const std::array<AccentEntry, 8>& accents() {
    static const std::array<AccentEntry, 8> table{{
        {"blue", QColor(0, 122, 255)},
        {"purple", QColor(175, 82, 222)},
        {"pink", QColor(255, 45, 85)},
        {"red", QColor(255, 59, 48)},
        {"orange", QColor(255, 149, 0)},
        {"yellow", QColor(255, 204, 0)},
        {"green", QColor(40, 205, 65)},
        {"graphite", QColor(142, 142, 147)},
    }};
    return table;
}

}  // namespace

QColor AppearanceProvider::colorForAccent(const QString& name) {
    const QString wanted = name.trimmed().toLower();
    for (const auto& entry : accents())
        if (wanted == QLatin1String(entry.name)) return entry.color;
    // An unknown name gets the first row, so blue must stay at the front of the table.
    return accents().front().color;
}

AppearanceProvider::AppearanceProvider(Workspace& workspace, Executor& main, QObject* parent) : QObject(parent) {
    m_state = workspace.appearance();
    // The callback hands apply() the current overrides, so a desktop change leaves them as they
    // are. It captures this and may run until m_observation is cancelled or destroyed.
    m_observation =
        workspace.observeAppearance(main, [this](const DesktopAppearance& state) { apply(state, m_overrides); });
}

AppearanceProvider::~AppearanceProvider() = default;

Appearance AppearanceProvider::systemAppearance() const {
    return m_state.dark ? Appearance::Dark : Appearance::Light;
}

Appearance AppearanceProvider::appearance() const {
    return m_overrides.appearance.value_or(systemAppearance());
}

QString AppearanceProvider::accentName() const {
    if (m_overrides.accent) return *m_overrides.accent;
    QString system = QString::fromStdString(m_state.accent);
    return system.isEmpty() ? QStringLiteral("blue") : system;
}

QColor AppearanceProvider::accentColor() const {
    return colorForAccent(accentName());
}

bool AppearanceProvider::reduceMotion() const {
    return m_state.reduceMotion;
}

bool AppearanceProvider::reduceTransparency() const {
    // An override can add the reduction but not lift it: false here leaves the system's switch in
    // charge.
    return m_state.reduceTransparency || m_overrides.reduceTransparency;
}

void AppearanceProvider::setOverrides(const Overrides& overrides) {
    apply(m_state, overrides);
}

void AppearanceProvider::apply(const DesktopAppearance& state, const Overrides& overrides) {
    // The old answers must be taken before the members are overwritten, since the getters read
    // those members.
    const Appearance oldAppearance = appearance();
    const Appearance oldSystem = systemAppearance();
    const QColor oldAccent = accentColor();
    const bool oldMotion = reduceMotion();
    const bool oldTransparency = reduceTransparency();

    m_state = state;
    m_overrides = overrides;

    // With an override of Light, a system change from light to dark emits systemAppearanceChanged
    // but not appearanceChanged.
    if (systemAppearance() != oldSystem) emit systemAppearanceChanged(systemAppearance());
    if (appearance() != oldAppearance) emit appearanceChanged(appearance());
    // Colours are compared, not names: going from no accent to "blue" emits nothing.
    if (accentColor() != oldAccent) emit accentChanged(accentColor());
    if (reduceMotion() != oldMotion) emit reduceMotionChanged(reduceMotion());
    if (reduceTransparency() != oldTransparency) emit reduceTransparencyChanged(reduceTransparency());
}

}  // namespace platform::qt
