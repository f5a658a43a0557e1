// The port reader in a process of its own against the real voltaro-sim daemon: what it reads
// over the socket (class chains, one-key reads and all) agrees with `voltaro-sim ctl state`'s
// "ports" after every command.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/telemetry/type_c_port_service.h"
#include "platform/json.h"
#include "tests/support/simulator_daemon_fixture.h"

using namespace voltaro::telemetry;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class TypeCPortDaemonTest : public voltaro::testing::SimulatorDaemonTest {
protected:
    // gtest calls this before each test, so a test does not depend on commands sent by another.
    void SetUp() override { startDaemon(); }
    // A state without "ports" becomes an empty array, so the comparison fails on the count instead
    // of on a missing key.
    platform::json::Json statePorts() { return state().value("ports", platform::json::Json::array()); }
};

// Each port as read against its line in the state: number, type, contract, device, display,
// cable and measured output.
void expectAgree(const std::vector<TypeCPortInfo>& read, const std::map<std::string, double>& watts,
                 const platform::json::Json& state) {
    // The loop below walks the state only, so without this check a surplus port in the reading
    // would go unnoticed.
    ASSERT_EQ(read.size(), state.size());
    for (const auto& line : state) {
        const auto number = line["number"].get<std::int64_t>();
        const auto type = line["builtInType"].get<std::int64_t>();
        // The number alone is not enough, as ports of different types may carry the same one.
        auto it = std::find_if(read.begin(), read.end(), [&](const TypeCPortInfo& p) {
            return p.portNumber == number && p.builtInPortType == type;
        });
        // Stops before the iterator is dereferenced. An ASSERT leaves only this function, so the
        // calling test still goes on to its next step.
        ASSERT_NE(it, read.end()) << line.dump();
        const std::string name = it->displayName();
        if (line["contract"].is_null()) {
            EXPECT_FALSE(it->negotiatedPowerMW) << name;
        } else {
            EXPECT_EQ(it->negotiatedPowerMW, line["contract"]["powerMW"].get<std::int64_t>()) << name;
            EXPECT_EQ(it->negotiatedVoltageMV, line["contract"]["voltageMV"].get<std::int64_t>()) << name;
            EXPECT_FALSE(it->powerOptions.empty()) << name;
        }
        if (line["device"].is_null()) {
            EXPECT_FALSE(it->usbDeviceName) << name;
        } else {
            EXPECT_EQ(it->deviceVendorID, line["device"]["vendorId"].get<std::int64_t>()) << name;
            EXPECT_EQ(it->deviceProductID, line["device"]["productId"].get<std::int64_t>()) << name;
            ASSERT_TRUE(it->usbDeviceName) << name;
            // A substring check, because the reader may put the vendor in front of the product
            // name.
            EXPECT_NE(it->usbDeviceName->find(line["device"]["name"].get<std::string>()), std::string::npos) << name;
        }
        EXPECT_EQ(it->displayProductName.has_value(), !line["display"].is_null()) << name;
        // An adapter counts like a cable: either one gives the port a cable identity.
        EXPECT_EQ(it->cableVendorID.has_value(), line["cable"].get<bool>() || line["adapter"].get<bool>()) << name;
        auto w = watts.find(name);
        // No output may appear as a missing key or as zero; both mean the same to this comparison.
        if (line["outputWatts"].is_null()) {
            EXPECT_TRUE(w == watts.end() || w->second == 0) << name;
        } else {
            ASSERT_NE(w, watts.end()) << name;
            EXPECT_DOUBLE_EQ(w->second, line["outputWatts"].get<double>()) << name;
        }
    }
}

TEST_F(TypeCPortDaemonTest, TheReadPortsFollowEveryCommand) {
    // One service serves the whole sequence, so the output values it holds between calls are
    // exercised too.
    TypeCPortService service(platform::iokit::registry(), platform::SystemClock::instance());
    const std::vector<std::vector<std::string>> steps = {
        {"plug", "96"},
        {"device", "attach", "1", "4.5", "Magic", "Keyboard", "--vendor", "Apple Inc.", "--vid", "05AC"},
        {"device", "load", "1", "7.5"},
        {"display", "attach", "2", "Studio", "Display"},
        {"cable", "attach", "3"},
        {"plug", "65", "--port", "3"},
    };
    for (const auto& step : steps) {
        // True only for the last step, the one "plug" with four words. It frees port 3 of the
        // cable attached in the step before.
        if (step[0] == "plug" && step.size() == 4) drive({"cable", "detach", "3"});
        drive(step);
        auto ports = service.readPorts();
        // Idle ports are returned too, so the count stays at four whatever is attached.
        ASSERT_EQ(ports.size(), 4u) << step[0];
        SCOPED_TRACE(step[0] + " " + step[1]);
        // The state is fetched after the reading, with no command between them, so both describe
        // the same situation.
        expectAgree(ports, service.readOutboundWatts(ports), statePorts());
    }
    auto ports = service.readPorts();
    // Ports are sorted by type and then number, so the front is USB-C port 1 with the keyboard and
    // the back is the MagSafe port, type 17.
    EXPECT_EQ(ports.front().usbDeviceKind, "键盘");
    EXPECT_EQ(ports.back().displayName(), "MagSafe 3");
}

}  // namespace
