#pragma once
// One QApplication for a test program that paints, measures text or makes widgets; made on
// first use on the offscreen platform unless the environment names another.
#include <QApplication>
#include <cstdlib>

namespace voltaro::testing {

inline QApplication& guiApplication() {
    static int argc = 1;
    static char name[] = "voltaro-test";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* application = [] {
        if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
        return new QApplication(argc, argv);
    }();
    return *application;
}

}  // namespace voltaro::testing
