#pragma once
// NativeChargeLimitController: the client of the system's own charge limit and of optimised
// charging, through the system's private charging client. Both programs compile this one
// source: the application sets and reads the limit in its own process, the helper serves the
// optimised-charging switch and the system-limit protocol methods.
//
// The private class is found by name at run time and every method is checked against the
// argument count and type encodings this code was written for before it is called; a missing
// or changed method is refused with a readable text. Every call runs on the serial queue
// "com.voltaro.native-charge", strictly one after the other. There is no time-out inside:
// callers bound their own waits.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"

namespace voltaro {

class NativeChargeLimitController {
public:
    // The system charge limit: the limit in percent and whether the system enforces it.
    struct Snapshot {
        int limit = 100;
        bool enabled = false;
        bool operator==(const Snapshot&) const = default;
    };
    // Optimised charging.
    struct SmartChargingSnapshot {
        bool supported = false;
        bool enabled = false;
        bool operator==(const SmartChargingSnapshot&) const = default;
    };
    // The controller's error. Its description (the platform::Error message) is shown to the
    // user unchanged: one of this controller's texts, or the system client's own error text.
    struct Failure {
        static platform::Error unavailable(std::string text) { return platform::makeError(std::move(text)); }
    };

    template <class T>
    using Completion = std::function<void(platform::Result<T>)>;

    // Asynchronous: return at once; the completion runs on the native-charge queue.
    static void readAsync(Completion<Snapshot> completion);
    static void setAsync(int limit, Completion<Snapshot> completion);
    static void readSmartChargingAsync(Completion<SmartChargingSnapshot> completion);
    static void setSmartChargingAsync(bool enabled, Completion<SmartChargingSnapshot> completion);

    // Synchronous on the queue, blocking the caller (read-back pauses included).
    static bool setLimit(int limit);
    // The enforced limit, 100 when the system limit is off, none when it cannot be read.
    static std::optional<int> currentLimit();
    // The limit currentLimit() reports for a snapshot.
    static int effectiveLimit(const Snapshot& snapshot) { return snapshot.enabled ? snapshot.limit : 100; }

    // The operating system's version as the gates see it (major, minor).
    struct SystemVersion {
        int major = 0;
        int minor = 0;
    };
    using SystemVersionProvider = std::function<SystemVersion()>;
    // Tests may install their own; without one the machine's operatingSystemVersion() counts.
    static void setSystemVersionProvider(SystemVersionProvider provider);

    // Forgets the loaded framework and the client, so the next call loads them again (tests).
    static void resetForTesting();

    static constexpr const char* kFrameworkPath = "/System/Library/PrivateFrameworks/PowerUI.framework/PowerUI";
    static constexpr const char* kClientClassName = "PowerUISmartChargeClient";
    static constexpr const char* kClientName = "Voltaro";
};

}  // namespace voltaro
