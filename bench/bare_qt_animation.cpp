// The reference for the power-flow diagram's running sweep: a frameless translucent window the
// popover's size whose one child, the diagram's size, repaints at 30 fps with a white glint
// moving across a flat fill. bench/popover_flow_cpu runs it beside the application.
#include <QApplication>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

namespace {

class Glint final : public QWidget {
public:
    explicit Glint(QWidget* parent) : QWidget(parent) {
        m_clock.start();
        m_timer.setInterval(33);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { update(); });
        m_timer.start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(120, 160, 220, 140));
        const double phase = double(m_clock.elapsed() % 3333) / 3333.0;
        const double x = -width() + 2 * width() * phase;
        QLinearGradient glint(x, 0, x + 3 * width(), 0);
        glint.setColorAt(0.3, QColor(255, 255, 255, 0));
        glint.setColorAt(0.5, QColor(255, 255, 255, 128));
        glint.setColorAt(0.52, QColor(255, 255, 255, 0));
        p.fillRect(rect(), glint);
    }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
};

}  // namespace

// With a width and a height (bench/dashboard_cpu: 1000 680) it is an ordinary window of that size
// with the band across its width, as the dashboard's diagram spans its card.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool sized = argc >= 3;
    QWidget window(nullptr, sized ? Qt::Window : Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    if (!sized) window.setAttribute(Qt::WA_TranslucentBackground);
    window.setWindowTitle(QStringLiteral("bare animation"));
    const int width = sized ? std::atoi(argv[1]) : 438;
    const int height = sized ? std::atoi(argv[2]) : 640;
    window.setGeometry(100, 100, width, height);
    auto* glint = new Glint(&window);
    glint->setGeometry(24, 140, width - 48, 230);
    window.show();
    return app.exec();
}
