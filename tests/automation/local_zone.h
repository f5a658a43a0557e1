#pragma once
// Test helpers: a UTC instant from its fields, and a time zone set for one scope.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/value.h"
#include "tests/support/sandbox.h"

namespace voltaro::test {

inline platform::Date utc(int y, int mo, int d, int h, int mi, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        m_env.emplace().set("TZ", zone);
        tzset();
    }
    ~ZoneScope() {
        m_env.reset();
        tzset();
    }

private:
    std::optional<testing::ScopedEnv> m_env;
};

}  // namespace voltaro::test
