#pragma once
// The graph panel of every measurement tab: a group box holding `num_graph`
// plots, each with its own list of curves (oldest first, the last is the newest).
//
// Drawing is coalesced: the operations change the curves at once but the plots
// are redrawn at most ~30 times a second; flush() redraws now (call it before a
// picture of the window is taken). A curve whose x values only grow is kept in
// a sorted, adaptively sampled graph; the first time its x goes back (double and
// cycle sweeps) or is NaN it moves, once, to a curve plottable that keeps the
// points in the order given.
//
// Every axis spaces its ticks, at each layout of its plot, so that neighbouring
// tick labels keep at least a character of room at the axis' length in pixels
// (never more ticks than the plotting library would draw). A plot opens wide
// enough for its title on one line; made narrower, the title wraps at blanks
// rather than holding the plot wider, down to a width that leaves its axes room
// for two labelled ticks.

#include <QBrush>
#include <QPen>
#include <QPointer>
#include <QString>
#include <QVector>
#include <qcustomplot.h>

#include <memory>
#include <optional>
#include <vector>

class QBoxLayout;
class QGroupBox;
class QTimer;

namespace ui {

// One curve of a plot. It keeps its style and data even after clear_plot has
// taken it off its plot, so it stays addressable until reset_plot.
class GraphCurve {
public:
    ~GraphCurve() = default;  // the plottable belongs to its canvas
    GraphCurve(const GraphCurve&) = delete;
    GraphCurve& operator=(const GraphCurve&) = delete;

    QPen pen() const { return pen_; }              // Qt::NoPen: no line
    bool has_line() const { return pen_.style() != Qt::NoPen; }
    bool has_markers() const { return markers_; }  // circle markers
    QPen marker_pen() const { return marker_pen_; }
    QBrush marker_brush() const { return marker_brush_; }

    bool shown() const { return plottable_ != nullptr; }  // false after clear_plot
    QCPAbstractPlottable* plottable() const { return plottable_; }  // null when not shown
    bool sorted_by_x() const { return !cdata_; }  // false once moved to an ordered curve

    int size() const;
    double x(int i) const;
    double y(int i) const;

private:
    friend class CreateGraphBox;
    GraphCurve(QCustomPlot* canvas, QCPAxisRect* rect);
    void attach();                       // creates the plottable on the plot

    void apply_style();
    void set_pen(const QPen& pen);
    void set_marker_brush(const QBrush& brush);
    void detach();                       // off the plot, data and style kept
    void to_curve();                     // sorted graph -> ordered curve, once
    void replace(const double* x, const double* y, int n);
    void append(double x, double y);
    bool same_prefix(const double* x, const double* y, int m) const;
    void grow_bounds(double x, double y);
    void reset_bounds();

    QCustomPlot* canvas_;
    QCPAxisRect* rect_;
    QCPAbstractPlottable* plottable_ = nullptr;  // owned by canvas_ while shown
    // One of the two is set; the container outlives a plottable taken off the plot.
    QSharedPointer<QCPGraphDataContainer> gdata_;
    QSharedPointer<QCPCurveDataContainer> cdata_;
    QPen pen_;
    bool markers_ = false;
    QPen marker_pen_;
    QBrush marker_brush_;
    // Finite data bounds, kept as points arrive so rescaling costs nothing per row.
    bool has_bounds_ = false;
    double xmin_ = 0, xmax_ = 0, ymin_ = 0, ymax_ = 0;
};

class CreateGraphBox {
public:
    explicit CreateGraphBox(const QString& title = QStringLiteral("Graph plots"), int num_graph = 2,
                            const QString& placement_orientation = QStringLiteral("horizontal"));
    ~CreateGraphBox();
    CreateGraphBox(const CreateGraphBox&) = delete;
    CreateGraphBox& operator=(const CreateGraphBox&) = delete;

    // All index errors are std::out_of_range, thrown before anything changes.
    void set_titles(int index, const QString& title_name, const QString& x_axis_label,
                    const QString& y_axis_label);
    // type: none, "symbol" or "symbol_only" (any other text draws the default style).
    void addnew_plot(int index, const std::optional<QString>& type = std::nullopt);
    // Replaces the data of one curve: graph_num 9999 or 0 is the newest curve,
    // n the curve n + 1 places from the end. A call that hands over the curve's
    // current points plus new ones at the end only appends the new ones.
    // x and y of different lengths: std::invalid_argument.
    void update_plot(int index, const std::vector<double>& x_data, const std::vector<double>& y_data,
                     int graph_num = 9999);
    void update_plot(int index, const QVector<double>& x_data, const QVector<double>& y_data,
                     int graph_num = 9999);
    // Adds one point at the end of a curve (same curve choice as update_plot):
    // the cheap path for one new row.
    void append_point(int index, double x, double y, int graph_num = 9999);
    void reset_plot();
    // Takes the curves off plot `index`; its curve list keeps them.
    void clear_plot(int index);
    // Redraws every plot with changes now (rescaled axes); nothing when up to date.
    void flush();

    QGroupBox* groupbox = nullptr;
    QBoxLayout* hbox_plot = nullptr;
    std::vector<QCustomPlot*> canvas;
    std::vector<QCPAxisRect*> plot;
    std::vector<QCPTextElement*> title;  // the title element of each plot
    std::vector<std::vector<std::unique_ptr<GraphCurve>>> subplot_container;
    int num_graph = 0;
    std::optional<QString> graph_type;  // the kind named by the last addnew_plot

    // At most ~30 redraws a second; longer apart when a redraw itself takes long.
    static constexpr int REFRESH_MS = 33;

private:
    void check_index(int index) const;
    GraphCurve& curve_at(int index, int graph_num);
    void update_impl(int index, const double* x, const double* y, int n, int graph_num);
    void mark_dirty(int index);
    void redraw(int index);
    void rescale(int index);

    QPointer<QGroupBox> guard_;
    QPointer<QTimer> refresh_;
    std::vector<char> dirty_;
};

}  // namespace ui
