#pragma once
// PopoverGraphView: one history graph's body: a secondary header (symbol, title, caption at
// the trailing end) and a 44 pt strip with the filled line, or the placeholder while fewer
// than 2 points are shown. Maths: popover_graph_model.h.
#include <QColor>
#include <QWidget>
#include <optional>

#include "app/views/popover_graph_model.h"

namespace platform::qt {
class IconProvider;
}

namespace voltaro::views {

// The graph colours, fixed once.
inline const QColor kGraphPurple{175, 82, 222};
inline const QColor kGraphOrange{255, 149, 0};
inline const QColor kGraphPink{255, 45, 85};

struct GraphContent {
    std::string symbol;
    std::string title;  // with its "："
    std::string caption;
    std::vector<double> points;
    GraphRange range;
    QColor colour;
    // The placeholder's fill opacity and its text (the level graph has none).
    double placeholderOpacity = 0.04;
    std::optional<std::string> placeholderText;
};

class PopoverGraphView final : public QWidget {
public:
    explicit PopoverGraphView(const platform::qt::IconProvider& icons, QWidget* parent = nullptr);
    void setContent(GraphContent content, bool dark);
    const GraphContent& content() const { return m_content; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const platform::qt::IconProvider& m_icons;
    GraphContent m_content;
    bool m_dark = false;
};

// The four graphs' contents from their histories.
GraphContent levelGraphContent(const std::vector<double>& levelHistory, const QColor& accent, bool dark);
GraphContent metricGraphContent(const std::string& title, const std::string& symbol, const QColor& colour,
                                GraphMetric metric, const std::vector<double>& history);

}  // namespace voltaro::views
