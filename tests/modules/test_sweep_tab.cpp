// The sweep tab framework: rows handed to update_plot one by one, as the thread
// would send them, in a small window built from the real panels.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

#include "modules/sweep_tab.h"
#include "support/gui_helpers.h"
#include "support/panels/panel_window.h"
#include "text/text.h"
#include "text/value_error.h"
#include "ui/CreateConnectionControlBox.h"
#include "ui/CreateDataSettingsBox.h"
#include "ui/CreateGraphBox.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateLogBox.h"
#include "ui/CreateRunBox.h"
#include "ui/TimeDisplayBox.h"

namespace {

// Feeds hand-made rows to a four-column tab and compares the table, the curves, the live labels
// and the status text that result. A row that starts with NaN opens a curve, one that starts with
// 99999999.0 ends the run, and other rows are data. init builds a fresh window and tab for each
// test; begin then sizes the table and clears the plots, and must come before the first
// update_plot. The last two tests need no rows sent to the tab: they check the live text
// formatting and the logarithm helper from data tables.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Window = testwin::PanelWindow;

// A four-column tab drawing two plots from different column pairs, with a live
// slot of each kind, so a mix-up of columns or slots shows.
class Tab : public sweep::SweepTab {
public:
    using SweepTab::SweepTab;
    void tab_setup() override {
        // init puts this widget into the window under scan_type as soon as create returns, so both
        // have to be filled in here.
        tab = new QWidget;
        scan_type = QStringLiteral("Test");
        graph = std::make_unique<ui::CreateGraphBox>(QStringLiteral("Test graphs"), 2);
        (new QHBoxLayout(tab))->addWidget(graph->groupbox);
        // Each pair is the x and y column of one plot: the row {1, 10, 100, 1000} gives the point
        // (10, 100) in plot 0 and (1, 1000) in plot 1. The number in a live slot is a column, not
        // a label position: the placeholder uses no column, so the third label shows column 1. The
        // graph must exist before this call, which gets a plain pointer to it.
        configure_sweep(4, graph.get(), {{1, 2}, {0, 3}},
                        {sweep::LiveSlot::fixed2(0, QStringLiteral("uA")),
                         sweep::LiveSlot::placeholder(QStringLiteral("- V")),
                         sweep::LiveSlot::fixed2(1, QStringLiteral("V")),
                         sweep::LiveSlot::sci2(2, QStringLiteral("A"))});
    }
    // rows counts data rows; new-curve rows take no place in the table, so begin(0) can still be
    // followed by NaN rows.
    void begin(long long rows) {
        prepare_result_table(rows, QStringLiteral("A, B, C, D"));
        graph->reset_plot();
    }
    using SweepTab::prepare_result_table;
    std::unique_ptr<ui::CreateGraphBox> graph;
};

// Copies the points into a vector so that QCOMPARE can check a whole curve at once. Curves are
// numbered in the order their new-curve rows came, and neither index is checked here, so a test
// compares the curve count first.
QVector<double> curve_x(const ui::CreateGraphBox& g, int plot, int curve) {
    QVector<double> out;
    const ui::GraphCurve& c = *g.subplot_container[static_cast<std::size_t>(plot)][static_cast<std::size_t>(curve)];
    for (int i = 0; i < c.size(); ++i) out << c.x(i);
    return out;
}
QVector<double> curve_y(const ui::CreateGraphBox& g, int plot, int curve) {
    QVector<double> out;
    const ui::GraphCurve& c = *g.subplot_container[static_cast<std::size_t>(plot)][static_cast<std::size_t>(curve)];
    for (int i = 0; i < c.size(); ++i) out << c.y(i);
    return out;
}

// The texts come in slot order, the order given to configure_sweep.
QStringList live_values(const Window& w) {
    QStringList out;
    for (QLabel* l : w.LiveBox->lbl_value_list) out << l->text();
    return out;
}

}  // namespace

class TestSweepTab : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void rows_fill_table_curves_and_live_values();
    void a_run_without_data_rows_never_shows_running();
    void end_row_saves_the_rows_and_goes_idle_data();
    void end_row_saves_the_rows_and_goes_idle();
    void table_size_is_checked();
    void live_texts_data();
    void live_texts();
    void log_magnitude_data();
    void log_magnitude();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Window> window_;
    std::unique_ptr<Tab> tab_;
    std::unique_ptr<gui::BoxRecorder> boxes_;
};

void TestSweepTab::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    boxes_ = std::make_unique<gui::BoxRecorder>();
    window_ = std::make_unique<Window>();
    tab_ = CreateClass_Super::create<Tab>(window_.get());
    window_->tabs->addTab(tab_->tab, tab_->scan_type);
    window_->tabtotalnum = 1;
    // The csv and jpg written at the end row land in this folder, which vanishes with dir_.
    window_->DataSettingsBox->root.dirName = dir_->path();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

// Takes down in an order that suits the dependencies: the tab was created with a pointer to the
// window, so it goes first, and the folder goes last because QTemporaryDir deletes its contents.
void TestSweepTab::cleanup() {
    tab_.reset();
    window_.reset();
    boxes_.reset();
    dir_.reset();
}

void TestSweepTab::rows_fill_table_curves_and_live_values() {
    Tab& t = *tab_;
    t.begin(5);
    QCOMPARE(t.tot_num_measure_points, 5LL);
    // Two new-curve rows first (the empty first curve), then a curve of three rows,
    // then a new curve announced by a row that is NaN in front only.
    t.update_plot(Row(4, kNaN));
    t.update_plot(Row(4, kNaN));
    t.update_plot(Row{1, 10, 100, 1000});
    t.update_plot(Row{2, 20, 200, 2000});
    t.update_plot(Row{3, 30, 300, 3000});
    // N counts stored data rows, 3 so far. count is one ahead because the new-curve row sets it to
    // 1 and each data row adds one: 1 + 3 = 4.
    QCOMPARE(t.N, std::size_t(3));
    QCOMPARE(t.count, std::size_t(4));
    // The first value alone marks a new curve, so 1, 2 and 3 are not stored. start moves to N, the
    // table index where the new curve's first row will go.
    t.update_plot(Row{kNaN, 1, 2, 3});
    QCOMPARE(t.start, std::size_t(3));
    QCOMPARE(t.count, std::size_t(1));
    t.update_plot(Row{4, 40, 400, 4000});
    // The values are picked for the live texts: 0.125 is exact in binary and so a true rounding
    // tie, and 1.234e-6 needs the scientific form. The -1 also makes x run backwards, which must
    // not reorder the points.
    t.update_plot(Row{0.125, -1, 1.234e-6, 5000});

    QCOMPARE(t.N, std::size_t(5));
    QCOMPARE(t.start, std::size_t(3));
    QCOMPARE(t.count, std::size_t(3));
    QCOMPARE(t.result_data.rows(), std::size_t(5));
    // The rows of both curves lie one behind the other; the NaN rows left no gaps.
    QCOMPARE(t.result_data.column(0, 0, 5), (QVector<double>{1, 2, 3, 4, 0.125}));
    QCOMPARE(t.result_data.column(3, 0, 5), (QVector<double>{1000, 2000, 3000, 4000, 5000}));

    const ui::CreateGraphBox& g = *t.graph;
    for (int plot = 0; plot < 2; ++plot) QCOMPARE(g.subplot_container[std::size_t(plot)].size(), std::size_t(3));
    QCOMPARE(curve_x(g, 0, 0).size(), 0);
    QCOMPARE(curve_x(g, 0, 1), (QVector<double>{10, 20, 30}));
    QCOMPARE(curve_y(g, 0, 1), (QVector<double>{100, 200, 300}));
    // The third curve holds just the rows from start on, table rows 3 and 4, and none of the
    // previous curve's points.
    QCOMPARE(curve_x(g, 0, 2), (QVector<double>{40, -1}));
    QCOMPARE(curve_y(g, 0, 2), (QVector<double>{400, 1.234e-6}));
    QCOMPARE(curve_x(g, 1, 1), (QVector<double>{1, 2, 3}));
    QCOMPARE(curve_y(g, 1, 1), (QVector<double>{1000, 2000, 3000}));
    QCOMPARE(curve_y(g, 1, 2), (QVector<double>{4000, 5000}));

    QCOMPARE(window_->LiveBox->lbl_status_value->text(), QStringLiteral("Running..."));
    // The labels follow the latest row, {0.125, -1, 1.234e-6, 5000}. The second keeps its fixed
    // text, and column 3 has no slot, so 5000 appears nowhere.
    QCOMPARE(live_values(*window_),
             (QStringList{QStringLiteral("0.12uA"), QStringLiteral("- V"), QStringLiteral("-1.00V"),
                          QStringLiteral("1.23e-06A")}));
}

void TestSweepTab::a_run_without_data_rows_never_shows_running() {
    Tab& t = *tab_;
    t.begin(0);
    t.update_plot(Row(4, kNaN));
    t.update_plot(Row(4, kNaN));
    QCOMPARE(t.N, std::size_t(0));
    QCOMPARE(t.graph->subplot_container[0].size(), std::size_t(2));
    QCOMPARE(window_->LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
}

// The end row is known by its first value. Its length need not match the table's four columns: six
// and three values are both tried, and the third case has a NaN behind the marker that must not
// turn it into a new curve.
void TestSweepTab::end_row_saves_the_rows_and_goes_idle_data() {
    QTest::addColumn<Row>("end");
    QTest::addColumn<int>("data_rows");
    QTest::newRow("six values, two rows") << Row(6, 99999999.0) << 2;
    QTest::newRow("six values, no row") << Row(6, 99999999.0) << 0;
    QTest::newRow("first value alone counts") << Row{99999999.0, kNaN, 5.0} << 1;
}

void TestSweepTab::end_row_saves_the_rows_and_goes_idle() {
    QFETCH(Row, end);
    QFETCH(int, data_rows);
    Tab& t = *tab_;
    window_->DataSettingsBox->le_filename->setText(QStringLiteral("sweep"));
    t.begin(4);  // sized for more rows than arrive
    t.update_plot(Row(4, kNaN));
    for (int i = 0; i < data_rows; ++i) t.update_plot(Row{double(i), 0.5, -2e-6, -5.5});
    t.update_plot(end);

    QCOMPARE(t.measurement_done_flag, false);
    QCOMPARE(window_->LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
    // The idle texts are not built from the slot units: the first slot shows uA during a run but
    // "- A" here, and the second has a leading space. They are compared letter for letter.
    QCOMPARE(live_values(*window_), (QStringList{QStringLiteral("- A"), QStringLiteral(" - V"),
                                                 QStringLiteral("- V"), QStringLiteral("- A")}));
    QVERIFY(gui::log_lines(window_->LogBox->te_status_panel).contains(QStringLiteral("Measurement done!")));
    QCOMPARE(boxes_->summary(), QStringList());

    QFile csv(QDir(dir_->path()).filePath(QStringLiteral("sweep.csv")));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // One line per row that arrived, although the table was sized for 4; with no data rows the
    // file is the header line alone.
    std::string expected = "A, B, C, D\n";
    for (int i = 0; i < data_rows; ++i) {
        for (double v : {double(i), 0.5, -2e-6, -5.5}) expected += text::csv_value(v) + ",";
        // Each value was appended with a comma behind it, so the last comma of the row is turned
        // into the line end.
        expected.back() = '\n';
    }
    QCOMPARE(csv.readAll().toStdString(), expected);
    QVERIFY(QFileInfo::exists(QDir(dir_->path()).filePath(QStringLiteral("sweep.jpg"))));
}

void TestSweepTab::table_size_is_checked() {
    Tab& t = *tab_;
    t.begin(3);
    t.update_plot(Row(4, kNaN));
    t.update_plot(Row{1, 2, 3, 4});
    // This is 2 here: 1 from the new-curve row and 1 from the data row.
    const std::size_t count_before = t.count;
    // One size below zero and one just above the largest table allowed for four columns, so both
    // ends of the range are tried.
    for (long long bad : {-3LL, sweep::SweepTab::max_table_rows(4) + 1}) {
        try {
            t.prepare_result_table(bad, QStringLiteral("X"));
            QFAIL("a table size that cannot be held was accepted");
        } catch (const ValueError& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("Value ") + QString::number(bad) + QStringLiteral(" exceeds available range"));
        }
        // Refused before anything changed.
        QCOMPARE(t.N, std::size_t(1));
        QCOMPARE(t.header, QStringLiteral("A, B, C, D"));
    }
    // A new run empties the table; count waits for the run's first new-curve row.
    t.prepare_result_table(7, QStringLiteral("X"));
    QCOMPARE(t.N, std::size_t(0));
    QCOMPARE(t.start, std::size_t(0));
    QCOMPARE(t.count, count_before);
    QCOMPARE(t.result_data.rows(), std::size_t(0));
    // The width stays 4 although the header "X" names one column, because it comes from
    // configure_sweep.
    QCOMPARE(t.result_data.columns(), std::size_t(4));
    QCOMPARE(t.header, QStringLiteral("X"));
}

void TestSweepTab::live_texts_data() {
    QTest::addColumn<int>("kind");  // 0 placeholder, 1 fixed2, 2 sci2
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("text");
    QTest::newRow("0.05 V") << 1 << 0.05 << "V" << "0.05V";
    QTest::newRow("-1 V") << 1 << -1.0 << "V" << "-1.00V";
    // 0.125 and 0.375 are exact in binary, so both are real ties. Rounding to even gives 0.12 and
    // 0.38, where rounding half up would give 0.13 for the first.
    QTest::newRow("0.125 V to even") << 1 << 0.125 << "V" << "0.12V";
    QTest::newRow("0.375 V to even") << 1 << 0.375 << "V" << "0.38V";
    QTest::newRow("2 uA") << 1 << 2.0 << "uA" << "2.00uA";
    QTest::newRow("1.234e-6 A") << 2 << 1.234e-6 << "A" << "1.23e-06A";
    QTest::newRow("0 A") << 2 << 0.0 << "A" << "0.00e+00A";
    QTest::newRow("placeholder") << 0 << 3.0 << "- V" << "- V";
}

void TestSweepTab::live_texts() {
    QFETCH(int, kind);
    QFETCH(double, value);
    QFETCH(QString, unit);
    QFETCH(QString, text);
    const sweep::LiveSlot slot = kind == 0   ? sweep::LiveSlot::placeholder(unit)
                                 : kind == 1 ? sweep::LiveSlot::fixed2(1, unit)
                                             : sweep::LiveSlot::sci2(1, unit);
    // The value sits in column 1 behind a NaN, so a slot that read column 0 by mistake would not
    // give the expected text.
    QCOMPARE(sweep::live_text(slot, Row{kNaN, value}), text);
}

void TestSweepTab::log_magnitude_data() {
    QTest::addColumn<double>("amps");
    QTest::addColumn<double>("log");
    // log10 of zero would be minus infinity, which cannot be plotted; both signs of zero give -10
    // instead.
    QTest::newRow("zero") << 0.0 << -10.0;
    QTest::newRow("negative zero") << -0.0 << -10.0;
    // The sign is dropped before the logarithm, so a negative current gives the same result as a
    // positive one of equal size.
    QTest::newRow("-2e-06") << -2e-06 << std::log10(2e-06);
    QTest::newRow("1e-09") << 1e-09 << -9.0;
}

void TestSweepTab::log_magnitude() {
    QFETCH(double, amps);
    QFETCH(double, log);
    QCOMPARE(sweep::log_magnitude(amps), log);
}

QTEST_MAIN(TestSweepTab)
#include "test_sweep_tab.moc"
