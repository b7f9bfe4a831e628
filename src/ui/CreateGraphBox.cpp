#include "ui/CreateGraphBox.h"

#include "text/text.h"
#include "ui/literal_text.h"

#include <QBoxLayout>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHash>
#include <QStringList>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace ui {

namespace {

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kBlack(0, 0, 0);
const QColor kMarkerFill(10, 130, 3);
const QColor kBackground(230, 230, 230);
constexpr double kMarkerSize = 6;  // the plotting layer's default scatter size
// The narrowest a plot gets leaves its left axis room for tick labels of
// `kLeftLabelDigits` digits beside its label, and its bottom axis `kAxisDigits`
// digits: two or three short labels. So down to the window's minimum an axis keeps
// two labelled ticks whatever its data. (The margins are not known before the
// plot's first layout: the minimum counts them from the fonts and paddings.)
constexpr int kLeftLabelDigits = 10;
constexpr int kAxisDigits = 10;

// The narrowest outer width of a plot cell whose axes are those of `rect` (above).
int narrowest_plot(const QCPAxisRect& rect) {
    const QCPAxis* left = rect.axis(QCPAxis::atLeft);
    const QCPAxis* right = rect.axis(QCPAxis::atRight);
    const QCPAxis* bottom = rect.axis(QCPAxis::atBottom);
    const int digit = QFontMetrics(bottom->tickLabelFont()).horizontalAdvance(QLatin1Char('0'));
    const int left_digit = QFontMetrics(left->tickLabelFont()).horizontalAdvance(QLatin1Char('0'));
    const int left_margin = left->offset() + left->tickLengthOut() + left->tickLabelPadding() +
                            kLeftLabelDigits * left_digit + left->labelPadding() +
                            QFontMetrics(left->labelFont()).height() + left->padding();
    const int right_margin = right->offset() + right->tickLengthOut() + right->padding();
    return left_margin + kAxisDigits * digit + right_margin;
}

QString num(long long v) { return QString::fromStdString(text::integer_text(v)); }

// Bitwise, so NaN equals NaN and a changed sign of zero counts as a change.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Equal neighbours pass, so 1, 1, 2 counts as sorted and 1, 2, 1 does not. NaN needs its own test
// because every < comparison with it is false and would let it through.
bool sorted_keys(const double* x, int n) {
    for (int i = 0; i < n; ++i) {
        if (std::isnan(x[i]) || (i > 0 && x[i] < x[i - 1])) return false;
    }
    return true;
}

// ------------------------------------------------------------- tick fitting

// The size of a tick label as the plotting layer draws it: with "b" in the axis'
// number format an exponent is drawn as a base "m·10" followed by the power in a
// font of three quarters the size, and the base font is nudged by 0.05 pt.
QSize drawn_label_size(const QCPAxis& axis, const QLocale& locale, const QString& text) {
    const QFont font = axis.tickLabelFont();
    QFont base_font = font;
    if (base_font.pointSizeF() > 0) base_font.setPointSizeF(base_font.pointSizeF() + 0.05);
    const QString format = axis.numberFormat();
    int e = -1, last = -1;
    if (format.contains(QLatin1Char('b'))) {
        e = text.indexOf(locale.exponential());
        if (e > 0 && text.at(e - 1).isDigit()) {
            last = e;
            while (last + 1 < text.size() && (text.at(last + 1) == QLatin1Char('+') ||
                                              text.at(last + 1) == QLatin1Char('-') || text.at(last + 1).isDigit()))
                ++last;
        }
    }
    const QFontMetrics base_metrics(base_font);
    if (e <= 0 || last <= e)
        return base_metrics.boundingRect(0, 0, 0, 0, Qt::TextDontClip | Qt::AlignHCenter, text).size();

    QString base = text.left(e);
    if (axis.scaleType() == QCPAxis::stLogarithmic && base == QLatin1String("1"))
        base = QStringLiteral("10");
    else
        base += QString(format.contains(QLatin1Char('c')) ? QChar(215) : QChar(183)) + QStringLiteral("10");
    QString power = text.mid(e + 1, last - e);
    while (power.length() > 2 && power.at(1) == QLatin1Char('0')) power.remove(1, 1);
    if (!power.isEmpty() && power.at(0) == QLatin1Char('+')) power.remove(0, 1);
    const QString suffix = text.mid(last + 1);
    QFont power_font = font;
    if (power_font.pointSize() > 0)
        power_font.setPointSize(int(power_font.pointSize() * 0.75));
    else
        power_font.setPixelSize(int(power_font.pixelSize() * 0.75));
    QSize size = base_metrics.boundingRect(0, 0, 0, 0, Qt::TextDontClip, base).size();
    size.rwidth() += QFontMetrics(power_font).boundingRect(0, 0, 0, 0, Qt::TextDontClip, power).width() + 2;
    if (!suffix.isEmpty()) size.rwidth() += base_metrics.boundingRect(0, 0, 0, 0, Qt::TextDontClip, suffix).width();
    return size;
}

// Spaces the ticks of the axis whose labels it measures so that neighbouring
// labels keep at least one character of room at the axis' current length in
// pixels: it starts from the library's own step (about five ticks) and takes the
// next larger readable step (1, 2, 2.5, 5 x 10^n) until the labels fit. Two ticks
// or more are kept while two labels fit at all; an axis too short for two (down
// to one with no length left) shows one. The unlabelled opposite axis shares the
// ticker, so its tick marks stay in line with the labelled ones.
class FittedTicker : public QCPAxisTicker {
public:
    explicit FittedTicker(QCPAxis* labelled) : axis_(labelled) {}

    void generate(const QCPRange& range, const QLocale& locale, QChar format_char, int precision,
                  QVector<double>& ticks, QVector<double>* sub_ticks, QVector<QString>* tick_labels) override {
        const int length = axis_length();
        fitted_length_ = length;
        step_ = 0;
        // An axis squeezed to no length at all (a plot on a small screen gives its
        // width to the labels) is fitted too: to the one tick that overlaps nothing.
        if (!axis_ || axis_->scaleType() != QCPAxis::stLinear || !axis_->tickLabels()) {
            QCPAxisTicker::generate(range, locale, format_char, precision, ticks, sub_ticks, tick_labels);
            return;
        }
        const Key key{range.lower, range.upper, length, axis_->tickLabelFont(), axis_->numberFormat(), precision,
                      locale.name()};
        if (key == memo_key_) {
            step_ = memo_step_;
            QCPAxisTicker::generate(range, locale, format_char, precision, ticks, sub_ticks, tick_labels);
            return;
        }
        if (key.font != sizes_font_ || key.format != sizes_format_ || sizes_.size() > 4096) {
            sizes_.clear();
            sizes_font_ = key.font;
            sizes_format_ = key.format;
        }
        const double gap = QFontMetricsF(key.font).horizontalAdvance(QLatin1Char('0'));
        const double first = QCPAxisTicker::getTickStep(range);
        double chosen = first, last = 0;
        for (double step : readable_steps_from(first)) {
            step_ = last = step;
            QCPAxisTicker::generate(range, locale, format_char, precision, ticks, sub_ticks, tick_labels);
            if (ticks.isEmpty()) continue;  // a step wider than the range may still meet a tick further up
            if (ticks.size() == 1) {
                // Not even two labels fit: one tick says more than two on top of each other.
                chosen = step;
                break;
            }
            chosen = step;
            const QVector<QString> labels =
                tick_labels ? *tick_labels : createLabelVector(ticks, locale, format_char, precision);
            if (fits(ticks, labels, range, length, gap, locale)) break;
        }
        step_ = chosen;
        if (chosen != last)
            QCPAxisTicker::generate(range, locale, format_char, precision, ticks, sub_ticks, tick_labels);
        memo_key_ = key;
        memo_step_ = chosen;
    }

    // True when the axis' length is no longer the one the ticks were fitted to
    // (the layout that followed moved the axis' ends).
    bool stale() const { return axis_ && fitted_length_ != axis_length(); }

private:
    struct Key {
        double lower = 0, upper = 0;
        int length = -1;
        QFont font;
        QString format;
        int precision = 0;
        QString locale;
        bool operator==(const Key& o) const {
            return lower == o.lower && upper == o.upper && length == o.length && font == o.font &&
                   format == o.format && precision == o.precision && locale == o.locale;
        }
    };

    // The readable steps (1, 2, 2.5, 5 x 10^n) from `first` up, over four decades.
    std::vector<double> readable_steps_from(double first) const {
        double magnitude = 1;
        getMantissa(first, &magnitude);
        std::vector<double> steps;
        for (int decade = 0; decade < 4; ++decade, magnitude *= 10)
            for (double m : {1.0, 2.0, 2.5, 5.0})
                if (m * magnitude >= first * (1 - 1e-9)) steps.push_back(m * magnitude);
        return steps;
    }

    int axis_length() const {
        if (!axis_ || !axis_->axisRect()) return 0;
        const QRect r = axis_->axisRect()->rect();
        return axis_->orientation() == Qt::Horizontal ? r.width() : r.height();
    }

    QSize label_size(const QLocale& locale, const QString& text) {
        auto it = sizes_.constFind(text);
        if (it != sizes_.constEnd()) return *it;
        const QSize s = drawn_label_size(*axis_, locale, text);
        sizes_.insert(text, s);
        return s;
    }

    bool fits(const QVector<double>& ticks, const QVector<QString>& labels, const QCPRange& range, int length,
              double gap, const QLocale& locale) {
        if (ticks.size() != labels.size() || length <= 0) return false;
        const bool across = axis_->orientation() == Qt::Horizontal;
        const double per_unit = length / range.size();
        double prev_half = 0;
        for (int i = 0; i < ticks.size(); ++i) {
            const QSize s = label_size(locale, labels[i]);
            const double half = (across ? s.width() : s.height()) / 2.0;
            if (i > 0 && std::abs(ticks[i] - ticks[i - 1]) * per_unit < prev_half + half + gap) return false;
            prev_half = half;
        }
        return true;
    }

    double getTickStep(const QCPRange& range) override {
        return step_ > 0 ? step_ : QCPAxisTicker::getTickStep(range);
    }

    QPointer<QCPAxis> axis_;
    double step_ = 0;  // the step the next generation uses; 0: the library's own
    int fitted_length_ = -1;
    Key memo_key_;
    double memo_step_ = 0;
    QHash<QString, QSize> sizes_;
    QFont sizes_font_;
    QString sizes_format_;
};

// A plot title that gives up width instead of forcing its plot wider: where the
// plot is narrower than the title's one line, the title wraps at blanks onto more
// lines, centred. Its minimum width is its widest word; the height it asks for is
// that of its text wrapped to the width it was last laid out at (one line before
// the first layout), so a plot that narrows asks for more height on its next
// layout pass. The text it holds is the text given; where it fits on one line it
// draws exactly as the plain text element does.
class WrappingTitle : public QCPTextElement {
public:
    WrappingTitle(QCustomPlot* canvas, const QString& text, const QFont& font) : QCPTextElement(canvas, text, font) {}

    // True when the width the layout gave it wraps the text to another height than
    // the one it asked for.
    bool stale() const { return asked_height_ >= 0 && text_size(mRect.width()).height() != asked_height_; }

    // The width it takes on one line, margins included.
    int one_line_outer_width() const { return one_line_width(mText) + mMargins.left() + mMargins.right(); }

protected:
    QSize minimumOuterSizeHint() const override {
        const QSize size(widest_word(), text_size(mRect.width()).height());
        asked_height_ = size.height();
        return size + QSize(mMargins.left() + mMargins.right(), mMargins.top() + mMargins.bottom());
    }

    QSize maximumOuterSizeHint() const override {
        QSize size = minimumOuterSizeHint();
        size.setWidth(QWIDGETSIZE_MAX);
        return size;
    }

    void draw(QCPPainter* painter) override {
        painter->setFont(mainFont());
        painter->setPen(QPen(mainTextColor()));
        painter->drawText(mRect, mTextFlags, wrapped(mRect.width()), &mTextBoundingRect);
    }

private:
    // The text broken at blanks into the fewest lines no wider than `width`, filled
    // from the top; a word wider than that has a line of its own. Width 0 or less
    // (not laid out yet): one line.
    QString wrapped(int width) const {
        if (width <= 0 || one_line_width(mText) <= width) return mText;
        QStringList lines;
        for (const QString& word : mText.split(QLatin1Char(' '))) {
            if (!lines.isEmpty()) {
                const QString longer = lines.last() + QLatin1Char(' ') + word;
                if (one_line_width(longer) <= width) {
                    lines.last() = longer;
                    continue;
                }
            }
            lines << word;
        }
        return lines.join(QLatin1Char('\n'));
    }

    int widest_word() const {
        int widest = 0;
        for (const QString& word : mText.split(QLatin1Char(' '))) widest = std::max(widest, one_line_width(word));
        return widest;
    }

    int one_line_width(const QString& text) const {
        return QFontMetrics(mFont).boundingRect(0, 0, 0, 0, Qt::TextDontClip, text).width();
    }

    QSize text_size(int width) const {
        return QFontMetrics(mFont).boundingRect(0, 0, 0, 0, Qt::TextDontClip, wrapped(width)).size();
    }

    mutable int asked_height_ = -1;
};

// A plot whose layout is run again while it moved an axis' ends away from the
// length its ticks were fitted to, or gave its title a width that wraps it to
// another height: the tick labels set the margins, the margins the axis lengths,
// the title's lines the height left to the axes. It settles in a pass or two (the
// left labels' height needs the first, the bottom axis' length the second; a
// title that wraps anew one more).
class FittedCanvas : public QCustomPlot {
public:
    // The plot asks for the room its title takes on one line: it wraps only where
    // the window is made smaller than it opens.
    QSize sizeHint() const override {
        QSize size = QCustomPlot::sizeHint();
        if (const WrappingTitle* t = title()) size.setWidth(std::max(size.width(), t->one_line_outer_width()));
        return size;
    }

protected:
    void updateLayout() override {
        for (int pass = 0; pass < kMaxPasses; ++pass) {
            QCustomPlot::updateLayout();
            if (!stale()) return;
        }
    }

private:
    static constexpr int kMaxPasses = 4;

    const WrappingTitle* title() const {
        for (int i = 0; i < plotLayout()->elementCount(); ++i)
            if (auto* t = dynamic_cast<const WrappingTitle*>(plotLayout()->elementAt(i))) return t;
        return nullptr;
    }

    bool stale() const {
        if (const WrappingTitle* t = title(); t && t->stale()) return true;
        for (QCPAxisRect* rect : axisRects())
            for (QCPAxis* axis : rect->axes())
                if (auto* t = dynamic_cast<FittedTicker*>(axis->ticker().data()); t && t->stale()) return true;
        return false;
    }
};

}  // namespace

// ---------------------------------------------------------------- GraphCurve

GraphCurve::GraphCurve(QCustomPlot* canvas, QCPAxisRect* rect)
    : canvas_(canvas), rect_(rect), gdata_(QSharedPointer<QCPGraphDataContainer>::create()) {}

// One container is set at any time: the constructor creates gdata_, and to_curve() fills cdata_
// before it drops gdata_.
int GraphCurve::size() const { return gdata_ ? gdata_->size() : cdata_->size(); }

double GraphCurve::x(int i) const {
    if (i < 0 || i >= size()) throw std::out_of_range("curve point " + text::integer_text(i) + " out of range");
    return gdata_ ? (gdata_->constBegin() + i)->key : (cdata_->constBegin() + i)->key;
}

double GraphCurve::y(int i) const {
    if (i < 0 || i >= size()) throw std::out_of_range("curve point " + text::integer_text(i) + " out of range");
    return gdata_ ? (gdata_->constBegin() + i)->value : (cdata_->constBegin() + i)->value;
}

// The plottable shares the container instead of copying it, so points added later appear at the
// next replot without another setData().
void GraphCurve::attach() {
    QCPAxis* kx = rect_->axis(QCPAxis::atBottom);
    QCPAxis* ky = rect_->axis(QCPAxis::atLeft);
    if (gdata_) {
        auto* g = new QCPGraph(kx, ky);  // registers itself with the canvas
        g->setData(gdata_);
        g->setAdaptiveSampling(true);
        plottable_ = g;
    } else {
        auto* c = new QCPCurve(kx, ky);
        c->setData(cdata_);
        plottable_ = c;
    }
    apply_style();
}

// Without a plottable the style fields simply keep their values until attach() applies them. Graph
// and curve plottables have separate line-style enums, hence the two casts.
void GraphCurve::apply_style() {
    if (!plottable_) return;
    plottable_->setPen(has_line() ? pen_ : QPen(Qt::NoPen));
    const QCPScatterStyle scatter = markers_
        ? QCPScatterStyle(QCPScatterStyle::ssCircle, marker_pen_, marker_brush_, kMarkerSize)
        : QCPScatterStyle(QCPScatterStyle::ssNone);
    if (auto* g = qobject_cast<QCPGraph*>(plottable_)) {
        g->setLineStyle(has_line() ? QCPGraph::lsLine : QCPGraph::lsNone);
        g->setScatterStyle(scatter);
    } else if (auto* c = qobject_cast<QCPCurve*>(plottable_)) {
        c->setLineStyle(has_line() ? QCPCurve::lsLine : QCPCurve::lsNone);
        c->setScatterStyle(scatter);
    }
}

void GraphCurve::set_pen(const QPen& pen) {
    pen_ = pen;
    apply_style();
}

void GraphCurve::set_marker_brush(const QBrush& brush) {
    marker_brush_ = brush;
    apply_style();
}

// Has to run before the canvas clears its plottables, since that deletes them as well and would
// leave plottable_ dangling.
void GraphCurve::detach() {
    if (!plottable_) return;
    canvas_->removePlottable(plottable_);  // deletes the plottable, not the shared data
    plottable_ = nullptr;
}

// A curve plottable connects points by rising t, not by x, so t is the point's position: x values
// 1, 2, 1 get t 0, 1, 2 and are joined in that order. The move is one way; later sorted data does
// not bring the graph back.
void GraphCurve::to_curve() {
    if (cdata_) return;
    QVector<QCPCurveData> points;
    points.reserve(gdata_->size());
    double t = 0;
    for (auto it = gdata_->constBegin(); it != gdata_->constEnd(); ++it) points.append(QCPCurveData(t++, it->key, it->value));
    cdata_ = QSharedPointer<QCPCurveDataContainer>::create();
    cdata_->set(points, true);
    gdata_.reset();
    // A graph plottable cannot show curve data, so a shown curve gets a new plottable of the other
    // kind. One that was taken off its plot stays off.
    if (plottable_) {
        detach();
        attach();
    }
}

// Bounds are rebuilt from nothing because the old extremes may no longer occur in the new data.
// With n = 0 the curve ends up without bounds, and rescale() skips it.
void GraphCurve::replace(const double* x, const double* y, int n) {
    if (!cdata_ && !sorted_keys(x, n)) to_curve();
    reset_bounds();
    if (gdata_) {
        QVector<QCPGraphData> points(n);
        for (int i = 0; i < n; ++i) points[i] = QCPGraphData(x[i], y[i]);
        // The flag promises sorted keys, so the container does not sort them. sorted_keys() has
        // just confirmed that, or gdata_ would be gone by now.
        gdata_->set(points, true);
    } else {
        QVector<QCPCurveData> points(n);
        for (int i = 0; i < n; ++i) points[i] = QCPCurveData(i, x[i], y[i]);
        cdata_->set(points, true);
    }
    for (int i = 0; i < n; ++i) grow_bounds(x[i], y[i]);
}

void GraphCurve::append(double x, double y) {
    // Comparing with the last key is enough because the earlier ones are already in order. After x
    // = 3, another 3 stays in the graph, while 2 moves the curve to cdata_.
    if (gdata_ && (std::isnan(x) || (!gdata_->isEmpty() && x < (gdata_->constEnd() - 1)->key))) to_curve();
    if (gdata_) {
        gdata_->add(QCPGraphData(x, y));  // at the end: no sorting, no copy
    } else {
        // Continues the numbering of to_curve() and replace(): five points hold t 0 to 4, so the
        // next one gets 5.
        const double t = cdata_->isEmpty() ? 0 : (cdata_->constEnd() - 1)->t + 1;
        cdata_->add(QCPCurveData(t, x, y));
    }
    grow_bounds(x, y);
}

// The caller must ensure that m exceeds neither the stored size nor the length of x and y, as
// nothing here stops the iterator at the end. m = 0 matches.
bool GraphCurve::same_prefix(const double* x, const double* y, int m) const {
    if (gdata_) {
        auto it = gdata_->constBegin();
        for (int i = 0; i < m; ++i, ++it)
            if (!same_bits(it->key, x[i]) || !same_bits(it->value, y[i])) return false;
    } else {
        auto it = cdata_->constBegin();
        for (int i = 0; i < m; ++i, ++it)
            if (!same_bits(it->key, x[i]) || !same_bits(it->value, y[i])) return false;
    }
    return true;
}

// A point counts only if both coordinates are finite: (5, NaN) does not widen the x range either.
// The first such point sets all four limits, so the initial zeros never enter the range.
void GraphCurve::grow_bounds(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;  // gaps and overflows take no room
    if (!has_bounds_) {
        xmin_ = xmax_ = x;
        ymin_ = ymax_ = y;
        has_bounds_ = true;
        return;
    }
    xmin_ = std::min(xmin_, x);
    xmax_ = std::max(xmax_, x);
    ymin_ = std::min(ymin_, y);
    ymax_ = std::max(ymax_, y);
}

// The old limits stay in their fields, so they mean something only while has_bounds_ is true.
void GraphCurve::reset_bounds() { has_bounds_ = false; }

// ------------------------------------------------------------ CreateGraphBox

CreateGraphBox::CreateGraphBox(const QString& title_text, int num_graph_, const QString& placement_orientation) {
    groupbox = new QGroupBox(literal_text(title_text));
    guard_ = groupbox;
    if (placement_orientation == QLatin1String("horizontal"))
        hbox_plot = new QHBoxLayout;
    else
        hbox_plot = new QVBoxLayout;
    num_graph = num_graph_;
    const int n = std::max(0, num_graph);
    for (int i = 0; i < n; ++i) {
        auto* c = new FittedCanvas;
        // Lines as separate segments: Qt's thick polylines get very slow on long
        // curves that cross themselves (cycle sweeps).
        c->setPlottingHint(QCP::phFastPolylines, true);
        canvas.push_back(c);
        QCPAxisRect* rect = c->axisRect(0);  // the canvas' first and only cell
        plot.push_back(rect);
        hbox_plot->addWidget(c);
        c->plotLayout()->insertRow(0);
        QFont bold = c->font();
        bold.setBold(true);
        auto* t = new WrappingTitle(c, QStringLiteral("Graph") + num(i), bold);
        t->setTextColor(kBlack);
        c->plotLayout()->addElement(0, 0, t);
        title.push_back(t);
        rect->axis(QCPAxis::atLeft)->setLabel(QStringLiteral("Y-Axis") + num(i) + QStringLiteral("(Unit)"));
        rect->axis(QCPAxis::atBottom)->setLabel(QStringLiteral("X-Axis") + num(i) + QStringLiteral("(Unit)"));
        subplot_container.emplace_back();
    }
    for (int i = 0; i < n; ++i) {
        canvas[i]->setBackground(QBrush(kBackground));
        for (auto side : {QCPAxis::atLeft, QCPAxis::atRight, QCPAxis::atBottom, QCPAxis::atTop}) {
            QCPAxis* a = plot[i]->axis(side);
            a->setLabelColor(kBlack);
            a->setTickLabelColor(kBlack);
            a->setBasePen(QPen(kBlack));
            a->setTickPen(QPen(kBlack));
            a->setSubTickPen(QPen(kBlack));
        }
        // Right and top axes shown, following the left and bottom ranges.
        plot[i]->setupFullAxesBox(true);
        // The plot's width is what its axes need, not its title's (which wraps).
        plot[i]->setSizeConstraintRect(QCPLayoutElement::scrOuterRect);
        plot[i]->setMinimumSize(narrowest_plot(*plot[i]), 0);
        // As many ticks as the labels leave room for, the same on both sides.
        for (auto [labelled, twin] :
             {std::pair{QCPAxis::atBottom, QCPAxis::atTop}, std::pair{QCPAxis::atLeft, QCPAxis::atRight}}) {
            QSharedPointer<QCPAxisTicker> ticker(new FittedTicker(plot[i]->axis(labelled)));
            plot[i]->axis(labelled)->setTicker(ticker);
            plot[i]->axis(twin)->setTicker(ticker);
        }
    }
    groupbox->setLayout(hbox_plot);
    dirty_.assign(n, 0);

    refresh_ = new QTimer(groupbox);
    refresh_->setSingleShot(true);
    refresh_->setInterval(REFRESH_MS);
    QObject::connect(refresh_.data(), &QTimer::timeout, refresh_.data(), [this] { flush(); });
}

// Works in either order of destruction: once the page has deleted the box, and the timer as its
// child, both QPointers are null and nothing is deleted twice.
CreateGraphBox::~CreateGraphBox() {
    // The timer calls back into this object: it must not outlive it.
    delete refresh_.data();
    // A group box placed in a page belongs to the page; an unplaced one is ours.
    if (guard_ && !guard_->parent()) delete guard_.data();
}

void CreateGraphBox::check_index(int index) const {
    if (index < 0 || index >= static_cast<int>(plot.size()))
        throw std::out_of_range("plot index " + text::integer_text(index) + " out of range (" +
                                text::integer_text(static_cast<long long>(plot.size())) + " plots)");
}

// Counts back from the newest curve: of three curves, 0 is list entry 2, 1 is entry 1 and 2 is
// entry 0. 9999 also means the newest and is tested before the range check that would reject it.
GraphCurve& CreateGraphBox::curve_at(int index, int graph_num) {
    check_index(index);
    auto& list = subplot_container[index];
    const int m = static_cast<int>(list.size());
    if (m == 0) throw std::out_of_range("plot " + text::integer_text(index) + " has no curve");
    if (graph_num == 9999) return *list.back();
    if (graph_num < 0 || graph_num >= m)
        throw std::out_of_range("curve " + text::integer_text(graph_num) + " out of range (plot " +
                                text::integer_text(index) + " has " + text::integer_text(m) + " curves)");
    return *list[m - 1 - graph_num];
}

void CreateGraphBox::set_titles(int index, const QString& title_name, const QString& x_axis_label,
                                const QString& y_axis_label) {
    check_index(index);
    title[index]->setText(title_name);  // font and colour stay
    plot[index]->axis(QCPAxis::atLeft)->setLabel(y_axis_label);
    plot[index]->axis(QCPAxis::atBottom)->setLabel(x_axis_label);
    mark_dirty(index);
}

void CreateGraphBox::addnew_plot(int index, const std::optional<QString>& type) {
    graph_type = type;
    check_index(index);
    const bool symbol = type && *type == QLatin1String("symbol");
    const bool symbol_only = type && *type == QLatin1String("symbol_only");

    // std::make_unique cannot reach the private constructor; the friendship covers this class
    // alone.
    std::unique_ptr<GraphCurve> c(new GraphCurve(canvas[index], plot[index]));
    if (symbol || symbol_only) {
        c->pen_ = symbol ? QPen(kBlue, 1) : QPen(Qt::NoPen);
        c->markers_ = true;
        c->marker_pen_ = QPen(kRed);
        c->marker_brush_ = QBrush(Qt::NoBrush);
    } else {
        c->pen_ = QPen(kRed, 3);
    }
    // The style fields above were set directly, so attach() applies them in one go.
    c->attach();
    auto& list = subplot_container[index];
    list.push_back(std::move(c));

    // The former newest curve steps back visually: in the default style the newest is red and 3
    // wide, the older ones blue and 1 wide. markers_ is left alone, so a curve without markers
    // does not gain any here.
    if (list.size() > 1) {
        GraphCurve& prev = *list[list.size() - 2];
        if (symbol || symbol_only) {
            // Set directly because set_pen() on the next line applies the brush along with the
            // pen.
            prev.marker_brush_ = QBrush(kMarkerFill);
            prev.set_pen(QPen(kBlack, 1));
        } else {
            prev.set_pen(QPen(kBlue, 1));
        }
    }
    mark_dirty(index);
}

void CreateGraphBox::update_plot(int index, const std::vector<double>& x_data, const std::vector<double>& y_data,
                                 int graph_num) {
    // One length is passed on for both arrays, so a shorter one would be read past its end.
    if (x_data.size() != y_data.size()) throw std::invalid_argument("x_data and y_data differ in length");
    update_impl(index, x_data.data(), y_data.data(), static_cast<int>(x_data.size()), graph_num);
}

void CreateGraphBox::update_plot(int index, const QVector<double>& x_data, const QVector<double>& y_data,
                                 int graph_num) {
    if (x_data.size() != y_data.size()) throw std::invalid_argument("x_data and y_data differ in length");
    update_impl(index, x_data.constData(), y_data.constData(), x_data.size(), graph_num);
}

void CreateGraphBox::update_impl(int index, const double* x, const double* y, int n, int graph_num) {
    GraphCurve& c = curve_at(index, graph_num);
    const int m = c.size();
    // The tabs hand over the whole curve with every row: when it is the curve
    // already held plus points at the end, only those points are added.
    if (n >= m && c.same_prefix(x, y, m)) {
        // Identical data leaves the plot unmarked, so it causes no redraw.
        if (n == m) return;
        for (int i = m; i < n; ++i) c.append(x[i], y[i]);
    } else {
        c.replace(x, y, n);
    }
    mark_dirty(index);
}

// Skips the comparison with the stored points that update_plot() makes, so its cost does not grow
// with the curve in that way.
void CreateGraphBox::append_point(int index, double x, double y, int graph_num) {
    curve_at(index, graph_num).append(x, y);
    mark_dirty(index);
}

// Destroys the curves themselves, so references to them become invalid. Titles and labels stay,
// and so do the axis ranges, because rescale() finds no curve to fit.
void CreateGraphBox::reset_plot() {
    for (int i = 0; i < static_cast<int>(plot.size()); ++i) {
        for (auto& c : subplot_container[i]) c->detach();
        canvas[i]->clearPlottables();
        subplot_container[i].clear();
        mark_dirty(i);
    }
}

// The curves stay in the list and still count for graph_num. They can be updated further, but the
// new data is not drawn because they have no plottable.
void CreateGraphBox::clear_plot(int index) {
    check_index(index);
    for (auto& c : subplot_container[index]) c->detach();
    canvas[index]->clearPlottables();
    mark_dirty(index);
}

// A running timer is not restarted; otherwise updates arriving faster than the interval would
// postpone the redraw for as long as they kept coming. The index must already have been checked.
void CreateGraphBox::mark_dirty(int index) {
    dirty_[index] = 1;
    if (refresh_ && !refresh_->isActive()) refresh_->start();
}

void CreateGraphBox::flush() {
    // A direct call handles all the pending changes, so the waiting timeout would find nothing
    // left to do.
    if (refresh_) refresh_->stop();
    QElapsedTimer spent;
    spent.start();
    for (int i = 0; i < static_cast<int>(dirty_.size()); ++i) {
        if (!dirty_[i]) continue;
        // Cleared before drawing, so a change marked during the redraw is not lost.
        dirty_[i] = 0;
        redraw(i);
    }
    // Very long curves take a while to draw: leave the GUI thread at least twice
    // that time for everything else before the next timed redraw.
    if (refresh_) refresh_->setInterval(static_cast<int>(std::max<qint64>(REFRESH_MS, 2 * spent.elapsed())));
}

void CreateGraphBox::redraw(int index) {
    rescale(index);
    // Drawn and shown now, not on a later pass: the end of a run takes the window's
    // picture right after its last flush.
    canvas[index]->replot(QCustomPlot::rpImmediateRefresh);
}

// Joins the stored bounds of the shown curves, so no points are read again. The first curve
// supplies the starting limits; starting from zero would force the origin into view.
void CreateGraphBox::rescale(int index) {
    bool any = false;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    for (const auto& c : subplot_container[index]) {
        if (!c->shown() || !c->has_bounds_) continue;
        if (!any) {
            x0 = c->xmin_, x1 = c->xmax_, y0 = c->ymin_, y1 = c->ymax_;
            any = true;
        } else {
            x0 = std::min(x0, c->xmin_), x1 = std::max(x1, c->xmax_);
            y0 = std::min(y0, c->ymin_), y1 = std::max(y1, c->ymax_);
        }
    }
    // Without a finite point to show, the axes keep their previous range.
    if (!any) return;
    auto fit = [](QCPAxis* axis, double lo, double hi) {
        double pad = (hi - lo) * 0.02;  // keeps edge markers inside the frame
        // A single value has no width to take a share of: 5 gives 4.75 to 5.25, and 0 gives -1 to
        // 1. Data from 0 to 100 uses the normal padding and gives -2 to 102.
        if (!(pad > 0)) pad = lo != 0 ? std::abs(lo) * 0.05 : 1.0;
        const QCPRange r(lo - pad, hi + pad);
        // A range the plotting library cannot handle, such as one that overflowed, is dropped and
        // the old one stays.
        if (QCPRange::validRange(r)) axis->setRange(r);
    };
    fit(plot[index]->axis(QCPAxis::atBottom), x0, x1);
    fit(plot[index]->axis(QCPAxis::atLeft), y0, y1);
}

}  // namespace ui
