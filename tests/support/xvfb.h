#pragma once
// An X server of the test's own (Xvfb, 1440 x 900 unless told otherwise) on the first free
// display number from 140 on, stopped with the object; for tests of what only a real X
// display shows (window types, struts, other applications' presses).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/machine_processes.h"

namespace voltaro::testing {

class XvfbDisplay {
public:
    explicit XvfbDisplay(const std::filesystem::path& logFolder, int width = 1440, int height = 900);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool started() const { return m_display.has_value(); }
    // ":140", for DISPLAY.
    std::string display() const { return m_display.value_or(""); }

private:
    std::unique_ptr<Process> m_server;
    std::optional<std::string> m_display;
};

}  // namespace voltaro::testing
