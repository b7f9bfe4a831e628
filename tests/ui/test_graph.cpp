// The graph panel: widget tree, curve styles, curve addressing, data paths,
// gaps, ordering, the coalesced redraw and the spacing of tick labels.

#include "ui/CreateGraphBox.h"
#include "support/tick_check.h"

#include <QBoxLayout>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>
#include <stdexcept>

using ui::CreateGraphBox;
using ui::GraphCurve;

namespace {

// NaN compares unequal to itself, so checks on data that may hold it have to go through std::isnan
// rather than ==.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// What a shown curve looks like on its plot, read from the plottable itself.
QString drawn_style(const GraphCurve& c) {
    // A null plottable means the curve is off its canvas. Returning "hidden" early also keeps the
    // code below from reading a pen through a null pointer.
    auto* p = c.plottable();
    if (!p) return QStringLiteral("hidden");
    QCPScatterStyle sc;
    bool line = false;
    // A curve may be drawn by a QCPGraph or by a QCPCurve. Each class has its own lineStyle enum,
    // so both casts are tried; qobject_cast gives null for the wrong class and the other branch
    // fills line and sc.
    if (auto* g = qobject_cast<QCPGraph*>(p)) {
        line = g->lineStyle() != QCPGraph::lsNone;
        sc = g->scatterStyle();
    } else if (auto* k = qobject_cast<QCPCurve*>(p)) {
        line = k->lineStyle() != QCPCurve::lsNone;
        sc = k->scatterStyle();
    }
    // A line counts as drawn when both the line style and the pen allow it, as either one alone
    // can suppress it. A red pen of width 3 gives "line #ff0000/3", the form used in the expected
    // styles.
    QString s = line && p->pen().style() != Qt::NoPen
                    ? QStringLiteral("line %1/%2").arg(p->pen().color().name()).arg(p->pen().widthF())
                    : QStringLiteral("no line");
    if (sc.shape() == QCPScatterStyle::ssCircle) {
        s += QStringLiteral(", circle %1").arg(sc.pen().color().name());
        // A brush keeps a colour even when its style is NoBrush, so the style is tested first;
        // otherwise an unfilled circle would be reported with a fill.
        s += sc.brush().style() == Qt::NoBrush ? QStringLiteral(" unfilled")
                                               : QStringLiteral(" fill %1").arg(sc.brush().color().name());
    } else if (sc.shape() != QCPScatterStyle::ssNone) {
        s += QStringLiteral(", other marker");
    }
    return s;
}

// Reads points through the curve's own size() and x(), not through the plottable, so it also works
// on a curve that clear_plot has taken off the canvas.
std::vector<double> xs_of(const GraphCurve& c) {
    std::vector<double> v;
    for (int i = 0; i < c.size(); ++i) v.push_back(c.x(i));
    return v;
}
std::vector<double> ys_of(const GraphCurve& c) {
    std::vector<double> v;
    for (int i = 0; i < c.size(); ++i) v.push_back(c.y(i));
    return v;
}

// A QStringList cannot hold an absent entry, so "-" stands for one in the tables. Here it becomes
// nullopt, which addnew_plot takes as "no type given".
std::optional<QString> kind(const QString& k) {
    if (k == QLatin1String("-")) return std::nullopt;
    return k;
}

}  // namespace

class TestGraph : public QObject {
    Q_OBJECT
private slots:
    void constructor_data();
    void constructor();
    void curve_styles_data();
    void curve_styles();
    void newest_curve_rule_data();
    void newest_curve_rule();
    void bad_indexes();
    void clear_plot_keeps_curves_addressable();
    void set_titles_keeps_style();
    void data_paths_keep_order_data();
    void data_paths_keep_order();
    void nan_is_a_gap_data();
    void nan_is_a_gap();
    void redraws_are_coalesced_and_axes_follow_data();
    void panel_dies_before_its_placed_box();
    void tick_labels_keep_apart_data();
    void tick_labels_keep_apart();
    void long_titles_wrap_data();
    void long_titles_wrap();
};

void TestGraph::constructor_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("num");
    QTest::addColumn<QString>("orientation");
    QTest::addColumn<bool>("side_by_side");
    // The count -1 selects the constructor without arguments. The title and count in this row are
    // then replaced in constructor() by the expected defaults, "Graph plots" and 2.
    QTest::newRow("defaults") << QString() << -1 << QString() << true;
    QTest::newRow("I-V, 2") << "I-V characteristics" << 2 << "horizontal" << true;
    QTest::newRow("one plot") << "Output characteristics" << 1 << "horizontal" << true;
    QTest::newRow("no plot") << "empty" << 0 << "horizontal" << true;
    QTest::newRow("vertical") << "stacked" << 3 << "vertical" << false;
    // The orientation word is matched exactly: a capital H already gives the top-to-bottom layout.
    QTest::newRow("not exactly horizontal") << "stacked" << 2 << "Horizontal" << false;
}

void TestGraph::constructor() {
    QFETCH(QString, title);
    QFETCH(int, num);
    QFETCH(QString, orientation);
    QFETCH(bool, side_by_side);
    std::unique_ptr<CreateGraphBox> box;
    if (num < 0) {
        box = std::make_unique<CreateGraphBox>();
        title = "Graph plots";
        num = 2;
    } else {
        box = std::make_unique<CreateGraphBox>(title, num, orientation);
    }
    QCOMPARE(box->groupbox->title(), title);
    // QCOMPARE needs both sides to have the same type, hence the cast of the box layout to its
    // base class.
    QCOMPARE(box->groupbox->layout(), static_cast<QLayout*>(box->hbox_plot));
    QCOMPARE(box->hbox_plot->direction(), side_by_side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    QCOMPARE(box->num_graph, num);
    // The sizes of the parallel lists are checked before the loop, because a failed QCOMPARE
    // leaves the test and so protects the indexing by i below.
    QCOMPARE(int(box->canvas.size()), num);
    QCOMPARE(int(box->plot.size()), num);
    QCOMPARE(int(box->subplot_container.size()), num);
    QCOMPARE(box->hbox_plot->count(), num);
    for (int i = 0; i < num; ++i) {
        QCustomPlot* c = box->canvas[i];
        QCOMPARE(box->hbox_plot->itemAt(i)->widget(), static_cast<QWidget*>(c));
        QCOMPARE(c->axisRectCount(), 1);
        QCOMPARE(box->plot[i], c->axisRect(0));
        QVERIFY(box->subplot_container[i].empty());
        // Rendering into a pixmap works without showing the window. The pixel next to the corner
        // lies in the outer margin, so it gives the canvas background.
        QCOMPARE(c->toPixmap(200, 150).toImage().pixelColor(1, 1), QColor(230, 230, 230));
        QCOMPARE(box->title[i]->text(), QStringLiteral("Graph%1").arg(i));
        QVERIFY(box->title[i]->font().bold());
        QCOMPARE(box->title[i]->textColor(), QColor(0, 0, 0));
        QCOMPARE(box->plot[i]->axis(QCPAxis::atLeft)->label(), QStringLiteral("Y-Axis%1(Unit)").arg(i));
        QCOMPARE(box->plot[i]->axis(QCPAxis::atBottom)->label(), QStringLiteral("X-Axis%1(Unit)").arg(i));
        // All four axes are drawn in black, but labels are expected just on the left and the
        // bottom; the two checks after this loop hold the other two empty.
        for (auto side : {QCPAxis::atLeft, QCPAxis::atRight, QCPAxis::atBottom, QCPAxis::atTop}) {
            QCPAxis* a = box->plot[i]->axis(side);
            QVERIFY(a->visible());
            QCOMPARE(a->labelColor(), QColor(0, 0, 0));
            QCOMPARE(a->tickLabelColor(), QColor(0, 0, 0));
        }
        QVERIFY(box->plot[i]->axis(QCPAxis::atRight)->label().isEmpty());
        QVERIFY(box->plot[i]->axis(QCPAxis::atTop)->label().isEmpty());
    }
}

void TestGraph::curve_styles_data() {
    QTest::addColumn<QStringList>("kinds");  // "-": no type given
    QTest::addColumn<QStringList>("styles");
    // These are strings in the format of drawn_style: colour, then width. In the rows below, red
    // of width 3 marks a default curve while it is the newest; blue or black of width 1 is what it
    // gets when another curve follows.
    const QString red3 = "line #ff0000/3", blue1 = "line #0000ff/1", black1 = "line #000000/1";
    QTest::newRow("first curve") << QStringList{"-"} << QStringList{red3};
    // Adding a curve restyles the one before it. The second add turns curve 0 blue, the third
    // turns curve 1 blue, and curve 2 stays red because nothing follows it.
    QTest::newRow("three default curves") << QStringList{"-", "-", "-"} << QStringList{blue1, blue1, red3};
    QTest::newRow("unknown type is default") << QStringList{"-", "dots"} << QStringList{blue1, red3};
    // The newest symbol curve is blue with open circles; when a second one is added, the first
    // turns black and its circles are filled.
    QTest::newRow("symbol after symbol")
        << QStringList{"symbol", "symbol"}
        << QStringList{black1 + ", circle #ff0000 fill #0a8203", blue1 + ", circle #ff0000 unfilled"};
    // A symbol_only curve starts with markers and no line. Once it is followed by another, it
    // looks just like a symbol curve in the same position.
    QTest::newRow("symbol_only gains a line")
        << QStringList{"symbol_only", "symbol_only"}
        << QStringList{black1 + ", circle #ff0000 fill #0a8203", "no line, circle #ff0000 unfilled"};
    // The kind of the curve being added decides how the older one is restyled. A default curve
    // sets the blue pen and leaves the open circles alone.
    QTest::newRow("restyle follows the new kind")
        << QStringList{"symbol", "-"} << QStringList{blue1 + ", circle #ff0000 unfilled", red3};
    // Curve 0 turned blue when curve 1 arrived and is left so by the third add. Curve 1 turns
    // black for the symbol curve but gains no markers, as it had none.
    QTest::newRow("only the previous newest is restyled")
        << QStringList{"-", "-", "symbol"} << QStringList{blue1, black1, blue1 + ", circle #ff0000 unfilled"};
}

void TestGraph::curve_styles() {
    QFETCH(QStringList, kinds);
    QFETCH(QStringList, styles);
    CreateGraphBox box;
    for (const QString& k : kinds) box.addnew_plot(0, kind(k));
    // graph_type holds the type given in the last call, so it goes back to nullopt when the last
    // curve was added without one.
    QCOMPARE(box.graph_type, kind(kinds.last()));
    QCOMPARE(int(box.subplot_container[0].size()), kinds.size());
    QVERIFY(box.subplot_container[1].empty());
    QCOMPARE(box.canvas[0]->plottableCount(), kinds.size());
    for (int i = 0; i < kinds.size(); ++i) {
        QCOMPARE(drawn_style(*box.subplot_container[0][i]), styles[i]);
        QCOMPARE(box.subplot_container[0][i]->size(), 0);
    }
}

void TestGraph::newest_curve_rule_data() {
    QTest::addColumn<int>("graph_num");
    QTest::addColumn<int>("curve");  // -1: out of range
    // graph_num counts back from the newest curve, with 9999 as a second way to name the newest.
    // With two curves, 0 gives index 1, 1 gives index 0, and 2 is past the oldest.
    QTest::newRow("9999 is the newest") << 9999 << 1;
    QTest::newRow("0 is the newest") << 0 << 1;
    QTest::newRow("1 is the one before") << 1 << 0;
    QTest::newRow("2 is beyond") << 2 << -1;
    QTest::newRow("negative") << -1 << -1;
    // The value next to 9999 has no special meaning and is out of range like any other large
    // number.
    QTest::newRow("9998") << 9998 << -1;
}

void TestGraph::newest_curve_rule() {
    QFETCH(int, graph_num);
    QFETCH(int, curve);
    CreateGraphBox box;
    box.addnew_plot(0);
    box.addnew_plot(0);
    const std::vector<double> x{1, 2}, y{3, 4};
    for (int mode = 0; mode < 2; ++mode) {  // whole series, then one appended point
        auto call = [&] {
            if (mode == 0)
                box.update_plot(0, x, y, graph_num);
            else
                box.append_point(0, 5, 6, graph_num);
        };
        if (curve < 0) {
            // A refused call has to leave both curves empty. The append of the second pass is
            // checked on the same panel, so data written by a failed first pass would show up as
            // well.
            QVERIFY_EXCEPTION_THROWN(call(), std::out_of_range);
            QCOMPARE(box.subplot_container[0][0]->size(), 0);
            QCOMPARE(box.subplot_container[0][1]->size(), 0);
        } else {
            call();
            // Both passes use one panel: the whole series leaves two points, and the appended
            // point then makes three.
            QCOMPARE(box.subplot_container[0][curve]->size(), mode == 0 ? 2 : 3);
            QCOMPARE(box.subplot_container[0][1 - curve]->size(), 0);
        }
    }
    // The default argument is the newest curve too.
    box.update_plot(0, std::vector<double>{7}, std::vector<double>{8});
    QCOMPARE(xs_of(*box.subplot_container[0][1]), std::vector<double>{7});
}

void TestGraph::bad_indexes() {
    CreateGraphBox box("g", 2);
    const std::vector<double> one{1};
    // Right after construction and after reset_plot a plot has no curve.
    QVERIFY_EXCEPTION_THROWN(box.update_plot(0, one, one), std::out_of_range);
    // Plot 1 exists here, so this is the missing curve being reported and not a bad plot index.
    QVERIFY_EXCEPTION_THROWN(box.append_point(1, 1, 1), std::out_of_range);
    box.addnew_plot(0);
    box.update_plot(0, one, one);
    // reset_plot empties the curve list as well as the canvas, unlike clear_plot, which keeps the
    // curves. A new addnew_plot is therefore needed before data is accepted again.
    box.reset_plot();
    QVERIFY(box.subplot_container[0].empty());
    QCOMPARE(box.canvas[0]->plottableCount(), 0);
    QVERIFY_EXCEPTION_THROWN(box.update_plot(0, one, one), std::out_of_range);
    box.addnew_plot(0);
    box.update_plot(0, one, one);

    // With two plots the valid indexes are 0 and 1, so these are the nearest values outside on
    // either side.
    for (int bad : {-1, 2}) {
        QVERIFY_EXCEPTION_THROWN(box.set_titles(bad, "t", "x", "y"), std::out_of_range);
        QVERIFY_EXCEPTION_THROWN(box.addnew_plot(bad, QStringLiteral("symbol")), std::out_of_range);
        QCOMPARE(box.graph_type, std::optional<QString>("symbol"));  // stored before the check
        QVERIFY_EXCEPTION_THROWN(box.update_plot(bad, one, one), std::out_of_range);
        QVERIFY_EXCEPTION_THROWN(box.append_point(bad, 1, 1), std::out_of_range);
        QVERIFY_EXCEPTION_THROWN(box.clear_plot(bad), std::out_of_range);
    }
    // Lists of unequal length on a valid curve give invalid_argument, which callers can tell apart
    // from the out_of_range of a bad index.
    QVERIFY_EXCEPTION_THROWN(box.update_plot(0, std::vector<double>{1, 2}, one), std::invalid_argument);
    // After all the refused calls, plot 0 still has one curve with one point in the style of a
    // newest curve. A rejected addnew_plot must not have restyled it.
    QCOMPARE(int(box.subplot_container[0].size()), 1);
    QCOMPARE(box.subplot_container[0][0]->size(), 1);
    QCOMPARE(drawn_style(*box.subplot_container[0][0]), QStringLiteral("line #ff0000/3"));
}

void TestGraph::clear_plot_keeps_curves_addressable() {
    CreateGraphBox box;
    box.set_titles(0, "T", "X", "Y");
    box.addnew_plot(0);
    box.addnew_plot(0);
    box.addnew_plot(1);
    // clear_plot removes the drawn items of one plot and leaves its curve objects, its title and
    // its labels, as well as the other plot.
    box.clear_plot(0);
    QCOMPARE(box.canvas[0]->plottableCount(), 0);
    QCOMPARE(box.canvas[1]->plottableCount(), 1);
    QCOMPARE(int(box.subplot_container[0].size()), 2);
    QCOMPARE(box.title[0]->text(), QStringLiteral("T"));
    QCOMPARE(box.plot[0]->axis(QCPAxis::atLeft)->label(), QStringLiteral("Y"));

    // Data still goes to the curves that are no longer drawn.
    box.update_plot(0, std::vector<double>{3, 2, 1}, std::vector<double>{1, 2, 3});
    // Index 1 counts back from the newest of two curves, so the point goes to the curve at
    // position 0.
    box.append_point(0, 9, 9, 1);
    QCOMPARE(xs_of(*box.subplot_container[0][1]), (std::vector<double>{3, 2, 1}));
    QCOMPARE(xs_of(*box.subplot_container[0][0]), std::vector<double>{9});
    QVERIFY(!box.subplot_container[0][1]->shown());

    // A new curve is drawn; the hidden one before it is restyled, not shown again.
    box.addnew_plot(0);
    QCOMPARE(box.canvas[0]->plottableCount(), 1);
    QCOMPARE(int(box.subplot_container[0].size()), 3);
    const GraphCurve& prev = *box.subplot_container[0][1];
    QVERIFY(!prev.shown());
    // The pen is read from the curve itself because drawn_style would return just "hidden" for a
    // curve without a plottable.
    QCOMPARE(prev.pen().color(), QColor(0, 0, 255));
    QCOMPARE(prev.pen().widthF(), 1.0);
    box.flush();  // hidden curves take no part in the axis ranges
    // The hidden curves hold x values from 1 to 9 and the drawn one is empty, so fitting the
    // hidden data would move this bound away from 0.
    QCOMPARE(box.plot[0]->axis(QCPAxis::atBottom)->range().lower, 0.0);
}

void TestGraph::set_titles_keeps_style() {
    CreateGraphBox box;
    box.set_titles(0, "I-V curves (Linear)", "Vds (V)", "Ids (A)");
    QCPTextElement* t = box.title[0];
    QCOMPARE(t->text(), QStringLiteral("I-V curves (Linear)"));
    QVERIFY(t->font().bold());
    QCOMPARE(t->textColor(), QColor(0, 0, 0));
    QCOMPARE(box.plot[0]->axis(QCPAxis::atLeft)->label(), QStringLiteral("Ids (A)"));
    QCOMPARE(box.plot[0]->axis(QCPAxis::atBottom)->label(), QStringLiteral("Vds (V)"));
    // Setting the titles of plot 0 leaves the default title of plot 1 in place.
    QCOMPARE(box.title[1]->text(), QStringLiteral("Graph1"));
    // The title is still the element laid out above the plot.
    QCOMPARE(box.canvas[0]->plotLayout()->element(0, 0), static_cast<QCPLayoutElement*>(t));
}

void TestGraph::data_paths_keep_order_data() {
    QTest::addColumn<int>("path");  // 0 whole series each row, 1 append_point, 2 one replace
    QTest::addColumn<std::vector<double>>("x");
    QTest::addColumn<bool>("sorted");
    // The series "up" repeats x = 1, so equal neighbours still count as sorted. "dbl" turns back
    // after 2, and a NaN cannot be ordered against its neighbours; both must be reported as
    // unsorted.
    const std::vector<double> up{0, 0.5, 1, 1, 2}, dbl{0, 1, 2, 1, 0, -1, 0}, nan_x{0, 1, NaN, 2};
    for (int path = 0; path < 3; ++path) {
        const char* p = path == 0 ? "whole series" : path == 1 ? "append" : "replace";
        QTest::addRow("%s, x grows", p) << path << up << true;
        QTest::addRow("%s, x goes back", p) << path << dbl << false;
        QTest::addRow("%s, NaN x", p) << path << nan_x << false;
    }
}

void TestGraph::data_paths_keep_order() {
    QFETCH(int, path);
    QFETCH(std::vector<double>, x);
    QFETCH(bool, sorted);
    std::vector<double> y;
    // y is the point's position times ten, so it records the order of arrival. If the curve sorted
    // its points by x, the y values would come out in another order.
    for (size_t i = 0; i < x.size(); ++i) y.push_back(double(i) * 10);
    CreateGraphBox box;
    box.addnew_plot(0);
    if (path == 2) {
        box.update_plot(0, x, y);
    } else {
        // Step n passes the first n points as a whole series, or just point n - 1 when appending.
        // The series grows by one point per call, so "dbl" is still sorted for three steps and
        // becomes unsorted at the fourth.
        for (size_t n = 1; n <= x.size(); ++n) {
            if (path == 1)
                box.append_point(0, x[n - 1], y[n - 1]);
            else
                box.update_plot(0, std::vector<double>(x.begin(), x.begin() + n),
                                std::vector<double>(y.begin(), y.begin() + n));
        }
    }
    const GraphCurve& c = *box.subplot_container[0][0];
    QCOMPARE(ys_of(c), y);
    const auto got = xs_of(c);
    QCOMPARE(got.size(), x.size());
    // NaN == NaN is false, so a pair of NaN values is accepted explicitly.
    for (size_t i = 0; i < x.size(); ++i) QVERIFY(got[i] == x[i] || (std::isnan(got[i]) && std::isnan(x[i])));
    QCOMPARE(c.sorted_by_x(), sorted);
    // However the curve had to change on the way, exactly one drawn item may be left; a second one
    // would mean the old item stayed on the canvas.
    QCOMPARE(box.canvas[0]->plottableCount(), 1);
    QCOMPARE(drawn_style(c), QStringLiteral("line #ff0000/3"));  // style survives the move

    // A series that is not the held one plus new points replaces it.
    box.update_plot(0, std::vector<double>{5, 4}, std::vector<double>{1, 2});
    QCOMPARE(xs_of(c), (std::vector<double>{5, 4}));
    // This series is longer than the held {5, 4} and starts with the same x, but differs at the
    // second point. Adding just the extra point would leave {5, 4, 1}, so the held points have to
    // be compared, not just counted.
    box.update_plot(0, std::vector<double>{5, 7, 1}, std::vector<double>{1, 3, 3});
    QCOMPARE(xs_of(c), (std::vector<double>{5, 7, 1}));
    QCOMPARE(ys_of(c), (std::vector<double>{1, 3, 3}));
    // An empty series is valid input and empties the curve.
    box.update_plot(0, std::vector<double>{}, std::vector<double>{});
    QCOMPARE(c.size(), 0);
}

void TestGraph::nan_is_a_gap_data() {
    QTest::addColumn<std::vector<double>>("x");
    QTest::addColumn<std::vector<double>>("y");
    // Points 1 and 3 are joined only through the NaN point: no line may cross x = 2.
    QTest::newRow("x grows") << std::vector<double>{0, 1, 2, 3, 4} << std::vector<double>{0, 0, NaN, 0, 0};
    // The rows cover sorted and unsorted series, with the NaN in y or in x, and in all of them the
    // gap lies around x = 2.
    QTest::newRow("x goes back") << std::vector<double>{4, 3, 2, 1, 0} << std::vector<double>{0, 0, NaN, 0, 0};
    QTest::newRow("NaN x") << std::vector<double>{0, 1, NaN, 3, 4} << std::vector<double>{0, 0, 0, 0, 0};
}

void TestGraph::nan_is_a_gap() {
    QFETCH(std::vector<double>, x);
    QFETCH(std::vector<double>, y);
    CreateGraphBox box("g", 1);
    QCustomPlot* c = box.canvas[0];
    // The canvas gets the size of the pixmap made below, so that the pixel positions from
    // coordToPixel apply to the image.
    c->resize(400, 300);
    box.addnew_plot(0);
    box.update_plot(0, x, y);
    box.flush();
    const QImage img = c->toPixmap(400, 300).toImage();
    QCPAxis* ax = box.plot[0]->axis(QCPAxis::atBottom);
    QCPAxis* ay = box.plot[0]->axis(QCPAxis::atLeft);
    // Searches three pixels across and five down, which allows for rounding of the line position.
    // The colour limits accept red that antialiasing has blended a little.
    auto red_near = [&](double px, double py) {
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -2; dy <= 2; ++dy) {
                const QColor col = img.pixelColor(int(px) + dx, int(py) + dy);
                if (col.red() > 200 && col.green() < 80 && col.blue() < 80) return true;
            }
        return false;
    };
    // All finite y values are 0, so the whole line lies on one pixel row.
    const double row = ay->coordToPixel(0);
    // These two points lie inside the segments 0 to 1 and 3 to 4. They prove that the line is
    // drawn at all; without them the gap check would also pass on an empty image.
    QVERIFY(red_near(ax->coordToPixel(0.5), row));
    QVERIFY(red_near(ax->coordToPixel(3.5), row));
    QVERIFY(!red_near(ax->coordToPixel(2), row));
}

void TestGraph::redraws_are_coalesced_and_axes_follow_data() {
    CreateGraphBox box;
    // The spies are attached before the first change, so that replots caused by addnew_plot are
    // counted too.
    QSignalSpy replots0(box.canvas[0], &QCustomPlot::afterReplot);
    QSignalSpy replots1(box.canvas[1], &QCustomPlot::afterReplot);
    box.addnew_plot(0);
    std::vector<double> x, y;
    // The loop does not return to the event loop, so 500 updates are pending together and must end
    // in one replot.
    for (int i = 0; i < 500; ++i) {
        x.push_back(i);
        y.push_back(i == 250 ? std::numeric_limits<double>::infinity() : -2.0 * i);
        box.update_plot(0, x, y);
    }
    QCOMPARE(replots0.count(), 0);  // nothing drawn inside the row handling
    // This runs the event loop until the first replot arrives. The wait after it gives a surplus
    // one time to show up.
    QTRY_COMPARE_WITH_TIMEOUT(replots0.count(), 1, 2000);
    QTest::qWait(3 * CreateGraphBox::REFRESH_MS);
    QCOMPARE(replots0.count(), 1);
    QCOMPARE(replots1.count(), 0);  // an untouched plot is not redrawn

    // The axes cover the finite data; the infinite point takes no room.
    const QCPRange rx = box.plot[0]->axis(QCPAxis::atBottom)->range();
    const QCPRange ry = box.plot[0]->axis(QCPAxis::atLeft)->range();
    // The x data runs from 0 to 499 and the finite y data from 0 down to -998. The outer limits
    // leave room for a small margin but fail when an axis is fitted far too wide.
    QVERIFY(rx.lower <= 0 && rx.upper >= 499 && rx.upper < 520);
    QVERIFY(ry.lower <= -998 && ry.lower > -1040 && ry.upper >= 0 && ry.upper < 40);
    // The top and right axes follow.
    QCOMPARE(box.plot[0]->axis(QCPAxis::atTop)->range(), rx);
    QCOMPARE(box.plot[0]->axis(QCPAxis::atRight)->range(), ry);

    // flush draws pending changes at once, and nothing when there are none.
    box.append_point(0, 1000, 5);
    box.flush();
    // The event loop has not run since the append, so the second replot must have been made inside
    // flush itself.
    QCOMPARE(replots0.count(), 2);
    QVERIFY(box.plot[0]->axis(QCPAxis::atBottom)->range().upper >= 1000);
    // Nothing has changed since the last flush. The wait afterwards also shows that the redraw
    // scheduled by the append does not still fire once flush has done its work.
    box.flush();
    QTest::qWait(2 * CreateGraphBox::REFRESH_MS);
    QCOMPARE(replots0.count(), 2);
}

void TestGraph::panel_dies_before_its_placed_box() {
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto box = std::make_unique<CreateGraphBox>();
    // Adding the group box to the layout makes the page its parent, and thereby its owner in place
    // of the panel.
    layout->addWidget(box->groupbox);
    // QPointer becomes null when its object is deleted, so it can tell later whether the box
    // survived the panel.
    QPointer<QGroupBox> g = box->groupbox;
    box->addnew_plot(0);
    box->append_point(0, 1, 1);  // a redraw is pending
    // The event loop has not run since the append, so the panel is destroyed with its redraw still
    // outstanding.
    box.reset();
    QTest::qWait(3 * CreateGraphBox::REFRESH_MS);  // the pending redraw must not call into the dead panel
    QVERIFY(!g.isNull());                         // the page still owns the box
    CreateGraphBox loose;                          // an unplaced box is the panel's own
}

void TestGraph::tick_labels_keep_apart_data() {
    // Widths in pixels, heights in lines of the plot's text (under Wine a line is
    // three times as tall as here, its characters no wider).
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("shrunk");
    QTest::addColumn<QVector<double>>("box");  // x0, x1, y0, y1
    QTest::addColumn<int>("fewest");           // ticks on each labelled axis once shrunk
    QTest::newRow("2 s run, currents 1e-5 to 1e-4 A") << QSize(600, 24) << QSize(330, 14)
                                                      << QVector<double>{0, 2, 1e-5, 1.04e-4} << 2;
    QTest::newRow("100000 s, currents near 1e-4 A") << QSize(700, 26) << QSize(300, 14)
                                                    << QVector<double>{0, 100000, 9.8e-5, 1.04e-4} << 2;
    QTest::newRow("sweep, negative currents") << QSize(500, 24) << QSize(240, 14)
                                              << QVector<double>{-5, 5, -1.04e-4, -9.8e-5} << 2;
    // Narrower than the left labels and margins: the bottom axis has no length left.
    QTest::newRow("squeezed below its labels") << QSize(500, 24) << QSize(60, 14)
                                               << QVector<double>{0, 100000, -1.04e-4, -9.8e-5} << 1;
}

// Neighbouring tick labels keep clear and each labelled axis keeps two ticks or
// more (one where the plot is squeezed too far for two), at the size the data
// arrives and after the plot is made smaller; the
// unlabelled top and right axes tick in line with the bottom and left ones.
void TestGraph::tick_labels_keep_apart() {
    QFETCH(QSize, size);
    QFETCH(QSize, shrunk);
    QFETCH(QVector<double>, box);
    QFETCH(int, fewest);
    const int line = QFontMetrics(QApplication::font()).height();
    size.setHeight(size.height() * line);
    shrunk.setHeight(shrunk.height() * line);
    CreateGraphBox panel(QStringLiteral("Graph plots"), 1);
    panel.set_titles(0, QStringLiteral("I-t curve (Linear)"), QStringLiteral("Time (s)"), QStringLiteral("Ids (A)"));
    // Below what its layout asks for too, as a window on a small screen squeezes it.
    panel.groupbox->setMinimumSize(1, 1);
    panel.groupbox->resize(size);
    panel.groupbox->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.groupbox));
    panel.addnew_plot(0);
    std::vector<double> x, y;
    for (int i = 0; i <= 20; ++i) {
        x.push_back(box[0] + i * (box[1] - box[0]) / 20);
        y.push_back(box[2] + i * (box[3] - box[2]) / 20);
    }
    panel.update_plot(0, x, y);
    panel.flush();

    for (const QSize& now : {size, shrunk}) {
        if (now != panel.groupbox->size()) {
            panel.groupbox->resize(now);
            QTest::qWait(20);  // the plot lays itself out anew on its resize, no new data
        }
        for (auto [labelled, twin] :
             {std::pair{QCPAxis::atBottom, QCPAxis::atTop}, std::pair{QCPAxis::atLeft, QCPAxis::atRight}}) {
            const QCPAxis& axis = *panel.plot[0]->axis(labelled);
            const QString where = QStringLiteral("%1x%2 %3: %4")
                                      .arg(now.width())
                                      .arg(now.height())
                                      .arg(labelled == QCPAxis::atBottom ? "bottom" : "left", tickcheck::shown(axis));
            QVERIFY2(axis.tickVector().size() >= (now == shrunk ? fewest : 2), qPrintable(where));
            const QString bad = tickcheck::overlaps(axis);
            QVERIFY2(bad.isEmpty(), qPrintable(where + " -- " + bad));
            QCOMPARE(panel.plot[0]->axis(twin)->tickVector(), axis.tickVector());
        }
    }
}

void TestGraph::long_titles_wrap_data() {
    QTest::addColumn<double>("width");  // of the plot, in widths of its title on one line
    QTest::addColumn<int>("lines");
    QTest::newRow("room for one line") << 1.5 << 1;
    QTest::newRow("narrower than the title") << 0.75 << 2;
}

// A title longer than its plot is wide wraps onto a second line instead of
// holding the plot wider; the plot's layout settles with the axes below it, and
// the title's text stays the one given.
void TestGraph::long_titles_wrap() {
    QFETCH(double, width);
    QFETCH(int, lines);
    const QString text = QStringLiteral("Conductance vs pulse # (Semi-Log)");
    CreateGraphBox panel(QStringLiteral("Graph plots"), 1);
    panel.set_titles(0, text, QStringLiteral("Pulse #"), QStringLiteral("Conductance (S)"));
    QCPTextElement* title = panel.title[0];
    const QWidget* canvas = panel.canvas[0];
    const QFontMetrics fm(title->font());
    const int one_line = fm.boundingRect(0, 0, 0, 0, Qt::TextDontClip, text).width();
    // It opens wide enough for the title on one line, and can be made narrower.
    QVERIFY(canvas->sizeHint().width() >= one_line);
    QVERIFY2(canvas->minimumSizeHint().width() < one_line, qPrintable(QString::number(canvas->minimumSizeHint().width())));

    panel.groupbox->setMinimumSize(1, 1);
    panel.groupbox->resize(2 * one_line, 20 * fm.height());
    panel.groupbox->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.groupbox));
    panel.addnew_plot(0);
    panel.update_plot(0, std::vector<double>{1, 2, 3}, std::vector<double>{1e-6, 2e-6, 3e-6});
    panel.flush();
    // One resize, which lays the plot out once: it must settle within it.
    const int around = panel.groupbox->width() - canvas->width();
    panel.groupbox->resize(static_cast<int>(width * one_line) + around, 20 * fm.height());

    QCOMPARE(title->text(), text);
    const QString shape = lines == 1 ? QStringLiteral("A") : QStringLiteral("A\nA");
    QCOMPARE(title->rect().height(), fm.boundingRect(0, 0, 0, 0, Qt::TextDontClip, shape).height());
    QVERIFY(panel.plot[0]->outerRect().top() >= title->outerRect().bottom());
    // Settled: another layout of the same plot moves nothing.
    const QRect title_at = title->outerRect(), axes_at = panel.plot[0]->rect();
    panel.canvas[0]->replot(QCustomPlot::rpImmediateRefresh);
    QCOMPARE(title->outerRect(), title_at);
    QCOMPARE(panel.plot[0]->rect(), axes_at);
}

// Supplies main() with a QApplication, which widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestGraph)
#include "test_graph.moc"
