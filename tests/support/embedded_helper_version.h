#pragma once
// For a test program with the helper service in process: the helper reports the running
// bundle's version, so the program carries the helper's (VOLTARO_HELPER_VERSION, given by its
// CMakeLists), set before anything reads the bundle. Including this header is enough.
#include "platform/bundle.h"

#ifndef VOLTARO_HELPER_VERSION
#error "the test program is built without VOLTARO_HELPER_VERSION"
#endif

namespace voltaro::testing {

inline const bool kHelperVersionEmbedded = [] {
    platform::Bundle::setEmbeddedInfo(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>CFBundleShortVersionString</key><string>" VOLTARO_HELPER_VERSION "</string></dict></plist>");
    return true;
}();

}  // namespace voltaro::testing
