#pragma once
// The helper banner's install and retry actions: the message line under the buttons and the
// one success notification. The notification waits until the helper connection is verified
// after a successful install (a registered daemon may still await the user's approval), and a
// newer install drops a pending one; a retry keeps it. Completions are moved to the main executor before they
// touch anything.
#include <functional>
#include <optional>
#include <string>

#include "platform/cancellable.h"
#include "platform/executor.h"

namespace voltaro::menubar {

class PopoverBannerServices;

class HelperInstallFlow {
public:
    HelperInstallFlow(PopoverBannerServices& services, platform::Executor& main);
    ~HelperInstallFlow();

    void retry();
    void install();
    void installWithAdmin();
    void openSettings();

    const std::optional<std::string>& message() const { return m_message; }
    bool awaitingConnection() const { return m_pending.has_value(); }
    // Called after the message changes.
    std::function<void()> onChange;

private:
    // The generations an install began with: of the message line, and of the installs.
    struct Action {
        unsigned message = 0;
        unsigned install = 0;
    };
    void completed(Action action, bool success, const std::string& message, bool submitted);
    void connectionChanged(bool connected);
    void setMessage(std::optional<std::string> message);

    PopoverBannerServices& m_services;
    platform::Executor& m_main;
    std::optional<std::string> m_message;
    unsigned m_generation = 0;
    unsigned m_installGeneration = 0;
    std::optional<unsigned> m_pending;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    platform::CancellableSet m_cancellables;
};

}  // namespace voltaro::menubar
