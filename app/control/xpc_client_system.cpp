// XPCClient: the process's instance and what it stands on in the programs.
#include <atomic>

#include "app/control/helper_link.h"
#include "app/control/xpc_client.h"
#include "app/control/xpc_client_impl.h"
#include "platform/bundle.h"
#include "platform/runtime.h"
#include "platform/user_defaults.h"
#include "platform/workspace.h"

namespace voltaro {

XPCClient::Environment XPCClient::Environment::system() {
    Environment env;
    env.runtime = &platform::Runtime::current();
    env.defaults = &platform::UserDefaults::standard();
    env.openLink = [](const std::string& service) { return openHelperLink(service); };
    env.bundlePath = platform::Bundle::main().bundlePath();
    env.daemonService = platform::daemonService(env.bundlePath, kDaemonPlistName);
    env.systemVersion = [] { return platform::operatingSystemVersion(); };
    // The workspace records the pane with the machine; there is no settings application here.
    env.openURL = [](const std::string& url) { return platform::openURL(url); };
    env.powerEvents = &platform::powerEvents();
    env.nativeRead = [](auto completion) { NativeChargeLimitController::readAsync(std::move(completion)); };
    env.nativeSet = [](int limit, auto completion) {
        NativeChargeLimitController::setAsync(limit, std::move(completion));
    };
    return env;
}

namespace {

// Set once shared() has made its instance, so disconnectShared() never makes one.
std::atomic<XPCClient*> g_sharedMade{nullptr};

}  // namespace

XPCClient& XPCClient::shared() {
    static std::shared_ptr<XPCClient> instance = [] {
        auto client = create(Environment::system());
        g_sharedMade = client.get();
        return client;
    }();
    return *instance;
}

void XPCClient::disconnectShared() {
    auto* client = g_sharedMade.load();
    if (!client) return;
    client->disconnect();
    // Their notices would be posted to the runtime's main queue after it has gone.
    client->m_impl->powerSourceObserver.cancel();
    client->m_impl->wakeObserver.cancel();
}

}  // namespace voltaro
