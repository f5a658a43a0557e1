/*
 * Answers calls to the energy-reporting library and reads of the process table from the simulated
 * machine. The library provider asks the machine which symbols a path exports and hands out the
 * matching local functions. Loading the energy library also binds the provider's transport
 * process-wide, and without that the channel lookup returns null. From there control runs from
 * channel set to subscription to samples; the first two carry the transport and group along, while
 * samples are plain copied data.
 */
#include "platform/sim/system_libraries.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/ioreport.h"

namespace platform::sim {

namespace {

// --- the energy-reporting library -------------------------------------------------------------

// The library's first call takes no object, so it answers from the machine of the provider
// that opened the library last, as a process has one system.
struct BoundMachine {
    std::mutex mutex;
    // Weak, so this process-wide record does not keep a link alive after its last owner goes; the
    // lookup then gets null and returns no channels.
    std::weak_ptr<Transport> transport;
};

BoundMachine& bound() {
    static BoundMachine b;
    return b;
}

struct ChannelInfo {
    std::string subgroup;
    std::string name;
    std::string unit;
    std::int32_t format = 0;
    std::optional<std::int64_t> raw;
};

struct ChannelSet : ioreport::Object {
    std::shared_ptr<Transport> transport;
    std::string group;
};

struct Subscription : ioreport::Object {
    std::shared_ptr<Transport> transport;
    std::string group;
};

struct Channel : ioreport::Object {
    ChannelInfo info;
};

// Owns its channels by value. iterate hands out the addresses of these elements, so a channel and
// the strings read from it last only as long as this object.
struct Samples : ioreport::Object {
    std::vector<Channel> channels;
};

std::string text(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Uses the group and ignores the other parameters. The reply only has to be an array; its rows are
// dropped, because later requests need just the group.
ioreport::ObjectRef copyChannelsInGroup(const char* group, const char*, std::uint64_t, std::uint64_t, std::uint64_t) {
    std::shared_ptr<Transport> transport;
    {
        // Held just to copy the pointer: the request below can wait on the machine, and load()
        // takes the same mutex.
        std::lock_guard lock(bound().mutex);
        transport = bound().transport.lock();
    }
    if (!transport || !group) return nullptr;
    auto reply = transport->call("ioreport.channels", Json{{"group", group}});
    if (!reply || !reply->is_array()) return nullptr;
    auto set = new ChannelSet;
    set->transport = transport;
    set->group = group;
    return set;
}

ioreport::ObjectRef createSubscription(const void*, ioreport::ObjectRef channels, ioreport::ObjectRef* subscribed,
                                       std::uint64_t, const void*) {
    // Cleared first, so each failure return below leaves null with the caller.
    if (subscribed) *subscribed = nullptr;
    auto* set = dynamic_cast<ChannelSet*>(channels);
    if (!set) return nullptr;
    auto reply = set->transport->call("ioreport.subscribe", Json{{"group", set->group}});
    if (!reply || !reply->is_boolean() || !reply->get<bool>()) return nullptr;
    if (subscribed) *subscribed = new ChannelSet(*set);
    auto sub = new Subscription;
    sub->transport = set->transport;
    sub->group = set->group;
    return sub;
}

ioreport::ObjectRef createSamples(ioreport::ObjectRef subscription, ioreport::ObjectRef, const void*) {
    auto* sub = dynamic_cast<Subscription*>(subscription);
    if (!sub) return nullptr;
    auto reply = sub->transport->call("ioreport.sample", Json{{"group", sub->group}});
    if (!reply || !reply->is_array()) return nullptr;
    auto samples = new Samples;
    for (const auto& row : *reply) {
        Channel c;
        c.info.subgroup = text(row, "subgroup");
        c.info.name = text(row, "name");
        c.info.unit = text(row, "unit");
        c.info.format = row.value("format", 0);
        // A missing or non-integer raw, such as 3.5, leaves the field empty, which
        // simpleIntegerValue reports as an error and not as a reading of 0.
        if (row.contains("raw") && row["raw"].is_number_integer()) c.info.raw = row["raw"].get<std::int64_t>();
        samples->channels.push_back(std::move(c));
    }
    return samples;
}

// Returns -1 for an object that is not a sample set or for a null callback, and 0 otherwise, even
// when a nonzero callback result ends the walk early.
int iterate(ioreport::ObjectRef samples, ioreport::IterateCallback callback, void* context) {
    auto* s = dynamic_cast<Samples*>(samples);
    if (!s || !callback) return -1;
    for (auto& c : s->channels)
        if (callback(&c, context) != 0) break;
    return 0;
}

const ChannelInfo* infoOf(ioreport::ObjectRef channel) {
    auto* c = dynamic_cast<Channel*>(channel);
    return c ? &c->info : nullptr;
}

// Turns an absent text into null. The pointer is into the channel's own string, so it must not
// outlive the samples.
const char* nonEmpty(const std::string& s) {
    return s.empty() ? nullptr : s.c_str();
}

const char* channelName(ioreport::ObjectRef channel) {
    auto* i = infoOf(channel);
    return i ? nonEmpty(i->name) : nullptr;
}
const char* channelSubGroup(ioreport::ObjectRef channel) {
    auto* i = infoOf(channel);
    return i ? nonEmpty(i->subgroup) : nullptr;
}
const char* channelUnitLabel(ioreport::ObjectRef channel) {
    auto* i = infoOf(channel);
    return i ? nonEmpty(i->unit) : nullptr;
}
std::int32_t channelFormat(ioreport::ObjectRef channel) {
    auto* i = infoOf(channel);
    return i ? i->format : 0;
}
// The result 0 is ambiguous without error: a simple channel with raw 0 gives 0 and error 0, while
// a null object, another format or an empty raw gives 0 and error -1.
std::int64_t simpleIntegerValue(ioreport::ObjectRef channel, std::int32_t* error) {
    auto* i = infoOf(channel);
    bool ok = i && i->format == ioreport::kIOReportFormatSimple && i->raw;
    if (error) *error = ok ? 0 : -1;
    return ok ? *i->raw : 0;
}

// The casts to void* drop the signatures, so the compiler cannot check that a function still
// matches the type its caller casts back to. Change a signature here only together with that type.
const dl::Symbols& ioreportFunctions() {
    static const dl::Symbols table = {
        {"IOReportCopyChannelsInGroup", reinterpret_cast<void*>(&copyChannelsInGroup)},
        {"IOReportCreateSubscription", reinterpret_cast<void*>(&createSubscription)},
        {"IOReportCreateSamples", reinterpret_cast<void*>(&createSamples)},
        {"IOReportIterate", reinterpret_cast<void*>(&iterate)},
        {"IOReportChannelGetChannelName", reinterpret_cast<void*>(&channelName)},
        {"IOReportChannelGetSubGroup", reinterpret_cast<void*>(&channelSubGroup)},
        {"IOReportChannelGetUnitLabel", reinterpret_cast<void*>(&channelUnitLabel)},
        {"IOReportChannelGetFormat", reinterpret_cast<void*>(&channelFormat)},
        {"IOReportSimpleGetIntegerValue", reinterpret_cast<void*>(&simpleIntegerValue)},
    };
    return table;
}

int responsibleForPid(int pid) {
    return responsiblePidFor(pid);
}

const dl::Symbols& ownFunctions() {
    static const dl::Symbols table = {
        {"responsibility_get_pid_responsible_for_pid", reinterpret_cast<void*>(&responsibleForPid)}};
    return table;
}

// The machine says which functions exist; the stand-ins of this file implement them.
class SimLibraries final : public dl::LibraryProvider {
public:
    explicit SimLibraries(std::shared_ptr<Transport> transport) : m_transport(std::move(transport)) {}

    // Other paths are refused without asking the machine. Binding comes after the machine's
    // answer, so a failed load leaves the earlier binding in place.
    std::optional<dl::Symbols> load(const std::string& path) override {
        if (path != ioreport::kIOReportLibraryPath) return std::nullopt;
        auto exported = exportedBy(path);
        if (!exported) return std::nullopt;
        {
            std::lock_guard lock(bound().mutex);
            bound().transport = m_transport;
        }
        return pick(ioreportFunctions(), *exported);
    }

    dl::Symbols defaultImages() override {
        auto exported = exportedBy("");
        return exported ? pick(ownFunctions(), *exported) : dl::Symbols{};
    }

private:
    std::optional<Json> exportedBy(const std::string& path) {
        auto reply = m_transport->call("library.open", Json{{"path", path}});
        // The object check must come first, as a string key is an error on an array or number. A
        // missing symbols key reads as null here and fails the array test.
        if (!reply || !reply->is_object() || !(*reply)["symbols"].is_array()) return std::nullopt;
        return (*reply)["symbols"];
    }

    // Keeps the names found on both sides: for IOReportIterate, an unknown name and the number 7,
    // only IOReportIterate comes out.
    static dl::Symbols pick(const dl::Symbols& all, const Json& names) {
        dl::Symbols out;
        for (const auto& n : names) {
            if (!n.is_string()) continue;
            auto it = all.find(n.get<std::string>());
            if (it != all.end()) out.insert(*it);
        }
        return out;
    }

    std::shared_ptr<Transport> m_transport;
};

// --- the process table ------------------------------------------------------------------------

class SimProcessAccounting final : public ProcessAccounting {
public:
    explicit SimProcessAccounting(std::shared_ptr<Transport> transport) : m_transport(std::move(transport)) {}

    // Empty means the request failed or the reply had the wrong shape; a machine without processes
    // gives a table with no records.
    std::optional<ProcessTable> table() override {
        auto reply = m_transport->call("proc.table");
        if (!reply || !reply->is_object() || !(*reply)["processes"].is_array()) return std::nullopt;
        ProcessTable t;
        t.selfPid = reply->value("self", 0);
        t.hasRusageV6 = reply->value("v6", true);
        for (const auto& p : (*reply)["processes"]) {
            ProcessRecord r;
            r.pid = p.value("pid", 0);
            r.path = text(p, "path");
            r.name = text(p, "name");
            // The default's type is also the type read, so it must be 64-bit: 5 seconds is
            // 5,000,000,000 ns, more than an int holds.
            r.userTimeNanoseconds = p.value("userNs", std::uint64_t{0});
            r.systemTimeNanoseconds = p.value("systemNs", std::uint64_t{0});
            r.energyNanojoules = p.value("energyNj", std::uint64_t{0});
            r.billedEnergyMicrojoules = p.value("billedUj", std::uint64_t{0});
            r.startAbstime = p.value("start", std::uint64_t{0});
            r.responsiblePid = p.value("responsible", 0);
            t.processes.push_back(std::move(r));
        }
        return t;
    }

private:
    std::shared_ptr<Transport> m_transport;
};

}  // namespace

std::shared_ptr<dl::LibraryProvider> makeLibraryProvider(std::shared_ptr<Transport> transport) {
    return std::make_shared<SimLibraries>(std::move(transport));
}

std::shared_ptr<ProcessAccounting> makeProcessAccounting(std::shared_ptr<Transport> transport) {
    return std::make_shared<SimProcessAccounting>(std::move(transport));
}

}  // namespace platform::sim
