// The login-items pane the XPC client opens for the user's approval goes through the
// workspace's URL opener, so the machine records it.
#include <gtest/gtest.h>

#include "app/control/xpc_client.h"
#include "platform/runtime.h"
#include "sim/in_process_machine.h"

namespace {

TEST(LoginItemsSettings, TheSystemEnvironmentOpensThePaneThroughTheWorkspace) {
    platform::VirtualRuntime runtime;
    ::sim::InProcessMachine mac(runtime);
    mac.install();
    auto env = voltaro::XPCClient::Environment::system();
    ASSERT_TRUE(env.openURL);
    EXPECT_TRUE(env.openURL("x-apple.systempreferences:com.apple.LoginItems-Settings.extension"));
    EXPECT_FALSE(env.openURL("file:///bin/sh")) << "only the links the application forms";
    EXPECT_EQ(mac.machine().state()["ui"]["opened"],
              platform::json::Json::array({"x-apple.systempreferences:com.apple.LoginItems-Settings.extension"}));
}

}  // namespace
