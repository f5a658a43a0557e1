// The reference for the application's idle footprint: a Qt Widgets program showing one small
// window and doing nothing else (bench/idle_footprint runs it beside the application).
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(200, 100);
    window.show();
    return app.exec();
}
