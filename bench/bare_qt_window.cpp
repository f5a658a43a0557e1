// The reference for the application's idle footprint: a Qt Widgets program showing one small
// window and doing nothing else (bench/idle_footprint runs it beside the application).
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <string_view>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(200, 100);
    window.show();
    // "quit": ends on the first turn of the loop, so its run time is a bare Qt start (bench/launch_quit).
    if (argc > 1 && std::string_view(argv[1]) == "quit") QTimer::singleShot(0, &app, &QApplication::quit);
    return app.exec();
}
