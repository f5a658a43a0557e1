#pragma once
// One QApplication for a test program that paints, measures text or makes widgets; made on
// first use on the offscreen platform unless the environment names another.
#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <functional>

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

// Runs the event loop until `condition` holds or `limit` has passed (real time: for what other
// processes and the X server do); says whether it held.
inline bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < limit.count()) {
        if (condition()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return condition();
}

}  // namespace voltaro::testing
