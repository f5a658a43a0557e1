/*
 * Lets assistive technology read and press the tiles of the power-flow diagram, which are painted
 * and not widgets. Once installed, the factory gives Qt a DiagramAccessible for the diagram view,
 * and that offers one TileAccessible per tile as its children. A tile element stores only the view
 * and a node and looks its tile up in the current scene on each query, so labels, frames and
 * actions follow the diagram without being pushed. A press goes back to the view's activate.
 */
#include "app/views/power_flow_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <map>
#include <optional>

#include "app/views/power_flow_sankey_view.h"

namespace voltaro::views {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// One tile, found again by its node in the scene shown now: the element outlives no change.
class TileAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TileAccessible(PowerFlowSankeyView* view, telemetry::PowerFlowNode node) : m_view(view), m_node(node) {}

    // Turns false when the view is gone or the scene has no tile for this node; the other queries
    // then return empty values.
    bool isValid() const override { return m_view && tile(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return m_view ? QAccessible::queryAccessibleInterface(m_view) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        const auto found = tile();
        if (!found) return {};
        switch (t) {
            case QAccessible::Name:
                return qs(found->accessibilityLabel);
            case QAccessible::Value:
                return qs(found->accessibilityValue);
            case QAccessible::Help:
            case QAccessible::Description:
                return qs(found->tooltip);
            default:
                return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const auto found = tile();
        if (!found || !m_view) return {};
        // Tile frames are relative to the diagram, so its corner is added before mapping to the
        // screen. With the diagram at (10, 20), a frame at (5, 6) sits at (15, 26) in the view.
        const QRectF local = QRectF(found->frame.x, found->frame.y, found->frame.width, found->frame.height)
                                 .translated(m_view->diagramRect().topLeft());
        return QRect(m_view->mapToGlobal(local.topLeft().toPoint()), local.size().toSize());
    }
    QAccessible::Role role() const override {
        const auto found = tile();
        // Must use the same test as actionNames, so that what is announced as a button also offers
        // a press.
        return found && found->action != TileAction::none ? QAccessible::Button : QAccessible::StaticText;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!m_view || !m_view->isVisible()) s.invisible = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        // The cast moves the pointer to the second base class; returning this as a plain void
        // pointer would give Qt the wrong part of the object.
        if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override {
        const auto found = tile();
        if (!found || found->action == TileAction::none) return {};
        return {QAccessibleActionInterface::pressAction()};
    }
    void doAction(const QString& name) override {
        if (m_view && name == QAccessibleActionInterface::pressAction()) m_view->activate(m_node);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Returns a copy because the scene is a local here, and a pointer into it would dangle after
    // the return.
    std::optional<PowerFlowTile> tile() const {
        if (!m_view) return std::nullopt;
        const PowerFlowScene scene = m_view->currentScene();
        if (const PowerFlowTile* found = scene.tile(m_node)) return *found;
        return std::nullopt;
    }

    QPointer<PowerFlowSankeyView> m_view;
    telemetry::PowerFlowNode m_node;
};

class DiagramAccessible final : public QAccessibleWidget {
public:
    explicit DiagramAccessible(PowerFlowSankeyView* view) : QAccessibleWidget(view, QAccessible::Grouping) {}
    ~DiagramAccessible() override {
        for (const auto& [node, id] : m_elements)
            if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
    }
    PowerFlowSankeyView* view() const { return static_cast<PowerFlowSankeyView*>(widget()); }

    // Replaces the count of child widgets that QAccessibleWidget would give. Indexes follow the
    // current scene's tile order, so they hold only until the scene changes.
    int childCount() const override { return int(view()->currentScene().tiles.size()); }
    QAccessibleInterface* child(int index) const override {
        const auto tiles = view()->currentScene().tiles;
        if (index < 0 || index >= int(tiles.size())) return nullptr;
        return element(tiles[std::size_t(index)].node);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto tiles = view()->currentScene().tiles;
        // Comparing pointers works because element returns the same object for a node while it
        // stays registered.
        for (std::size_t i = 0; i < tiles.size(); ++i)
            if (element(tiles[i].node) == child) return int(i);
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (auto* c = child(i); c && c->rect().contains(x, y)) return c;
        return nullptr;
    }

private:
    // One element per node for the life of the diagram, registered with Qt so it is freed with
    // the process's accessibility cache.
    QAccessibleInterface* element(telemetry::PowerFlowNode node) const {
        // A new entry starts at 0, which means not registered yet. An ID that Qt no longer knows
        // is replaced by a fresh element. The map is mutable because const queries fill it.
        auto& slot = m_elements[node];
        if (!slot || !QAccessible::accessibleInterface(slot)) slot = QAccessible::registerAccessibleInterface(
                                                                     new TileAccessible(view(), node));
        return QAccessible::accessibleInterface(slot);
    }
    mutable std::map<telemetry::PowerFlowNode, QAccessible::Id> m_elements;
};

// The view has no meta-object of its own, so it is recognised by its type, not its class name.
QAccessibleInterface* diagramFactory(const QString&, QObject* object) {
    if (object && object->isWidgetType())
        if (auto* view = dynamic_cast<PowerFlowSankeyView*>(object)) return new DiagramAccessible(view);
    return nullptr;
}

}  // namespace

// Later calls do nothing, as the static is initialised once. Call it before the diagram is first
// queried, because Qt caches the interface it finds for an object.
void installPowerFlowAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(diagramFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace voltaro::views
