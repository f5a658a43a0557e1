#pragma once
// QtMainLoop: the application's main queue on Qt's event loop. post() and postAt() may be
// called from any thread; the work always runs on the thread of the QCoreApplication.
#include <QObject>

#include "platform/executor.h"

namespace platform::qt {

class QtMainLoop final : public Executor {
public:
    QtMainLoop();
    ~QtMainLoop() override;

    void post(Task task) override;
    void postAt(MonoTime deadline, WorkItem item, Task task) override;
    const Clock& clock() const override { return SystemClock::instance(); }
    bool isCurrent() const override;

private:
    void startTimer(MonoTime deadline, WorkItem item, Task task);
    QObject* m_context;
};

}  // namespace platform::qt
