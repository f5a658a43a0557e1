#pragma once
// The XPC client's environment as the application sets it up on macOS 15: the real helper
// link, its main queue on the given runtime. A test adds what it needs (the bundle, the daemon).
#include <string>

#include "app/control/helper_link.h"
#include "app/control/xpc_client.h"
#include "platform/runtime.h"

namespace voltaro::testing {

inline XPCClient::Environment realHelperClientEnvironment(platform::Runtime& runtime) {
    XPCClient::Environment env;
    env.runtime = &runtime;
    env.openLink = [](const std::string& name) { return openHelperLink(name); };
    env.systemVersion = [] {
        platform::OperatingSystemVersion v;
        v.major = 15;
        return v;
    };
    return env;
}

}  // namespace voltaro::testing
