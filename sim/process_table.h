#pragma once
// The simulated Mac's processes: launchd, the window server, loginwindow, daemons outside any
// bundle and a few applications (one with a helper bundle nested inside it and an agent outside
// it that the application is responsible for). Each process draws a few watts of CPU power; its
// accumulated energy (nanojoules, and the billed microjoules of the older accounting record) and
// its CPU time grow with that draw. The running applications are the processes with a bundle.
//
// Not thread-safe; the machine serialises every call.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace sim {

struct SimProcess {
    int pid = 0;
    std::string path;              // the executable
    std::string bundleIdentifier;  // empty: not an application
    std::string name;              // the application's name, else the executable's
    int responsiblePid = 0;        // the process itself unless another is responsible
    double watts = 0;              // CPU power drawn
    std::uint64_t startAbstime = 0;
    double energyJoules = 0;
    double cpuSeconds = 0;

    // The application bundle ("/Applications/NAME.app") of an application, else empty.
    std::string bundlePath() const;
};

class ProcessTable {
public:
    // CPU seconds per second of a process per watt of its draw: 4 W keep one core busy.
    static constexpr double kCpuSecondsPerWattSecond = 0.25;
    static constexpr int kMaxPid = 99999;

    ProcessTable();

    // Starts a process; `pid` must be free (1..99999) when given. The new pid.
    platform::Result<int> start(std::string path, double watts, std::optional<int> responsible, std::optional<int> pid,
                                double now);
    // An application at "/Applications/NAME.app/Contents/MacOS/NAME"; refused when one with this
    // bundle identifier runs already.
    platform::Result<int> launchApplication(const std::string& bundleIdentifier, const std::string& name, double watts,
                                            double now);
    platform::Status quitApplication(const std::string& bundleIdentifier);
    platform::Status setDraw(int pid, double watts);
    platform::Status stop(int pid);

    // Energy and CPU time grow by each draw over dt seconds.
    void advance(double dt);
    double totalDraw() const;

    const std::map<int, SimProcess>& processes() const { return m_processes; }
    std::vector<const SimProcess*> applications() const;
    platform::json::Json state() const;

private:
    SimProcess& add(SimProcess p, double now);
    int freePid();

    std::map<int, SimProcess> m_processes;
    int m_nextPid = 2000;
};

}  // namespace sim
