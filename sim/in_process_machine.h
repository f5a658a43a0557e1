#pragma once
// The simulated Mac inside the test process: one sim::Machine advanced by the runtime's clock
// (times the machine's speed), served through the same protocol and backends as the daemon,
// so a unit test on a VirtualRuntime reads the registry, calls the SMC and receives power
// events deterministically:
//
//   platform::VirtualRuntime runtime;
//   sim::InProcessMachine mac(runtime);                   // apple-silicon by default
//   auto previous = mac.install();                        // the process's backends
//   mac.ctl({"plug", "96"}); mac.ctl({"set", "level", "50"});
//   runtime.advance(10min);                               // the battery charges
//
// The machine ticks once a second on the runtime's main queue and also catches up before
// every request, unless its clock is held (`ctl clock hold`: then only `clock advance` moves it). Destroying it puts
// the previously installed backends back when install() was used. The slow-reply fault has no effect here (a virtual
// clock cannot be kept waiting).
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/backends.h"
#include "platform/runtime.h"
#include "platform/sim/sim_transport.h"
#include "sim/control_commands.h"
#include "sim/machine.h"
#include "sim/sim_service.h"

namespace sim {

class InProcessMachine {
public:
    explicit InProcessMachine(platform::Runtime& runtime, MachinePreset preset = *presetNamed(kDefaultPreset));
    ~InProcessMachine();
    InProcessMachine(const InProcessMachine&) = delete;
    InProcessMachine& operator=(const InProcessMachine&) = delete;

    // The model, brought up to the runtime's time. For the test's own thread only.
    Machine& machine();
    // A control command as `voltaro-sim ctl` runs it.
    CommandResult ctl(const std::vector<std::string>& args);

    // A new client of the machine (a process of its own, for assertions), and backends over it.
    std::shared_ptr<platform::sim::Transport> transport(int pid);
    platform::Backends backends(int pid);
    // Installs backends for this process and keeps the previous ones to restore.
    void install();

    class Core;

private:
    std::shared_ptr<Core> m_core;
    std::optional<platform::Backends> m_previous;
    platform::WorkItem m_tick;
};

}  // namespace sim
