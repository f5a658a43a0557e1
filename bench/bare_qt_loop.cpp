// The reference for idle wake-ups: a Qt event loop with nothing to do, as the application's
// main loop would be if no service ever woke it (bench/idle_wakeups runs it beside the programs).
#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return app.exec();
}
