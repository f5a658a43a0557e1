/*
 * Routes input to monitors through one hub, which keeps a table of handlers for each kind of
 * monitor. An application-wide event filter feeds the local and menu handlers; presses elsewhere
 * come from a shared press source or from deliverGlobalPress(). Handlers run synchronously inside
 * the delivery, and the token returned for each one removes it by its id. Nothing is locked, so
 * all of this belongs on the main thread.
 */
#include "platform/qt/event_monitor.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWindow>
#include <map>
#include <memory>

#include "platform/qt/global_press_source.h"

namespace platform::qt {

namespace {

// Return and the keypad's Enter are separate Qt keys and keep separate codes, 36 and 76. A key not
// listed gives -1, but handlers can still read it from qtKey.
int macKeyCode(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Escape:
            return kKeyCodeEscape;
        case Qt::Key_Return:
            return 36;
        case Qt::Key_Tab:
            return 48;
        case Qt::Key_Space:
            return 49;
        case Qt::Key_Backspace:
            return 51;
        case Qt::Key_Enter:
            return 76;
        default:
            return -1;
    }
}

// One application-wide filter serves every monitor. Events reach a QWindow before its widgets;
// only that first delivery is reported, so a press is seen once.
class MonitorHub final : public QObject {
public:
    static MonitorHub& instance() {
        static MonitorHub* hub = new MonitorHub;  // lives as long as the application
        return *hub;
    }

    int addLocal(LocalEventHandler handler) { return add(m_local, std::move(handler)); }
    int addGlobal(GlobalEventHandler handler) { return add(m_global, std::move(handler)); }
    int addMenu(std::function<void()> handler) { return add(m_menu, std::move(handler)); }
    void removeLocal(int id) { remove(m_local, id); }
    void removeGlobal(int id) {
        remove(m_global, id);
        // Later, not now: the last monitor may be going from inside the source's delivery.
        if (m_global.empty())
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Checked again because a new global monitor may have been added before this
                    // queued call runs; it then goes on using the existing source.
                    if (m_global.empty()) m_pressSource.reset();
                },
                Qt::QueuedConnection);
    }
    void removeMenu(int id) { remove(m_menu, id); }

    void deliverGlobal(const MonitoredEvent& event) {
        for (auto& handler : snapshot(m_global)) (*handler)(event);
    }

    void ensurePressSource() {
        // Later global monitors share the source made for the first.
        if (m_pressSource) return;
        m_pressSource = makeGlobalPressSource([this](const MonitoredEvent& event) { deliverGlobal(event); });
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:  // Qt's form of a double click's second press
            case QEvent::KeyPress:
                // isWindowType() is what makes the cast valid, as it is true just for QWindow
                // objects. Returning true from the filter stops the event before the window sees
                // it.
                if (receiver->isWindowType() && !m_local.empty()) return local(static_cast<QWindow*>(receiver), event);
                return false;
            case QEvent::Show:
                // The menu's own QWindow gets a Show event too, but fails this cast and is not
                // reported.
                if (!m_menu.empty() && qobject_cast<QMenu*>(receiver)) {
                    for (auto& handler : snapshot(m_menu)) (*handler)();
                }
                return false;
            default:
                return false;
        }
    }

private:
    MonitorHub() {
        // The filter is installed here and nowhere else, so the application object must exist
        // before the first use of the hub.
        if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
    }

    bool local(QWindow* window, QEvent* event) {
        MonitoredEvent e;
        e.window = window;
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            e.type = MonitoredEventType::KeyDown;
            e.qtKey = key->key();
            e.keyCode = macKeyCode(key->key());
        } else {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Other buttons, such as the middle one, go on to the window without being reported.
            if (mouse->button() == Qt::LeftButton)
                e.type = MonitoredEventType::LeftMouseDown;
            else if (mouse->button() == Qt::RightButton)
                e.type = MonitoredEventType::RightMouseDown;
            else
                return false;
            e.position = mouse->globalPosition();
        }
        bool consumed = false;
        // The loop does not stop at the first Consume: later handlers still see the event, and one
        // Consume among them is enough to withhold it from the window.
        for (auto& handler : snapshot(m_local))
            if ((*handler)(e) == EventDisposition::Consume) consumed = true;
        return consumed;
    }

    template <class H>
    using Table = std::map<int, std::shared_ptr<H>>;

    template <class H>
    int add(Table<H>& table, H handler) {
        // The three tables share one counter, so a local, a global and a menu monitor added in
        // turn get 1, 2 and 3. The map is sorted by id, so handlers run in the order they were
        // added.
        int id = ++m_nextId;
        table.emplace(id, std::make_shared<H>(std::move(handler)));
        return id;
    }
    template <class H>
    void remove(Table<H>& table, int id) {
        table.erase(id);
    }
    // A handler may add or remove monitors while it runs.
    template <class H>
    static std::vector<std::shared_ptr<H>> snapshot(const Table<H>& table) {
        // Copying the shared pointers keeps a handler alive while it runs, even if it removes
        // itself. One removed during a delivery may still be called in that round; one added waits
        // for the next event.
        std::vector<std::shared_ptr<H>> out;
        for (const auto& [id, h] : table) out.push_back(h);
        return out;
    }

    int m_nextId = 0;
    Table<LocalEventHandler> m_local;
    Table<GlobalEventHandler> m_global;
    Table<std::function<void()>> m_menu;
    std::unique_ptr<GlobalPressSource> m_pressSource;
};

}  // namespace

Cancellable addLocalEventMonitor(LocalEventHandler handler) {
    int id = MonitorHub::instance().addLocal(std::move(handler));
    return Cancellable([id] { MonitorHub::instance().removeLocal(id); });
}

Cancellable addGlobalEventMonitor(GlobalEventHandler handler) {
    auto& hub = MonitorHub::instance();
    int id = hub.addGlobal(std::move(handler));
    hub.ensurePressSource();
    return Cancellable([id] { MonitorHub::instance().removeGlobal(id); });
}

Cancellable observeMenuTracking(std::function<void()> handler) {
    int id = MonitorHub::instance().addMenu(std::move(handler));
    return Cancellable([id] { MonitorHub::instance().removeMenu(id); });
}

void deliverGlobalPress(const MonitoredEvent& event) {
    // With no global monitor registered, the press is simply dropped.
    MonitorHub::instance().deliverGlobal(event);
}

}  // namespace platform::qt
