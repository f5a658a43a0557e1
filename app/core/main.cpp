// Voltaro: the menu-bar application.
#include <QApplication>

#include <cstdio>
#include <cstring>

#include "platform/bundle.h"
#include "platform/qt/qt_main_loop.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
    // Answered before QApplication is constructed, so printing the version starts no GUI.
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", platform::Bundle::main().shortVersion().c_str());
        return 0;
    }
    // The order matters: the runtime uses the main loop, and destruction runs in reverse.
    QApplication app(argc, argv);
    platform::qt::QtMainLoop mainLoop;
    platform::ThreadedRuntime runtime(mainLoop);
    return app.exec();
}
