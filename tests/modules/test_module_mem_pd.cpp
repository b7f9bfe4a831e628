// The potentiation/depression tab: its parameter rules, its pulse-train thread
// against the pty board simulator's memristor (pulse order, reads, rests, loops,
// holds timed on the clock, ABORT), its row handling and whole runs through the
// tab in a window built from the real panels (CSV, picture, plots, refusals).

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/module_mem_pd.h"
#include "support/board_sim.h"
#include "support/gui_helpers.h"
#include "support/mem_thread_run.h"
#include "support/panels/panel_window.h"
#include "support/sweep_run.h"
#include "support/sweep_trace.h"
#include "text/text.h"
#include "text/value_error.h"
#include "ui/CreateConnectionControlBox.h"
#include "ui/CreateDataSettingsBox.h"
#include "ui/CreateGraphBox.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateLogBox.h"
#include "ui/CreateParameterSettingsBox.h"
#include "ui/CreateRunBox.h"
#include "ui/TimeDisplayBox.h"

using module_mem_pd::CreateClass;
using module_mem_pd::IO_Thread;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using sweeptrace::folded;

// The number of command lines a folded trace stands for.
std::size_t unfolded_size(const QStringList& folded_trace) {
    std::size_t n = 0;
    // A folded item such as "a*50" counts as the 50 after its prefix and every other item as one
    // line, so a pulse, a read bias, "a*50" and a rest make 53.
    for (const QString& item : folded_trace)
        n += item.startsWith(QStringLiteral("a*")) ? item.mid(2).toULongLong() : 1;
    return n;
}

// The folded trace once the board has taken in at least as many lines as expected:
// the thread may end while its last commands are still on their way through the pty.
QStringList settled_trace(sim::BoardSim& board, const QStringList& expected) {
    // The result of the wait is not used: after five seconds without enough lines, the trace is
    // returned as it stands and the caller's comparison shows what is absent. Lines beyond the
    // expected ones are returned too, so they also fail the comparison.
    board.wait_for_trace(unfolded_size(expected), std::chrono::milliseconds(5000));
    return folded(board.trace());
}

// Within half an ADC count of the channel the board's reading goes through.
bool near_reading(double measured, double expected) {
    // The fixed term keeps an expected current of zero from demanding an exact match. For 1e-6 A
    // the two terms allow 1e-9 + 2e-10 = 1.2e-9 A. A NaN on either side makes the comparison
    // false.
    return std::fabs(measured - expected) <= 1e-3 * std::fabs(expected) + 2e-10;
}

// Settings as the tab hands them over (widths and delay in ms).
struct Settings {
    // The widths are under the 50 ms floor that read_params enforces. They can be, because
    // kwargs() fills a Params directly and skips that check, which keeps the thread tests short.
    double v_set = 0.5, set_width = 8, v_reset = -0.5, reset_width = 10, inter_delay = 5, v_read = 0.1;
    int pot = 3, dep = 2, loops = 2;
    QVariantMap kwargs(const std::string& port) const {
        module_mem_pd::Params p;
        p.v_set = v_set;
        p.set_width = set_width;
        p.v_reset = v_reset;
        p.reset_width = reset_width;
        p.inter_delay = inter_delay;
        p.v_read = v_read;
        p.pot_count = pot;
        p.dep_count = dep;
        p.loops = loops;
        // Going through Params::kwargs gives the thread its settings under the names and types the
        // tab itself uses, so a renamed key cannot pass here and fail there.
        return p.kwargs(QString::fromStdString(port), QStringLiteral("P-D"));
    }
};

// One thread run against the simulator, outside any tab; each command line is
// kept with the time it reached the board.
struct ThreadRun : MemThreadRun<IO_Thread, Settings> {
    // Guards stamped, which the command hook fills in the simulator's thread while span() reads it
    // from the test's thread.
    std::mutex m;
    std::vector<std::pair<std::string, Clock::time_point>> stamped;
    // Const and set in the initializer list, so it is complete before the constructor body
    // installs the hook that calls it from another thread.
    const std::function<void(const std::string&)> on_line;  // runs in the sim thread

    explicit ThreadRun(sim::ModelPtr model = sim::memristor(), std::function<void(const std::string&)> line_hook = {})
        : MemThreadRun(std::move(model)), on_line(std::move(line_hook)) {
        board.set_command_hook([this](const std::string& line) {
            {
                // The lock ends with this inner block, before on_line is called. A hook that
                // itself called span() would otherwise lock the same mutex twice.
                std::lock_guard<std::mutex> lock(m);
                stamped.emplace_back(line, Clock::now());
            }
            if (on_line) on_line(line);
        });
    }
    ~ThreadRun() {
        // The thread ends first, as its commands are what the hook records. The board belongs to
        // the base class and so outlives this struct's mutex and vector; a hook left in place
        // could touch them after they are destroyed.
        if (thread) thread->wait(5000);
        // The hook reaches this object's members; stop it before they go.
        board.set_command_hook(nullptr);
    }
    // Seconds from the first line `from` to the first line after it that is `to`.
    double span(const std::string& from, const std::string& to) {
        std::lock_guard<std::mutex> lock(m);
        // A `from` line with no later `to` is passed over. If no pair is found the result is -1.0,
        // which fails any "at least this long" check instead of passing as a short time.
        for (std::size_t i = 0; i < stamped.size(); ++i) {
            if (stamped[i].first != from) continue;
            for (std::size_t j = i + 1; j < stamped.size(); ++j)
                if (stamped[j].first == to)
                    return std::chrono::duration<double>(stamped[j].second - stamped[i].second).count();
        }
        return -1.0;
    }
};

// The panels a tab reaches through `main`, and a tab widget of eight pages with
// the tab under test last.
struct TabRun {
    // Members are destroyed in reverse order: the tab goes before the window whose panels it uses,
    // then the board, and the directory holding the saved files last.
    QTemporaryDir dir;
    sim::BoardSim board{sim::memristor()};
    testwin::PanelWindow win{{/*time_panel=*/false, /*run_enabled=*/true}};
    gui::BoxRecorder boxes;
    std::unique_ptr<CreateClass> tab;

    TabRun() {
        // Runs save under this root, so each TabRun starts with an empty directory and its first
        // files carry the plain name noname.
        win.DataSettingsBox->root.dirName = dir.path();
        win.ConnectionControlBox->cb_connect_TFT->addItem(QString::fromStdString(board.port_name()));
        tab = CreateClass_Super::create<CreateClass>(&win);
        win.add_pages(tab->tab, tab->scan_type, 7, 8);
        win.resize(640, 480);  // inside the offscreen screen, so its picture can be taken
        win.show_exposed();
    }
    ~TabRun() {
        // IO_Thread is null until a run has started. The wait keeps a thread still running after a
        // failed check from outliving the tab and the board.
        if (tab->IO_Thread) tab->IO_Thread->wait(5000);
    }
    // V_set, SET width, V_reset, RESET width, delay; V_read, pulses, pulses, loops.
    void fields(const QStringList& pulse, const QStringList& train) {
        // Only as many fields are written as there are texts, so an empty list leaves that box
        // unchanged. A list must not be longer than its box: five pulse fields, four train fields.
        for (int i = 0; i < pulse.size(); ++i) tab->pd_Pulse_ParamBox->le_list[i]->setText(pulse[i]);
        for (int i = 0; i < train.size(); ++i) tab->pd_Train_ParamBox->le_list[i]->setText(train[i]);
    }
    bool wait_end() {
        // The thread's end alone is not enough, since the tab handles the last rows in the GUI
        // thread, which is blocked during wait(). The log is therefore polled afterwards. Any
        // "Measurement done!" in the log satisfies it, so it suits the first run in a window.
        return tab->IO_Thread && tab->IO_Thread->wait(20000) &&
               gui::wait_until([this] { return win.log().contains(QStringLiteral("Measurement done!")); });
    }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    QStringList csv_lines(const QString& name = QStringLiteral("noname.csv")) const {
        return gui::text_lines(path(name));
    }
    const std::vector<std::unique_ptr<ui::GraphCurve>>& curves(int graph) const {
        // Graph 0 is the linear plot and graph 1 the semi-log one; the last curve in each list is
        // the loop being drawn.
        return tab->PD_GraphBox->subplot_container[static_cast<std::size_t>(graph)];
    }
};

bool is_newest_pen(const QPen& pen) { return pen.color() == QColor(Qt::red) && pen.widthF() == 3.0; }
// Only the colour is checked for an older curve; the width of 3 is asked of the newest alone.
bool is_older_pen(const QPen& pen) { return pen.color() == QColor(Qt::blue); }

// Must match the first CSV line character for character. Its order is also the order of values in
// a row: index 5 is the current and index 6 the conductance.
const QString kHeader =
    QStringLiteral("Pulse #, Phase(1=pot -1=dep), Loop, V_pulse(V), V_read(V), Current(A), Conductance(S)");

}  // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data for
// its rows. The fixtures are locals of the test bodies, so every data row gets a new thread or
// window and no test depends on another having run.
class TestModuleMemPd : public QObject {
    Q_OBJECT

private slots:
    void parameter_rules_data();
    void parameter_rules();
    void log_conductance_data();
    void log_conductance();
    void train_data();
    void train();
    void holds_end_on_the_clock_data();
    void holds_end_on_the_clock();
    void abort_stops_at_next_tick_data();
    void abort_stops_at_next_tick();
    void page_and_defaults();
    void rows_into_table_graphs_and_live_values();
    void defaults_aborted_before_first_read();
    void run_saves_rows_and_picture();
    void refused_starts();
};

void TestModuleMemPd::parameter_rules_data() {
    QTest::addColumn<QStringList>("pulse");  // V_set, SET width, V_reset, RESET width, delay
    QTest::addColumn<QStringList>("train");  // V_read, potentiation, depression, loops
    QTest::addColumn<QString>("message");    // empty: accepted
    // Expected point total, compared for accepted rows only: (potentiation + depression) * loops +
    // 10. The defaults give (30 + 30) * 1 + 10 = 70. Refused rows carry 0, which is not looked at.
    QTest::addColumn<qlonglong>("rows");

    const QStringList p{"0.5", "100", "-0.5", "100", "50"}, t{"0.1", "30", "30", "1"};
    // Varies the three counts and keeps V_read at 0.1. The texts are copied into the list, so
    // pointers into temporaries made in the same expression may be passed.
    const auto train = [](const char* pot, const char* dep, const char* loops) {
        return QStringList{"0.1", pot, dep, loops};
    };
    QTest::newRow("defaults") << p << t << QString() << 70LL;
    // A count may be written with a zero fraction, a plus sign or spaces around it: 30, 2 and 2
    // loops give 32 * 2 + 10 = 74.
    QTest::newRow("counts with a zero fraction") << p << train("30.0", " 2.000 ", "+2") << QString() << 74LL;
    // The bounds themselves are accepted. One kind of pulse may be absent as long as the other is
    // there, here 0 + 1.
    QTest::newRow("lower bounds") << QStringList{"-10", "50", "-10", "50", "0"} << QStringList{"-10", "0", "1", "1"}
                                  << QString() << 11LL;
    QTest::newRow("upper bounds") << QStringList{"10", "100000", "10", "100000", "100000"}
                                  << QStringList{"10", "100000", "0", "1"} << QString() << 100010LL;
    // Each field is within its own range and (50 + 50) * 1000 is exactly the 100000 pulses allowed
    // in total.
    QTest::newRow("most loops, total at the limit") << p << train("50", "50", "1000") << QString() << 100010LL;
    QTest::newRow("depression only") << p << train("0", "5", "1") << QString() << 15LL;
    // As typed, 10.00001 is above 10 V and 49.99999 below 50 ms; both pass because they are
    // rounded to four decimals first. The rows with 10.0001 and 49.9999 keep their last digit and
    // are refused.
    QTest::newRow("rounded before the check") << QStringList{"10.00001", "49.99999", "-0.5", "100", "0"} << t
                                              << QString() << 70LL;
    // SET may be negative and RESET positive, and V_read may be 0; each field is checked against
    // its own range only.
    QTest::newRow("no relation between fields") << QStringList{"-0.5", "100.5", "0.5", "100", "0"}
                                                << QStringList{"0", "30", "30", "1"} << QString() << 70LL;

    // The message shows the rounded number, not the typed text: 10.0001 stays as it is, while -12
    // in the next row becomes -12.0.
    QTest::newRow("V_set") << QStringList{"10.0001", "100", "-0.5", "100", "50"} << t
                           << "V_set 10.0001 exceeds available range (-10..10 V)" << 0LL;
    QTest::newRow("V_reset") << QStringList{"0.5", "100", "-12", "100", "50"} << t
                             << "V_reset -12.0 exceeds available range (-10..10 V)" << 0LL;
    // Both V_read and the SET width are out of range here. The message names V_read, so all three
    // voltages are checked before the widths.
    QTest::newRow("V_read before the widths") << QStringList{"0.5", "10", "-0.5", "100", "50"}
                                              << QStringList{"12", "30", "30", "1"}
                                              << "V_read 12.0 exceeds available range (-10..10 V)" << 0LL;
    QTest::newRow("SET width below") << QStringList{"0.5", "49.9999", "-0.5", "100", "50"} << t
                                     << "SET width 49.9999 ms is below the 50 ms host-timing floor or too large" << 0LL;
    QTest::newRow("RESET width above") << QStringList{"0.5", "100", "-0.5", "100000.5", "50"} << t
                                       << "RESET width 100000.5 ms is below the 50 ms host-timing floor or too large"
                                       << 0LL;
    QTest::newRow("delay") << QStringList{"0.5", "100", "-0.5", "100", "-1"} << t
                           << "Inter-pulse delay -1.0 exceeds available range" << 0LL;
    QTest::newRow("negative count") << p << train("-3", "30", "1")
                                    << "Potentiation pulses -3 exceeds available range (0..100000)" << 0LL;
    QTest::newRow("depression count") << p << train("30", "100001", "1")
                                      << "Depression pulses 100001 exceeds available range (0..100000)" << 0LL;
    // Twenty nines have no exact double; the nearest is 1e20, and the message prints that in full.
    // A conversion to a 64-bit integer before the range check could not hold it.
    QTest::newRow("count beyond 64 bits") << p << train(QByteArray(20, '9').constData(), "30", "1")
                                          << "Potentiation pulses 100000000000000000000 exceeds available range "
                                             "(0..100000)"
                                          << 0LL;
    // This is 2 to the power 65, which a double holds exactly. Reduced to 64 bits it would become
    // 0, so the message must be built from the double.
    QTest::newRow("loops beyond 64 bits") << p << train("30", "30", "36893488147419103232")
                                          << "Number of P-D loops 36893488147419103232 exceeds available range (1..1000)"
                                          << 0LL;
    // All three counts are wrong at once, which fixes the order: the check for at least one pulse
    // comes before the range of the loops.
    QTest::newRow("no pulse wins over the loops") << p << train("0", "0", "0") << "At least one pulse is required"
                                                  << 0LL;
    QTest::newRow("no loop") << p << train("1", "0", "0")
                             << "Number of P-D loops 0 exceeds available range (1..1000)" << 0LL;
    QTest::newRow("too many loops") << p << train("1", "0", "1001")
                                    << "Number of P-D loops 1001 exceeds available range (1..1000)" << 0LL;
    // Every field is within its own range; only the product is not: (50000 + 50000) * 2 = 200000.
    QTest::newRow("total") << p << train("50000", "50000", "2") << "Total pulses 200000 exceeds available range (100000)"
                           << 0LL;

    // Conversions come first, in field order, and stop at the first failure.
    QTest::newRow("fraction") << p << train("2.5", "30", "1") << "Potentiation pulses must be a whole number, got 2.5"
                              << 0LL;
    QTest::newRow("negative fraction") << p << train("-0.50", "30", "1")
                                       << "Potentiation pulses must be a whole number, got -0.5" << 0LL;
    // V_set is 12 and would fail its range, yet the last train field is the one reported: every
    // text is converted before any range is checked.
    QTest::newRow("fraction of loops before V_set") << QStringList{"12", "100", "-0.5", "100", "50"}
                                                    << train("30", "30", "1.5")
                                                    << "Number of P-D loops must be a whole number, got 1.5" << 0LL;
    // 400 digits exceed the largest double, about 1.8e308, so the value becomes infinity. For a
    // count that is already a conversion failure, since infinity is not a whole number.
    QTest::newRow("count too long to be finite") << p << train("30", QString(400, '9').toLatin1().constData(), "1")
                                                 << "Depression pulses must be a whole number, got inf" << 0LL;
    // The same overflow in a voltage passes the conversion and is caught by the range check
    // instead, hence the different message.
    QTest::newRow("voltage too long to be finite") << QStringList{QString(400, '9'), "100", "-0.5", "100", "50"} << t
                                                   << "V_set inf exceeds available range (-10..10 V)" << 0LL;
    // The empty delay is reported although V_set is out of range, again because conversions come
    // first. The message quotes the text as typed.
    QTest::newRow("empty field") << QStringList{"12", "100", "-0.5", "100", ""} << t << "\"\" is not a number" << 0LL;
    QTest::newRow("lone sign") << p << train("30", "-", "1") << "\"-\" is not a number" << 0LL;
    QTest::newRow("two numbers") << p << train("30", "30", "1 2") << "\"1 2\" is not a number" << 0LL;
    QTest::newRow("trailing comma") << QStringList{"0.5,", "100", "-0.5", "100", "50"} << t
                                    << "\"0.5,\" is not a number" << 0LL;
}

void TestModuleMemPd::parameter_rules() {
    QFETCH(QStringList, pulse);
    QFETCH(QStringList, train);
    QFETCH(QString, message);
    QFETCH(qlonglong, rows);
    // Both outcomes are checked. An accepted row must have an empty message, and a ValueError for
    // a row that should pass fails too, since its text differs from the empty one.
    try {
        const module_mem_pd::Params p = module_mem_pd::read_params(pulse, train);
        QVERIFY2(message.isEmpty(), "accepted");
        QCOMPARE(p.tot_num_measure_points, rows);
    } catch (const ValueError& e) {
        QCOMPARE(QString::fromStdString(e.what()), message);
    }
}

void TestModuleMemPd::log_conductance_data() {
    QTest::addColumn<double>("siemens");
    QTest::addColumn<double>("y");
    // Zero and NaN have no logarithm to draw, so both are placed at -10, a finite value that keeps
    // the point on the semi-log plot.
    QTest::newRow("zero") << 0.0 << -10.0;
    QTest::newRow("NaN") << kNaN << -10.0;
    // A negative conductance is drawn by its magnitude: log10(2e-6) is about -5.7.
    QTest::newRow("negative") << -2e-6 << std::log10(2e-6);
    QTest::newRow("positive") << 1e-4 << -4.0;
}

void TestModuleMemPd::log_conductance() {
    QFETCH(double, siemens);
    QFETCH(double, y);
    QCOMPARE(module_mem_pd::log_conductance(siemens), y);
}

void TestModuleMemPd::train_data() {
    QTest::addColumn<int>("pot");
    QTest::addColumn<int>("dep");
    QTest::addColumn<int>("loops");
    QTest::addColumn<double>("v_read");
    QTest::addColumn<QString>("phases");  // + / - per data row; '|' where a new curve starts
    QTest::newRow("3 + 2, two loops") << 3 << 2 << 2 << 0.1 << QStringLiteral("+++--|+++--");
    QTest::newRow("depression only") << 0 << 2 << 2 << 0.1 << QStringLiteral("--|--");
    QTest::newRow("potentiation only") << 2 << 0 << 3 << 0.1 << QStringLiteral("++|++|++");
    // With a read bias of 0 V the conductance cannot be computed; this row covers the NaN that is
    // stored for it.
    QTest::newRow("one loop, read at 0 V") << 2 << 1 << 1 << 0.0 << QStringLiteral("++-");
}

void TestModuleMemPd::train() {
    QFETCH(int, pot);
    QFETCH(int, dep);
    QFETCH(int, loops);
    QFETCH(double, v_read);
    QFETCH(QString, phases);
    ThreadRun r;
    Settings s;
    s.pot = pot;
    s.dep = dep;
    s.loops = loops;
    s.v_read = v_read;
    QVERIFY(r.run(s));
    QVERIFY(!r.thread->error_message);

    // A start row N opens every loop, including the first, and E ends the run: "++|++|++" becomes
    // "NDDNDDNDDE".
    QString want_kinds = QStringLiteral("N");
    for (QChar c : phases) want_kinds += c == '|' ? 'N' : 'D';
    QCOMPARE(row_kinds(r.rows), want_kinds + 'E');
    QCOMPARE(r.rows.front().size(), module_mem_pd::COL_NUMBER);

    // Per pulse: amplitude, read bias, the read, the rest at 0 V (none after the
    // last pulse), then the zeroing; nothing on outputs 2 and 3 before it. The
    // device replica sees the same commands, so it gives the current of each read.
    auto replica = sim::memristor();
    QStringList want_trace;
    std::vector<double> want_amps;
    const QString pulses = QString(phases).remove('|');
    for (int i = 0; i < pulses.size(); ++i) {
        const double amplitude = pulses[i] == '+' ? s.v_set : s.v_reset;
        // The memristor's state carries over from pulse to pulse, so the replica must take every
        // amplitude and read bias in order, and the current is asked for only after the read bias
        // is set. Rests are not replayed, so this relies on 0 V leaving the model's state alone.
        replica->on_dac(1, {bias_code(amplitude), 2048, 0});
        replica->on_dac(1, {bias_code(v_read), 2048, 0});
        want_amps.push_back(replica->current({bias_code(v_read), 2048, 0}));
        want_trace << dac_line(1, amplitude) << dac_line(1, v_read) << QStringLiteral("a*50");
        // The rest separates pulses: three pulses have two of them, and the zeroing follows the
        // last read directly.
        if (i + 1 < pulses.size()) want_trace << dac_line(1, module_mem_pd::REST_V);
    }
    QCOMPARE(settled_trace(r.board, want_trace + kZeroingLines), want_trace + kZeroingLines);

    const std::vector<Row> data = r.data_rows();
    // The size check returns from the test on a mismatch, so data[k] below stays in range.
    QCOMPARE(data.size(), std::size_t(pulses.size()));
    int loop = 0;
    std::size_t k = 0;
    for (QChar c : phases) {
        if (c == '|') {
            ++loop;
            continue;
        }
        const Row& row = data[k];
        const bool potentiation = c == '+';
        QCOMPARE(row.size(), module_mem_pd::COL_NUMBER);
        // The pulse number runs on across loops, since k is not reset at '|'. With 3 + 2 pulses
        // the second loop starts at pulse 6.
        QCOMPARE(row[0], double(k + 1));
        QCOMPARE(row[1], potentiation ? 1.0 : -1.0);
        QCOMPARE(row[2], double(loop));
        QCOMPARE(row[3], potentiation ? s.v_set : s.v_reset);
        QCOMPARE(row[4], v_read);
        // The current goes through the board's converter and so needs a tolerance. The conductance
        // below is compared with the measured current divided by V_read, not with the replica's
        // value.
        QVERIFY2(near_reading(row[5], want_amps[k]), qPrintable(QString::number(row[5])));
        // At 0 V the row must hold NaN, not the infinity that a division by zero could give.
        if (v_read == 0.0)
            QVERIFY(std::isnan(row[6]));
        else
            QCOMPARE(row[6], row[5] / v_read);
        ++k;
    }

    // No hold is shorter than asked: from the first pulse to the last read the
    // board has seen every width and delay go by. (Single holds are not compared:
    // the board sees each command after a latency of its own.)
    double asked_ms = 0.0;
    // The first pulse has no delay before it. With 3 + 2 pulses and two loops: 6 * 8 + 4 * 10 + 9
    // * 5 = 133 ms.
    for (int i = 0; i < pulses.size(); ++i)
        asked_ms += (pulses[i] == '+' ? s.set_width : s.reset_width) + (i ? s.inter_delay : 0.0);
    const std::string first = dac_line(1, pulses[0] == '+' ? s.v_set : s.v_reset).toStdString();
    // "d22048" belongs to the zeroing, and the trace check above has shown that nothing goes to
    // output 2 earlier, so it marks the end of the last read. One millisecond is allowed for
    // timing error, and a span of -1.0 fails.
    QVERIFY(r.span(first, "d22048") >= (asked_ms - 1.0) / 1000.0);
}

void TestModuleMemPd::holds_end_on_the_clock_data() {
    QTest::addColumn<double>("delay");
    QTest::addColumn<int>("clock_reads");
    // Widths of 500 ms, the clock a quarter second later at every reading: a hold
    // ends at the first tick whose elapsed time has reached it, equal included.
    QTest::newRow("no delay") << 0.0 << 8;
    // The first delay tick reads exactly 250 ms, so a strict "greater than" would need one more
    // reading and give 9 instead of 8.
    QTest::newRow("delay reached exactly") << 250.0 << 8;
    QTest::newRow("delay of two readings") << 500.0 << 9;
}

void TestModuleMemPd::holds_end_on_the_clock() {
    QFETCH(double, delay);
    QFETCH(int, clock_reads);
    ThreadRun r(sim::resistor());
    Settings s;
    s.set_width = 500;
    s.reset_width = 500;
    s.inter_delay = delay;
    s.pot = 1;
    s.dep = 1;
    s.loops = 1;
    // The thread is made before run() here so that its clock and sleeper can be replaced before it
    // starts.
    r.make(s);
    auto reads = std::make_shared<int>(0);
    // Quarter seconds are exact in binary, so sums such as 100.25 and 100.5 carry no rounding and
    // a hold can be reached with true equality. The counter is shared because the thread keeps its
    // own copy of this lambda.
    r.thread->clock = [reads] { return 100.0 + 0.25 * (*reads)++; };
    std::vector<double> sleeps;
    r.thread->sleeper = [&sleeps](double sec) { sleeps.push_back(sec); };
    QVERIFY(r.run(s));
    QCOMPARE(row_kinds(r.rows), QStringLiteral("NDDE"));
    // The same two sleeps are expected for all three delays, although the longest one takes an
    // extra tick, so the holds themselves do not go through the sleeper.
    QCOMPARE(sleeps, (std::vector<double>{0.005, 0.005}));
    // Start; pulse: 250, 500 -> read, rest; delay: reached -> pulse; 250, 500 -> read.
    // The tick that stops reads no clock.
    QCOMPARE(*reads, clock_reads);
}

void TestModuleMemPd::abort_stops_at_next_tick_data() {
    QTest::addColumn<bool>("in_delay");  // else during the first pulse
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<QStringList>("trace");
    const QString pulse = dac_line(1, 0.5), read = dac_line(1, 0.1), rest = dac_line(1, 0.0);
    // No read follows the cut pulse, so there is no data row, but the outputs are still zeroed.
    QTest::newRow("during the first pulse") << false << QStringLiteral("NE") << (QStringList{pulse} + kZeroingLines);
    // The first pulse is complete with its read and its row; the second pulse must not appear in
    // the trace.
    QTest::newRow("during a delay") << true << QStringLiteral("NDE")
                                    << (QStringList{pulse, read, QStringLiteral("a*50"), rest} + kZeroingLines);
}

void TestModuleMemPd::abort_stops_at_next_tick() {
    QFETCH(bool, in_delay);
    QFETCH(QString, kinds);
    QFETCH(QStringList, trace);
    Settings s;
    // Holds long enough that the board simulator, slowed by a loaded machine, still
    // sees the chosen command well before the hold it starts has ended.
    s.set_width = 1000;
    s.inter_delay = 1000;
    s.pot = 3;
    // The first 0 V command on output 1 is the rest after the first read, which starts the delay;
    // the V_set command starts the first pulse.
    const std::string at = (in_delay ? dac_line(1, 0.0) : dac_line(1, s.v_set)).toStdString();
    // Null until the thread exists, because the hook is installed first and runs in another
    // thread. Declared before r, like done and at, so that all three outlive the hook that refers
    // to them.
    std::atomic<IO_Thread*> target{nullptr};
    std::atomic<bool> done{false};
    // ABORT as soon as the chosen command reaches the board.
    ThreadRun r(sim::memristor(), [&](const std::string& line) {
        // The exchange lets only the first matching command abort, even if the same line reaches
        // the board again.
        if (line == at && target.load() && !done.exchange(true)) target.load()->abort();
    });
    r.make(s);
    // Set before run(), so the thread cannot send the chosen command while the target is still
    // null.
    target = r.thread.get();
    QVERIFY(r.run(s));
    QCOMPARE(row_kinds(r.rows), kinds);
    QCOMPARE(settled_trace(r.board, trace), trace);
    // An abort is a normal end of the run and must not leave an error message.
    QVERIFY(!r.thread->error_message);
}

void TestModuleMemPd::page_and_defaults() {
    TabRun t;
    CreateClass& tab = *t.tab;
    QCOMPARE(tab.scan_type, QStringLiteral("P-D"));
    QCOMPARE(t.win.log(), QStringList{QStringLiteral("P-D module loaded")});
    // Joins label, default and unit of each row into one text, so a single comparison covers the
    // order and the number of rows as well.
    const auto rows = [](const CreateParameterSettingsBox& box) {
        QStringList out;
        for (std::size_t i = 0; i < box.le_list.size(); ++i)
            out << box.lbl_param_list[i]->text() + '|' + box.le_list[i]->text() + '|' + box.lbl_unit_list[i]->text();
        return out;
    };
    QCOMPARE(tab.pd_Pulse_ParamBox->groupbox->title(), QStringLiteral("Potentiation / depression pulses"));
    QCOMPARE(rows(*tab.pd_Pulse_ParamBox),
             QStringList({"V_set (potentiation)|0.5|V", "SET width|100|ms", "V_reset (depression)|-0.5|V",
                          "RESET width|100|ms", "Inter-pulse delay|50|ms"}));
    QCOMPARE(tab.pd_Train_ParamBox->groupbox->title(), QStringLiteral("Read && train setup"));  // shows one "&"
    QCOMPARE(rows(*tab.pd_Train_ParamBox),
             QStringList({"V_read|0.1|V", "Potentiation pulses|30|pulse(s)", "Depression pulses|30|pulse(s)",
                          "Number of P-D loops|1|loop(s)"}));
    ui::CreateGraphBox& g = *tab.PD_GraphBox;
    QCOMPARE(g.groupbox->title(), QStringLiteral("Weight update characteristics"));
    QCOMPARE(g.num_graph, 2);
    const QStringList titles{"Conductance vs pulse # (Linear)|Pulse #|G (S)",
                             "Conductance vs pulse # (Semi-Log)|Pulse #|Log(G (S))"};
    for (int i = 0; i < 2; ++i)
        QCOMPARE(g.title[i]->text() + '|' + g.plot[i]->axis(QCPAxis::atBottom)->label() + '|' +
                     g.plot[i]->axis(QCPAxis::atLeft)->label(),
                 titles[i]);
    // The parameter side takes one part of the width and the graph side four.
    QCOMPARE(tab.tab_hbox->stretch(0), 1);
    QCOMPARE(tab.tab_hbox->stretch(1), 4);
}

void TestModuleMemPd::rows_into_table_graphs_and_live_values() {
    TabRun t;
    CreateClass& tab = *t.tab;
    // Rows are fed to update_plot directly, without a run, so the table width and the header that
    // a run would set are set here.
    tab.result_data.reset(module_mem_pd::COL_NUMBER);
    tab.header = kHeader;
    // A full-width row of NaN marks the start of a loop; it opens a curve but is not stored.
    const Row fresh(module_mem_pd::COL_NUMBER, kNaN);
    const QStringList live_before = t.win.live();

    tab.update_plot(fresh);
    for (int g = 0; g < 2; ++g) {
        QCOMPARE(t.curves(g).size(), std::size_t(1));
        QVERIFY(is_newest_pen(t.curves(g)[0]->pen()));
    }
    // N counts stored rows, while count is already one ahead: after the start row they are 0 and
    // 1, after the first data row 1 and 2.
    QCOMPARE(tab.N, std::size_t(0));
    QCOMPARE(tab.count, std::size_t(1));
    QCOMPARE(t.win.live(), live_before);  // untouched

    // Loop 0: amplitude, read bias and current as shown live; conductances that
    // are positive, zero, NaN (read at 0 V) and negative.
    struct Case {
        Row row;
        QStringList live;
        double log_y;
    };
    const std::vector<Case> loop0{
        {{1, 1, 0, 0.5, 0.1, 1.2345e-06, 1.2345e-05}, {"- A", "0.50V", "0.10V", "1.23e-06A"}, std::log10(1.2345e-05)},
        {{2, 1, 0, 0.5, 0.1, 0.0, 0.0}, {"- A", "0.50V", "0.10V", "0.00e+00A"}, -10.0},
        {{3, -1, 0, -0.5, 0.0, -3.2e-07, kNaN}, {"- A", "-0.50V", "0.00V", "-3.20e-07A"}, -10.0},
        {{4, -1, 0, -0.5, 0.1, -2e-07, -2e-06}, {"- A", "-0.50V", "0.10V", "-2.00e-07A"}, std::log10(2e-06)},
    };
    for (std::size_t k = 0; k < loop0.size(); ++k) {
        tab.update_plot(loop0[k].row);
        QCOMPARE(t.win.live(), loop0[k].live);
        QCOMPARE(t.win.LiveBox->lbl_status_value->text(), QStringLiteral("Running..."));
        QCOMPARE(tab.N, k + 1);
        QCOMPARE(tab.count, k + 2);
        const ui::GraphCurve& lin = *t.curves(0).back();
        const ui::GraphCurve& log = *t.curves(1).back();
        QCOMPARE(std::size_t(lin.size()), k + 1);  // the k-th row: k points
        QCOMPARE(std::size_t(log.size()), k + 1);
        const int i = static_cast<int>(k);
        // Both graphs take the pulse number, the first value of the row, as x.
        QCOMPARE(lin.x(i), loop0[k].row[0]);
        QCOMPARE(log.x(i), loop0[k].row[0]);
        // NaN is not equal to itself, so it is tested by kind. The linear graph keeps the NaN,
        // while the semi-log one shows the same row at -10.
        if (std::isnan(loop0[k].row[6]))
            QVERIFY(std::isnan(lin.y(i)));
        else
            QCOMPARE(lin.y(i), loop0[k].row[6]);
        QCOMPARE(log.y(i), loop0[k].log_y);
    }

    // The next loop: a second curve on each graph, the older turned blue.
    tab.update_plot(fresh);
    // start is the table index of the new loop's first row: four rows are stored, so the next goes
    // to index 4 and has pulse number 5.
    QCOMPARE(tab.start, std::size_t(4));
    tab.update_plot({5, 1, 1, 0.5, 0.1, 1e-06, 1e-05});
    for (int g = 0; g < 2; ++g) {
        QCOMPARE(t.curves(g).size(), std::size_t(2));
        QVERIFY(is_older_pen(t.curves(g)[0]->pen()));
        QVERIFY(is_newest_pen(t.curves(g)[1]->pen()));
        QCOMPARE(t.curves(g)[0]->size(), 4);
        QCOMPARE(t.curves(g)[1]->size(), 1);
        QCOMPARE(t.curves(g)[1]->x(0), 5.0);
    }

    // The end row (six values) stores and draws nothing; the rows are saved as stored.
    tab.update_plot(end_row());
    QVERIFY(!tab.measurement_done_flag);  // reset by the end of the run
    QCOMPARE(t.curves(0)[1]->size(), 1);
    const QStringList lines = t.csv_lines();
    // The header and five data rows: neither of the two start rows nor the end row reaches the
    // file.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], kHeader);
    // The third data row shows the number format, and that a NaN conductance is written as NAN and
    // not left empty.
    QCOMPARE(lines[3], QStringLiteral("3.000000E+00,-1.000000E+00,0.000000E+00,-5.000000E-01,0.000000E+00,"
                                      "-3.200000E-07,NAN"));
    QVERIFY(QFileInfo(t.path(QStringLiteral("noname.jpg"))).size() > 0);
    QCOMPARE(t.win.LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
}

void TestModuleMemPd::defaults_aborted_before_first_read() {
    TabRun t;
    t.tab->run_measurement();
    QVERIFY(t.tab->IO_Thread);
    t.tab->abort_measurement();  // during the 100 ms SET pulse
    QVERIFY(t.wait_end());
    QCOMPARE(t.boxes.count(), 0);

    const QVariantMap& kw = t.tab->IO_Thread->kwargs;
    // Six doubles, three integers, the port and the scan type. A missing or extra key changes the
    // count.
    QCOMPARE(kw.size(), 11);
    QCOMPARE(kw.value("com_port").toString(), QString::fromStdString(t.board.port_name()));
    QCOMPARE(kw.value("scan_type").toString(), QStringLiteral("P-D"));
    const QStringList doubles{"v_set", "set_width", "v_reset", "reset_width", "inter_delay", "v_read"};
    const QVector<double> want{0.5, 100.0, -0.5, 100.0, 50.0, 0.1};
    for (int i = 0; i < doubles.size(); ++i) {
        // The type is checked besides the value because a QVariant holding the text "0.5" would
        // also convert to 0.5.
        QCOMPARE(kw.value(doubles[i]).userType(), int(QMetaType::Double));
        QCOMPARE(kw.value(doubles[i]).toDouble(), want[i]);
    }
    for (const char* name : {"pot_count", "dep_count", "loops"})
        QCOMPARE(kw.value(name).userType(), int(QMetaType::Int));
    QCOMPARE(kw.value("pot_count").toInt(), 30);
    QCOMPARE(kw.value("dep_count").toInt(), 30);
    QCOMPARE(kw.value("loops").toInt(), 1);
    QCOMPARE(t.tab->tot_num_measure_points, 70LL);

    QCOMPARE(t.tab->N, std::size_t(0));
    // A run aborted before its first read still saves its files: the CSV holds the header alone,
    // and the picture is written as well.
    QCOMPARE(t.csv_lines(), QStringList{kHeader});
    QVERIFY(QFileInfo(t.path(QStringLiteral("noname.jpg"))).size() > 0);
    // One start logs this line twice, both before "Measurement start!".
    QCOMPARE(t.win.log().count(QStringLiteral("Run Measurement: P-D")), 2);
    QVERIFY(gui::in_order(t.win.log(), {QStringLiteral("Run Measurement: P-D"), QStringLiteral("Run Measurement: P-D"),
                                        QStringLiteral("Measurement start!"), QStringLiteral("Measurement done!")}));
    QCOMPARE(settled_trace(t.board, QStringList{dac_line(1, 0.5)} + kZeroingLines), QStringList{dac_line(1, 0.5)} + kZeroingLines);
    QCOMPARE(t.win.LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
}

void TestModuleMemPd::run_saves_rows_and_picture() {
    TabRun t;
    // 50 ms is the shortest width the tab accepts, and the delay is zero, so the six pulses take
    // about 300 ms.
    t.fields({"0.5", "50", "-0.5", "50", "0"}, {"0.1", "2", "1", "2"});
    t.tab->run_measurement();
    QVERIFY(t.wait_end());
    QCOMPARE(t.boxes.count(), 0);

    const QStringList lines = t.csv_lines();
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines[0], kHeader);
    QCOMPARE(t.tab->N, std::size_t(6));
    const double phases[] = {1, 1, -1, 1, 1, -1};
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList cells = lines[i].split(',');
        QCOMPARE(cells.size(), 7);
        // Every number is written in exponent form. NAN contains no 'E', so this also requires
        // each conductance to be a real number.
        for (const QString& c : cells) QVERIFY2(c.contains('E'), qPrintable(c));
        QCOMPARE(cells[0].toDouble(), double(i));
        QCOMPARE(cells[1].toDouble(), phases[i - 1]);
        QCOMPARE(cells[2].toDouble(), i <= 3 ? 0.0 : 1.0);
        // One product covers both phases because the two amplitudes are opposite: 1 * 0.5 and -1 *
        // 0.5.
        QCOMPARE(cells[3].toDouble(), phases[i - 1] * 0.5);
        QCOMPARE(cells[4].toDouble(), 0.1);
    }
    // The memristor's conductance rises with each SET pulse and falls with the RESET.
    const ResultTable& table = t.tab->result_data;
    // Table indices start at 0: rows 0 and 1 follow the two SET pulses of the first loop and row 2
    // its RESET; column 6 is the conductance.
    QVERIFY(table.at(1, 6) > table.at(0, 6) && table.at(2, 6) < table.at(1, 6));
    QVERIFY(QFileInfo(t.path(QStringLiteral("noname.jpg"))).size() > 0);
    QVERIFY(t.win.log().contains(QStringLiteral("Data saved to: ") + shown_file_path(t.dir.path(), QStringLiteral("noname.csv"))));

    // One curve per loop on each graph, only the last red; both loops drawn in full.
    for (int g = 0; g < 2; ++g) {
        QCOMPARE(t.curves(g).size(), std::size_t(2));
        QVERIFY(is_older_pen(t.curves(g)[0]->pen()));
        QVERIFY(is_newest_pen(t.curves(g)[1]->pen()));
        for (int c = 0; c < 2; ++c) {
            QCOMPARE(t.curves(g)[static_cast<std::size_t>(c)]->size(), 3);
            for (int i = 0; i < 3; ++i) {
                // Each loop has three pulses, so point 0 of the second curve is table row 3, which
                // is pulse 4.
                const auto row = static_cast<std::size_t>(3 * c + i);
                QCOMPARE(t.curves(g)[static_cast<std::size_t>(c)]->x(i), table.at(row, 0));
                const double y = g == 0 ? table.at(row, 6) : std::log10(std::fabs(table.at(row, 6)));
                QCOMPARE(t.curves(g)[static_cast<std::size_t>(c)]->y(i), y);
            }
        }
    }
    QCOMPARE(t.win.LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
}

void TestModuleMemPd::refused_starts() {
    TabRun t;
    t.fields({"0.5", "50", "-0.5", "50", "0"}, {"0.1", "1", "1", "1"});
    t.tab->run_measurement();
    QVERIFY(t.wait_end());
    QCOMPARE(t.tab->N, std::size_t(2));
    // Kept to show that neither refused start below replaces the thread of the finished run.
    IO_Thread_Super* const first = t.tab->IO_Thread;
    // Emptied after the good run, so that any command from the refused starts would show up at the
    // end.
    t.board.clear_trace();
    const int starts = t.win.log().count(QStringLiteral("Measurement start!"));

    // A refused value leaves the last run's table, header and curves.
    t.fields({}, {"0.1", "1", "1", "1.5"});
    t.tab->run_measurement();
    QCOMPARE(t.boxes.summary(),
             QStringList{QStringLiteral("Error|Error: Number of P-D loops must be a whole number, got 1.5")});
    QCOMPARE(t.tab->IO_Thread, first);
    QCOMPARE(t.tab->header, kHeader);
    QCOMPARE(t.tab->result_data.rows(), std::size_t(2));
    QCOMPARE(t.curves(0).size(), std::size_t(1));
    QCOMPARE(t.curves(1)[0]->size(), 2);
    QCOMPARE(t.win.LiveBox->lbl_status_value->text(), QStringLiteral("Abort"));
    const QStringList log = t.win.log();
    // Only the part after the last finished run is counted: the refused start logs its two opening
    // lines but no "Measurement start!".
    QCOMPARE(log.mid(log.lastIndexOf(QStringLiteral("Measurement done!")) + 1)
                 .count(QStringLiteral("Run Measurement: P-D")),
             2);
    QCOMPARE(log.count(QStringLiteral("Measurement start!")), starts);

    // A port that cannot be opened comes after the checks: the table and the graphs are reset.
    t.boxes.clear();
    // The loop count is made valid again, so the only thing left to fail is opening the port.
    t.fields({}, {"0.1", "1", "1", "1"});
    t.win.ConnectionControlBox->cb_connect_TFT->setEditable(true);
    // The path lies inside the test's own temporary directory, where nothing has this name, so
    // opening it must fail.
    t.win.ConnectionControlBox->cb_connect_TFT->setEditText(t.path(QStringLiteral("no-such-port")));
    t.tab->run_measurement();
    QCOMPARE(t.boxes.count(), 1);
    QVERIFY2(t.boxes.summary()[0].startsWith(QStringLiteral("Error|Error: Cannot open ")),
             qPrintable(t.boxes.summary()[0]));
    QCOMPARE(t.tab->IO_Thread, first);
    QCOMPARE(t.tab->result_data.rows(), std::size_t(0));
    QVERIFY(t.curves(0).empty());
    QVERIFY(t.curves(1).empty());
    // Commands reach the board with a delay; the pause gives a stray one time to arrive before the
    // trace is required to be empty.
    QTest::qWait(50);
    QVERIFY(t.board.trace().empty());
    QCOMPARE(t.csv_lines(QStringLiteral("noname(1).csv")), QStringList());
}

// Supplies main() with the application object that the widgets need. The class is declared in this
// source file, so its generated moc code has to be included here too.
QTEST_MAIN(TestModuleMemPd)
#include "test_module_mem_pd.moc"
