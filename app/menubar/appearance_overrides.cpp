/*
 * Turns the appearance, accent and transparency settings into one set of overrides for the
 * appearance provider and keeps it current. The mapping depends only on its arguments; the
 * follower applies it once at the start, then again when one of the three settings publishes a
 * change.
 */
#include "app/menubar/appearance_overrides.h"

#include "app/core/settings_manager.h"

namespace voltaro::menubar {

platform::qt::AppearanceProvider::Overrides appearanceOverrides(core::AppearanceMode appearance,
                                                                core::AccentColorChoice accent,
                                                                bool reduceTransparency) {
    platform::qt::AppearanceProvider::Overrides overrides;
    switch (appearance) {
        case core::AppearanceMode::system:
            break;
        case core::AppearanceMode::light:
            overrides.appearance = platform::qt::Appearance::Light;
            break;
        case core::AppearanceMode::dark:
            overrides.appearance = platform::qt::Appearance::Dark;
            break;
    }
    // Other accents leave the field as default-constructed, just as the system appearance does
    // above.
    if (accent == core::AccentColorChoice::blue) overrides.accent = QStringLiteral("blue");
    overrides.reduceTransparency = reduceTransparency;
    return overrides;
}

void followAppearanceSettings(core::SettingsManager& settings, platform::qt::AppearanceProvider& provider,
                              platform::CancellableSet& tokens) {
    // Both referenced objects must outlive the subscriptions in tokens. Each call rereads all
    // three settings, so the sinks ignore the delivered value and the provider gets a complete
    // set.
    auto apply = [&settings, &provider] {
        provider.setOverrides(appearanceOverrides(settings.appearance.get(), settings.accentColorChoice.get(),
                                                  settings.reduceTransparency.get()));
    };
    apply();
    // The first deliveries repeat what was just applied.
    const platform::SinkOptions later{.dropFirst = true};
    tokens += settings.appearance.sink([apply](const core::AppearanceMode&) { apply(); }, later);
    tokens += settings.accentColorChoice.sink([apply](const core::AccentColorChoice&) { apply(); }, later);
    tokens += settings.reduceTransparency.sink([apply](const bool&) { apply(); }, later);
}

}  // namespace voltaro::menubar
