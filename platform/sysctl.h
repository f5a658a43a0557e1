#pragma once
// Machine identification by sysctl name ("hw.machine", "hw.optional.arm64", "hw.model",
// "machdep.cpu.brand_string", "kern.osproductversion", ...) and the operating-system version.
// Values are raw: strings as the system prints them, integers as integers; a name the machine
// does not have is an error, as sysctlbyname fails with ENOENT. A backend implements Sysctl
// and is installed through installBackends() (platform/backends.h); it must be thread-safe.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/value.h"

namespace platform {

namespace SysctlName {
inline constexpr const char* Machine = "hw.machine";
inline constexpr const char* OptionalArm64 = "hw.optional.arm64";
inline constexpr const char* Model = "hw.model";
inline constexpr const char* CpuBrand = "machdep.cpu.brand_string";
inline constexpr const char* OsProductVersion = "kern.osproductversion";
inline constexpr const char* OsRelease = "kern.osrelease";
}  // namespace SysctlName

class Sysctl {
public:
    virtual ~Sysctl() = default;
    // The value of the name: a string or an integer (Value::Type::String / Int).
    virtual Result<Value> value(std::string_view name) = 0;

    Result<std::string> string(std::string_view name);
    Result<std::int64_t> integer(std::string_view name);
};

// The installed backend (platform/backends.h).
Sysctl& sysctl();

// NSProcessInfo.operatingSystemVersion: parsed from "kern.osproductversion"; 0.0.0 when
// the machine does not say.
struct OperatingSystemVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    bool atLeast(int ma, int mi = 0, int pa = 0) const;
    std::string text() const;  // "15.5" or "26.4.1"
};
OperatingSystemVersion operatingSystemVersion();
OperatingSystemVersion parseOperatingSystemVersion(std::string_view text);

}  // namespace platform
