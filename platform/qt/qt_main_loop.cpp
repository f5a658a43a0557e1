/*
 * Runs tasks on one thread by tying them to a context object that lives there: immediate tasks
 * become queued calls, delayed ones single-shot timers. Deleting the context in the destructor
 * drops whatever is still pending.
 */
#include "platform/qt/qt_main_loop.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace platform::qt {

QtMainLoop::QtMainLoop() : m_context(new QObject()) {}

QtMainLoop::~QtMainLoop() { delete m_context; }

bool QtMainLoop::isCurrent() const { return QThread::currentThread() == m_context->thread(); }

void QtMainLoop::post(Task task) {
    QMetaObject::invokeMethod(m_context, std::move(task), Qt::QueuedConnection);
}

void QtMainLoop::startTimer(MonoTime deadline, WorkItem item, Task task) {
    // Rounds up, so 1.2 ms left waits 2 ms rather than 1 and the task does not come early; a
    // deadline already passed gives 0 below.
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock().now());
    int ms = static_cast<int>(std::max<long long>(0, std::min<long long>(remaining.count(), INT32_MAX)));
    QTimer::singleShot(ms, Qt::PreciseTimer, m_context, [item, task = std::move(task)] {
        // Asked when the timer fires, so the item can still refuse the run.
        if (item.beginRun()) task();
    });
}

void QtMainLoop::postAt(MonoTime deadline, WorkItem item, Task task) {
    if (isCurrent()) return startTimer(deadline, std::move(item), std::move(task));
    // Timers belong to the thread that starts them: hop to the main thread first.
    QMetaObject::invokeMethod(
        m_context, [this, deadline, item = std::move(item), task = std::move(task)]() mutable {
            startTimer(deadline, std::move(item), std::move(task));
        },
        Qt::QueuedConnection);
}

}  // namespace platform::qt
