#pragma once
// The application's real components. Each later subsystem adds its make function here, over
// an adapter of its real class; the components hold the real objects, so a later component
// (the status item, the main window) is given the real services made before it.
#include <memory>

#include "app/core/app_components.h"

namespace voltaro::core {

class DefaultAppComponents final : public AppComponents {
public:
    explicit DefaultAppComponents(ApplicationPort* application) : m_application(application) {}

    ApplicationPort* application() override { return m_application; }

private:
    ApplicationPort* m_application;
};

}  // namespace voltaro::core
