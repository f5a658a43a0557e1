#include "platform/backends.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "platform/format.h"
#include "platform/process_info.h"

namespace platform {

// --- the absent machine -----------------------------------------------------------------------

namespace {

// A search for services succeeds with an empty list, whereas asking for the properties of an entry
// or opening one is an error, since no valid entry id can exist here.
class AbsentRegistry final : public iokit::Registry {
public:
    Result<std::vector<iokit::EntryId>> matchingServices(std::string_view) override {
        return std::vector<iokit::EntryId>{};
    }
    Result<Dictionary> properties(iokit::EntryId) override { return makeError("no such registry entry"); }
    std::optional<iokit::EntryId> parent(iokit::EntryId) override { return std::nullopt; }
    std::vector<iokit::EntryId> children(iokit::EntryId) override { return {}; }
    std::optional<std::string> className(iokit::EntryId) override { return std::nullopt; }
    Result<std::unique_ptr<iokit::UserClient>> open(iokit::EntryId, std::uint32_t) override {
        return makeError("no such service");
    }
};

class AbsentSysctl final : public Sysctl {
public:
    Result<Value> value(std::string_view name) override {
        return makeError("sysctl " + std::string(name) + ": no such name");
    }
};

// Observers get an empty Cancellable and their handlers are never called; requests that need an
// answer return an error. Since createAssertion hands out no id, releasing one reports not found.
class AbsentPowerEvents final : public PowerEvents {
public:
    Result<std::string> providingPowerSource() override { return makeError("no power sources"); }
    Cancellable observePowerSourceChanges(Executor&, std::function<void()>) override { return {}; }
    Result<std::unique_ptr<SystemPowerRegistration>> registerForSystemPower(Executor&, SystemPowerHandler) override {
        return makeError("no root power domain");
    }
    Cancellable observeWorkspace(WorkspaceEvent, Executor&, std::function<void()>) override { return {}; }
    Result<AssertionId> createAssertion(const std::string&, std::uint32_t, const std::string&) override {
        return makeError("power assertions unavailable");
    }
    iokit::IOReturn releaseAssertion(AssertionId) override { return iokit::kIOReturnNotFound; }
    Result<Dictionary> copyAssertionsByProcess() override { return makeError("power assertions unavailable"); }
    bool isLowPowerModeEnabled() override { return false; }
    Cancellable observeLowPowerMode(Executor&, std::function<void(bool)>) override { return {}; }
};

// Darwin and distributed notifications that reach only this process.
class LocalNotify final : public DarwinNotify, public DistributedNotifications {
public:
    std::uint32_t post(const std::string& name) override {
        if (name.empty()) return kNotifyStatusInvalidName;
        // Iterates over a copy, so the mutex is free while tasks are posted. An executor that ran
        // a task at once could otherwise deadlock when its handler registers or cancels.
        for (auto& [token, d] : snapshotDarwin()) {
            if (d->name != name) continue;
            d->queue->post([d = d, token = token] {  // clang 14 captures no structured binding
                // Checked when the task runs, not when it is posted, so a cancellation in between
                // still suppresses the handler. The captured shared_ptr keeps the entry alive
                // after it has left the map.
                if (d->active) d->handler(token);
            });
        }
        // Success means the name was valid, not that anyone was listening.
        return kNotifyStatusOk;
    }
    Registration registerDispatch(const std::string& name, Executor& queue, DarwinNotify::Handler handler) override {
        if (name.empty()) return {kNotifyStatusInvalidName, 0, {}};
        std::lock_guard lock(m_mutex);
        // Counting up before use makes the first token 1, so the 0 returned for an invalid name
        // never matches a live registration.
        int token = ++m_nextToken;
        auto d = std::make_shared<DarwinEntry>();
        d->name = name;
        // The queue is kept as a plain pointer, and the Cancellable below captures this object the
        // same way, so both must outlive the registration.
        d->queue = &queue;
        d->handler = std::move(handler);
        m_darwin[token] = d;
        return {kNotifyStatusOk, token, Cancellable([this, token, d] {
                    // Cleared before the lock is taken, so tasks already queued go quiet even
                    // while this thread waits for the mutex. A handler that is already running is
                    // not waited for.
                    d->active = false;
                    std::lock_guard lock(m_mutex);
                    m_darwin.erase(token);
                })};
    }
    void post(const DistributedNotification& n) override {
        // Matching observers are collected under the lock and posted to after it is released, for
        // the same reason as in the Darwin post. Each task copies the notification, because the
        // caller's object may be gone by the time it runs.
        std::vector<std::shared_ptr<DistEntry>> targets;
        {
            std::lock_guard lock(m_mutex);
            for (auto& [id, d] : m_dist)
                if (d->name == n.name) targets.push_back(d);
        }
        for (auto& d : targets)
            d->queue->post([d, n] {
                if (d->active) d->handler(n);
            });
    }
    // Follows registerDispatch, with the same lifetime rules, but accepts an empty name. Ids come
    // from the shared counter, so they are unique across both maps.
    Cancellable addObserver(const std::string& name, Executor& queue,
                            DistributedNotifications::Handler handler) override {
        std::lock_guard lock(m_mutex);
        int id = ++m_nextToken;
        auto d = std::make_shared<DistEntry>();
        d->name = name;
        d->queue = &queue;
        d->handler = std::move(handler);
        m_dist[id] = d;
        return Cancellable([this, id, d] {
            d->active = false;
            std::lock_guard lock(m_mutex);
            m_dist.erase(id);
        });
    }

private:
    struct DarwinEntry {
        std::string name;
        Executor* queue;
        DarwinNotify::Handler handler;
        std::atomic<bool> active{true};
    };
    struct DistEntry {
        std::string name;
        Executor* queue;
        DistributedNotifications::Handler handler;
        std::atomic<bool> active{true};
    };
    std::map<int, std::shared_ptr<DarwinEntry>> snapshotDarwin() {
        std::lock_guard lock(m_mutex);
        return m_darwin;
    }
    std::mutex m_mutex;
    int m_nextToken = 0;
    std::map<int, std::shared_ptr<DarwinEntry>> m_darwin;
    std::map<int, std::shared_ptr<DistEntry>> m_dist;
};

class AbsentLibraries final : public dl::LibraryProvider {
public:
    std::optional<dl::Symbols> load(const std::string&) override { return std::nullopt; }
    dl::Symbols defaultImages() override { return {}; }
};

class AbsentProcessAccounting final : public ProcessAccounting {
public:
    // An empty optional says that no table could be had, which differs from a table with no
    // processes.
    std::optional<ProcessTable> table() override { return std::nullopt; }
};

// No other applications, no notices, a light desktop on the display's own screens; every file
// has the generic icon.
class AbsentWorkspace final : public Workspace {
public:
    std::vector<RunningApplicationInfo> runningApplications() override { return {}; }
    Cancellable observeApplicationActivated(Executor&, ActivationHandler) override { return {}; }
    Cancellable observeActiveSpaceChanged(Executor&, std::function<void()>) override { return {}; }
    DesktopAppearance appearance() override { return {}; }
    Cancellable observeAppearance(Executor&, std::function<void(const DesktopAppearance&)>) override { return {}; }
    Status recordOpenedURL(const std::string&) override { return makeError("no workspace to record opened URLs"); }
    Image iconForFile(const std::string&, int size) override { return solidIcon(size, 0x8e8e93); }
};

// One LocalNotify fills both notification slots. Every call builds new objects, so observers
// registered with an earlier set do not hear posts made through a later one.
Backends absentBackends() {
    auto local = std::make_shared<LocalNotify>();
    Backends b{std::make_shared<AbsentRegistry>(), std::make_shared<AbsentSysctl>(),
               std::make_shared<AbsentPowerEvents>(), local, local};
    b.libraries = std::make_shared<AbsentLibraries>();
    b.processes = std::make_shared<AbsentProcessAccounting>();
    b.workspace = std::make_shared<AbsentWorkspace>();
    return b;
}

// A function-local static is built on first use, so the lock also works when called from another
// file's static initialiser.
std::mutex& backendsMutex() {
    static std::mutex m;
    return m;
}

// The caller must hold backendsMutex, both for this call and for as long as it uses the reference.
Backends& installed() {
    static Backends b = absentBackends();
    return b;
}

}  // namespace

// Returns the set that was installed before, which the caller can pass in again to restore it. An
// empty slot is filled from the absent set and not from the current one: passing just a sysctl
// backend also replaces the registry with the absent one. Filling the slots this way lets the
// accessors dereference them without a null check.
Backends installBackends(Backends backends) {
    Backends previous;
    std::shared_ptr<PowerEvents> powerEvents;
    {
        std::lock_guard lock(backendsMutex());
        // This copy also keeps the replaced backends alive until the lock has been released.
        previous = installed();
        Backends absent = absentBackends();
        Backends& now = installed();
        now.registry = backends.registry ? backends.registry : absent.registry;
        now.sysctl = backends.sysctl ? backends.sysctl : absent.sysctl;
        now.powerEvents = backends.powerEvents ? backends.powerEvents : absent.powerEvents;
        now.darwinNotify = backends.darwinNotify ? backends.darwinNotify : absent.darwinNotify;
        now.distributedNotifications =
            backends.distributedNotifications ? backends.distributedNotifications : absent.distributedNotifications;
        now.libraries = backends.libraries ? backends.libraries : absent.libraries;
        now.processes = backends.processes ? backends.processes : absent.processes;
        now.workspace = backends.workspace ? backends.workspace : absent.workspace;
        // Sharing ownership keeps the backend alive for the call below, even if another thread
        // installs a different set once the lock is gone.
        powerEvents = now.powerEvents;
    }
    // Outside the lock: subscribing may call into the backend.
    ProcessInfo::followPowerEvents(powerEvents);
    return previous;
}

void resetBackends() {
    std::shared_ptr<PowerEvents> powerEvents;
    {
        std::lock_guard lock(backendsMutex());
        installed() = absentBackends();
        powerEvents = installed().powerEvents;
    }
    ProcessInfo::followPowerEvents(powerEvents);
}

// The copy shares ownership, so a caller can hold on to it to keep the backends alive across a
// later install or reset.
Backends currentBackends() {
    std::lock_guard lock(backendsMutex());
    return installed();
}

namespace iokit {
Registry& registry() {
    std::lock_guard lock(backendsMutex());
    return *installed().registry;
}
}  // namespace iokit

Sysctl& sysctl() {
    std::lock_guard lock(backendsMutex());
    return *installed().sysctl;
}

dl::LibraryProvider& libraryProvider() {
    std::lock_guard lock(backendsMutex());
    return *installed().libraries;
}

ProcessAccounting& processAccounting() {
    std::lock_guard lock(backendsMutex());
    return *installed().processes;
}

// Builds an opaque RGBA square with a one-pixel rim at half brightness. For 0x8e8e93 the inside is
// 8e 8e 93 ff and the rim 47 47 49 ff. Sizes below 1 become 1, and at sizes 1 and 2 every pixel
// belongs to the rim.
Image solidIcon(int size, std::uint32_t rgb) {
    Image image;
    image.width = image.height = std::max(size, 1);
    image.rgba.reserve(static_cast<std::size_t>(image.width * image.height * 4));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            bool rim = x == 0 || y == 0 || x == image.width - 1 || y == image.height - 1;
            int shade = rim ? 2 : 1;
            image.rgba.push_back(static_cast<std::uint8_t>(((rgb >> 16) & 0xff) / shade));
            image.rgba.push_back(static_cast<std::uint8_t>(((rgb >> 8) & 0xff) / shade));
            image.rgba.push_back(static_cast<std::uint8_t>((rgb & 0xff) / shade));
            image.rgba.push_back(0xff);
        }
    return image;
}

PowerEvents& powerEvents() {
    std::lock_guard lock(backendsMutex());
    return *installed().powerEvents;
}

DarwinNotify& darwinNotify() {
    std::lock_guard lock(backendsMutex());
    return *installed().darwinNotify;
}

DistributedNotifications& distributedNotifications() {
    std::lock_guard lock(backendsMutex());
    return *installed().distributedNotifications;
}

Workspace& workspace() {
    std::lock_guard lock(backendsMutex());
    return *installed().workspace;
}

// --- shared parts of the interfaces -----------------------------------------------------------

namespace iokit {

// Unreadable properties and a missing key both give an empty result. The value is copied out
// because the dictionary is local to this call.
std::optional<Value> Registry::property(EntryId entry, std::string_view key) {
    auto props = properties(entry);
    if (!props) return std::nullopt;
    auto it = props->find(key);
    if (it == props->end()) return std::nullopt;
    return it->second;
}

// Compares with the entry's own class name only, so the name of a superclass gives false, as does
// an entry without a class name.
bool Registry::conformsTo(EntryId entry, std::string_view name) {
    auto own = className(entry);
    return own && *own == name;
}

Result<ServiceProperties> Registry::firstServiceProperties(std::string_view className,
                                                           std::span<const std::string_view> keys) {
    auto entry = firstMatchingService(className);
    if (!entry) return makeError("no " + std::string(className) + " service");
    ServiceProperties found{*entry, {}};
    if (keys.empty()) {
        auto all = properties(*entry);
        if (!all) return all.error();
        found.properties = std::move(*all);
        return found;
    }
    for (auto key : keys)
        if (auto value = property(*entry, key)) found.properties[std::string(key)] = std::move(*value);
    return found;
}

void UserClient::callStructMethods(std::uint32_t selector, std::span<StructCall> calls) {
    for (auto& c : calls) c.status = callStructMethod(selector, c.input, c.output);
}

// Takes the first entry in whatever order the backend lists them; a failed search and an empty one
// look the same to the caller.
std::optional<EntryId> Registry::firstMatchingService(std::string_view className) {
    auto found = matchingServices(className);
    if (!found || found->empty()) return std::nullopt;
    return found->front();
}

}  // namespace iokit

// A lookup error is passed on unchanged, so the message made here appears only when the name
// exists but holds another kind of value. integer() follows the same rule.
Result<std::string> Sysctl::string(std::string_view name) {
    auto v = value(name);
    if (!v) return v.error();
    if (auto s = v->asString()) return *s;
    return makeError("sysctl " + std::string(name) + ": not a string");
}

Result<std::int64_t> Sysctl::integer(std::string_view name) {
    auto v = value(name);
    if (!v) return v.error();
    if (auto i = v->asInt()) return *i;
    return makeError("sysctl " + std::string(name) + ": not an integer");
}

OperatingSystemVersion parseOperatingSystemVersion(std::string_view text) {
    int parts[3] = {0, 0, 0};
    std::size_t index = 0;
    std::size_t digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            // Six digits per part keep the value at 999999 or below, well within an int. Leading
            // zeros count towards the limit.
            if (++digits > 6) return {};
            parts[index] = parts[index] * 10 + (c - '0');
        } else if (c == '.' && digits > 0 && index < 2) {
            ++index;
            digits = 0;
        } else {
            return {};
        }
    }
    // Catches empty text and a trailing dot, as in "14.", where the last part never received a
    // digit.
    if (digits == 0) return {};
    return {parts[0], parts[1], parts[2]};
}

// The first part that differs decides: 14.0.0 is at least 13.5.2, and the patch matters only when
// major and minor are equal.
bool OperatingSystemVersion::atLeast(int ma, int mi, int pa) const {
    if (major != ma) return major > ma;
    if (minor != mi) return minor > mi;
    return patch >= pa;
}

// A zero patch is left out, so 14.2.0 becomes "14.2" while 14.2.1 is written in full.
std::string OperatingSystemVersion::text() const {
    if (patch) return formatC("%d.%d.%d", major, minor, patch);
    return formatC("%d.%d", major, minor);
}

// Reads the sysctl on every call, so the answer follows the backend installed at that moment. A
// failed read and text that can't be parsed both give the default version.
OperatingSystemVersion operatingSystemVersion() {
    auto s = sysctl().string(SysctlName::OsProductVersion);
    if (!s) return {};
    return parseOperatingSystemVersion(*s);
}

}  // namespace platform
