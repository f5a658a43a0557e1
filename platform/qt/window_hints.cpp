/*
 * Sets X11 window properties over Qt's own connection and asks the server about compositing, other
 * programs' docks and whether a window is covered. The public functions start from x11Connection()
 * and, without one, return a fixed answer or do nothing. Property changes are only queued until
 * the xcb_flush() that ends each setter, while every query waits for its reply, which must be
 * freed. Builds without XCB use the short bodies at the end, which behave as if there were no X11
 * connection.
 */
#include "platform/qt/window_hints.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#if VOLTARO_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace platform::qt {

#if VOLTARO_HAVE_XCB && QT_CONFIG(xcb)
namespace {

// Interns the name, creating the atom if the server has none yet, so XCB_ATOM_NONE means the
// request failed. Each call is a round trip to the server.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
}

// The atoms a window's property lists (its _NET_WM_STATE), none when it has none.
std::vector<xcb_atom_t> atomList(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    std::vector<xcb_atom_t> atoms;
    // Reads at most 64 atoms from the start of the property. A property of another type comes back
    // with no value, so the list stays empty.
    if (auto* reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 64), nullptr)) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes and an atom takes four, so 12 bytes are three atoms. They are
        // copied because the values live inside the reply.
        atoms.assign(values, values + xcb_get_property_value_length(reply) / 4);
        std::free(reply);
    }
    return atoms;
}

// Null before the application exists and on a platform other than X11. The connection belongs to
// Qt, so callers must not close it.
xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

void setDockWithTopStrut(QWindow& window, double topPoints) {
    xcb_connection_t* c = x11Connection();
    if (!c) return;
    // winId() creates the native window if there is none yet, so the hints can be in place before
    // the first show.
    const auto id = static_cast<xcb_window_t>(window.winId());
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    const QRect g = screen ? screen->geometry() : QRect();
    // Struts are in device pixels: 24 pt at a ratio of 2 reserves 48.
    const auto top = static_cast<std::uint32_t>(std::lround(topPoints * ratio));
    const auto startX = static_cast<std::uint32_t>(std::lround(g.x() * ratio));
    // The end column is inclusive, hence the minus one: a screen at x 0, 1920 wide at ratio 1,
    // spans 0 to 1919.
    const auto endX = static_cast<std::uint32_t>(std::lround((g.x() + g.width()) * ratio)) - 1;

    xcb_atom_t dock = atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
    // The order is left, right, top, bottom. This older property has no range; the partial one
    // below limits the reservation to the screen's columns.
    const std::uint32_t strut[4] = {0, 0, top, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4, strut);
    // After the four widths come start and end pairs in the same order, so the top edge's pair
    // sits at indexes 8 and 9.
    const std::uint32_t partial[12] = {0, 0, top, 0, 0, 0, 0, 0, startX, endX, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12,
                        partial);
    const std::uint32_t everyDesktop = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &everyDesktop);
    xcb_flush(c);
}

void setOnEveryWorkspace(QWindow& window) {
    xcb_connection_t* c = x11Connection();
    if (!c) return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const std::uint32_t everyDesktop = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &everyDesktop);
    // Qt keeps the states it does not manage itself when it maps the window. A window manager
    // may drop them when the window is withdrawn, so each show sets them again: append only
    // those missing, so the list does not grow where none does.
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    const std::vector<xcb_atom_t> present = atomList(c, id, netWmState);
    std::vector<xcb_atom_t> missing;
    // If the sticky state is already listed, for example, only the two skip states are appended.
    for (const char* name : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        const xcb_atom_t state = atom(c, name);
        if (std::find(present.begin(), present.end(), state) == present.end()) missing.push_back(state);
    }
    if (!missing.empty())
        xcb_change_property(c, XCB_PROP_MODE_APPEND, id, netWmState, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(missing.size()), missing.data());
    xcb_flush(c);
}

void setShownInTaskbar(QWindow& window, bool shown) {
    xcb_connection_t* c = x11Connection();
    if (!c) return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    const xcb_atom_t skip = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    std::vector<xcb_atom_t> states = atomList(c, id, netWmState);
    // Dropping the state first avoids a duplicate when hiding twice, and the other states go back
    // unchanged in the rewritten list.
    std::erase(states, skip);
    if (!shown) states.push_back(skip);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, netWmState, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    if (window.isVisible()) {
        // A mapped window's states belong to the window manager: ask it (0 remove, 1 add).
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = netWmState;
        message.data.data32[0] = shown ? 0 : 1;
        message.data.data32[1] = skip;
        message.data.data32[3] = 1;  // from an application
        // The request goes to the root window with the redirect and notify masks, since that is
        // where a window manager listens for it.
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    }
    xcb_flush(c);
}

bool windowsAreComposited() {
    xcb_connection_t* c = x11Connection();
    if (!c) return true;
    // The screen number of the display Qt opened ($DISPLAY's ".N", 0 by default).
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    // With no display argument xcb reads $DISPLAY itself; when that cannot be parsed, screen 0 is
    // assumed.
    if (!xcb_parse_display(nullptr, &host, &display, &screen)) screen = 0;
    std::free(host);
    // A compositing manager announces itself by owning this selection, _NET_WM_CM_S0 for screen 0,
    // so having an owner is the whole test.
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    xcb_atom_t selection = atom(c, name.c_str());
    if (selection == XCB_ATOM_NONE) return false;
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    if (!reply) return false;
    const bool owned = reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}

namespace {

// Reads one 32-bit value. A property that is absent or of another type has length zero and gives
// none, which callers can tell apart from a stored 0.
std::optional<std::uint32_t> cardinal(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                      xcb_atom_t type) {
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1), nullptr);
    if (!reply) return std::nullopt;
    std::optional<std::uint32_t> value;
    if (xcb_get_property_value_length(reply) >= 4) value = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
}

// Direct children only; empty when the query fails, as it does for a window destroyed in the
// meantime.
std::vector<xcb_window_t> children(xcb_connection_t* c, xcb_window_t window) {
    std::vector<xcb_window_t> out;
    if (auto* reply = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)) {
        const xcb_window_t* list = xcb_query_tree_children(reply);
        out.assign(list, list + xcb_query_tree_children_length(reply));
        std::free(reply);
    }
    return out;
}

}  // namespace

std::vector<QRect> otherProcessDockFrames() {
    std::vector<QRect> frames;
    xcb_connection_t* c = x11Connection();
    if (!c) return frames;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t dock = atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    const xcb_atom_t pid = atom(c, "_NET_WM_PID");
    const auto ownPid = static_cast<std::uint32_t>(QCoreApplication::applicationPid());
    // Top-level windows, and one level down where a window manager frames them.
    std::vector<xcb_window_t> candidates = children(c, root);
    // Loops over a copy because push_back may move the vector's storage, and because added
    // children must not be searched in turn.
    for (xcb_window_t top : std::vector<xcb_window_t>(candidates))
        for (xcb_window_t child : children(c, top)) candidates.push_back(child);
    for (xcb_window_t window : candidates) {
        // cardinal() reads a single value, so only the first type a window lists is compared.
        if (cardinal(c, window, type, XCB_ATOM_ATOM) != dock) continue;
        // A dock without a process id gives none, which differs from ownPid, so it is kept.
        if (cardinal(c, window, pid, XCB_ATOM_CARDINAL) == ownPid) continue;
        auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        // Viewable means that the window and all its ancestors are mapped. Other programs' windows
        // can vanish between two queries, so a missing reply skips the window instead of ending
        // the search.
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (!viewable) continue;
        auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        if (!geometry) continue;
        const QSize size(geometry->width, geometry->height);
        std::free(geometry);
        // xcb_get_geometry gives a position relative to the parent, which would be wrong for a
        // framed window. Translating the window's own origin gives root coordinates, in device
        // pixels like the size.
        auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
        if (!at) continue;
        frames.emplace_back(QPoint(at->dst_x, at->dst_y), size);
        std::free(at);
    }
    return frames;
}

// Adds visibility events to the window's mask and installs this object as a native event filter.
// If the attributes cannot be read it stays idle and onChange is never called.
ObscuredWatch::ObscuredWatch(QWindow& window, std::function<void()> onChange)
    : m_window(&window), m_onChange(std::move(onChange)) {
    xcb_connection_t* c = x11Connection();
    if (!c) return;
    m_id = static_cast<unsigned>(window.winId());
    // Beside the events Qt already asks of the window.
    auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, m_id), nullptr);
    if (!attributes) return;
    // Setting the mask replaces this connection's whole selection, so Qt's existing bits are kept;
    // otherwise the window would lose its input events.
    const std::uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    std::free(attributes);
    xcb_change_window_attributes(c, m_id, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

ObscuredWatch::~ObscuredWatch() {
    // The application object may already be gone at shutdown. Removing a filter that was never
    // installed has no effect.
    if (m_id && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

// Sees the application's native events and returns false on every path, so Qt still handles each
// one.
bool ObscuredWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client: 0x8F and 0x0F both count as type 15, the
    // visibility notice.
    if ((event->response_type & ~0x80) != XCB_VISIBILITY_NOTIFY) return false;
    const auto* visibility = static_cast<const xcb_visibility_notify_event_t*>(message);
    if (visibility->window != m_id) return false;
    // Partly covered counts as not obscured, so going from clear to partly covered does not call
    // m_onChange.
    const bool obscured = visibility->state == XCB_VISIBILITY_FULLY_OBSCURED;
    if (obscured != m_obscured) {
        m_obscured = obscured;
        if (m_onChange) m_onChange();
    }
    return false;
}
#else
std::vector<QRect> otherProcessDockFrames() {
    return {};
}
// Installs no filter, so the stored callback is never called.
ObscuredWatch::ObscuredWatch(QWindow& window, std::function<void()> onChange)
    : m_window(&window), m_onChange(std::move(onChange)) {}
ObscuredWatch::~ObscuredWatch() = default;
bool ObscuredWatch::nativeEventFilter(const QByteArray&, void*, qintptr*) {
    return false;
}
void setDockWithTopStrut(QWindow&, double) {}
void setOnEveryWorkspace(QWindow&) {}
void setShownInTaskbar(QWindow&, bool) {}
bool windowsAreComposited() {
    return true;
}
#endif

}  // namespace platform::qt
