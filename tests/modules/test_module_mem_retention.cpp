// The retention tab: its parameter rules, its timed thread against the pty board
// simulator (programming pulse, read bias, reads until the total time, ABORT in
// the pulse), and whole runs through the tab in a window built from the real
// panels (CSV, picture, plots, refusals).

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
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

#include "modules/module_mem_retention.h"
#include "support/board_sim.h"
#include "text/text.h"
#include "text/value_error.h"
#include "support/gui_helpers.h"
#include "support/mem_thread_run.h"
#include "support/panels/panel_window.h"
#include "support/sweep_run.h"
#include "support/sweep_trace.h"
#include "ui/CreateConnectionControlBox.h"
#include "ui/CreateDataSettingsBox.h"
#include "ui/CreateGraphBox.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateLogBox.h"
#include "ui/CreateParameterSettingsBox.h"
#include "ui/CreateRunBox.h"
#include "ui/TimeDisplayBox.h"

using module_mem_retention::CreateClass;
using module_mem_retention::IO_Thread;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using sweeptrace::folded;

// Settings as the tab hands them over.
struct Settings {
    double v_program = 0.5, program_width = 50, v_read = 0.1, total_time = 0.12, read_interval = 20, wait_time = 0;
    QVariantMap kwargs(const std::string& port) const {
        module_mem_retention::Params p;
        p.v_program = v_program;
        p.program_width = program_width;
        p.v_read = v_read;
        p.total_time = total_time;
        p.read_interval = read_interval;
        p.wait_time = wait_time;
        return p.kwargs(QString::fromStdString(port), QStringLiteral("Retention"));
    }
};

// One thread run against the simulator, outside any tab. The thread's sleeps are
// recorded (and really slept) rather than timed at the board, whose clock lags
// behind when the machine is busy.
struct ThreadRun : MemThreadRun<IO_Thread, Settings> {
    std::vector<double> sleeps;  // written by the thread, read once it has ended
    std::function<void(double)> on_sleep;

    explicit ThreadRun(sim::ModelPtr model = sim::memristor(), std::function<void(const std::string&)> on_line = {})
        : MemThreadRun(std::move(model), std::move(on_line)) {
        prepare = [this](IO_Thread& t) {
            t.sleeper = [this](double sec) {
                sleeps.push_back(sec);
                if (on_sleep) on_sleep(sec);
                sweep::sleep_seconds(sec);
            };
        };
    }
    // The board receives the last commands a moment after the thread has sent them.
    QStringList trace() const { return folded(board.trace()); }
};

// The memristor's reading at the read bias after one programming pulse: the
// board applies the voltage of the code, the row divides by v_read as typed.
double memristor_amps(double g_start, double v_program, double v_read) {
    auto m = sim::memristor({1e-6, 1e-4, g_start, 0.3, -0.3, 0.2});
    m->on_dac(1, {bias_code(v_program), 2048, 0});
    return m->current({bias_code(v_read), 2048, 0});
}
// Within the ADC's quantisation: half a count of the channel read is below 2e-4 of
// the current once it is past A3's span.
bool near_reading(double measured, double expected) {
    return std::fabs(measured - expected) <= 5e-4 * std::fabs(expected) + 2e-10;
}

// The panels a tab reaches through `main`, and a tab widget of eight pages with
// the tab under test first.
struct TabRun {
    QTemporaryDir dir;
    sim::BoardSim board{sim::memristor()};
    testwin::PanelWindow win{{/*time_panel=*/false, /*run_enabled=*/true}};
    gui::BoxRecorder boxes;
    std::unique_ptr<CreateClass> tab;

    TabRun() {
        win.DataSettingsBox->root.dirName = dir.path();
        win.ConnectionControlBox->cb_connect_TFT->addItem(QString::fromStdString(board.port_name()));
        tab = CreateClass_Super::create<CreateClass>(&win);
        win.add_pages(tab->tab, tab->scan_type, 0, 8);
        win.show_exposed();
    }
    ~TabRun() {
        if (tab->IO_Thread) tab->IO_Thread->wait(5000);
    }
    // V_program, program width, V_read; total time, read interval, delay.
    void fields(const QStringList& pulse, const QStringList& time) {
        for (int i = 0; i < pulse.size(); ++i) tab->ret_Pulse_ParamBox->le_list[i]->setText(pulse[i]);
        for (int i = 0; i < time.size(); ++i) tab->ret_Time_ParamBox->le_list[i]->setText(time[i]);
    }
    bool wait_end() {
        return tab->IO_Thread && tab->IO_Thread->wait(20000) &&
               gui::wait_until([this] { return win.log().contains(QStringLiteral("Measurement done!")); });
    }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    QStringList csv_lines(const QString& name = QStringLiteral("noname.csv")) const {
        return gui::text_lines(path(name));
    }
};

const QString kHeader = QStringLiteral("Time(s), V_read(V), Current(A), Conductance(S)");

}  // namespace

class TestModuleMemRetention : public QObject {
    Q_OBJECT

private slots:
    void parameter_rules_data();
    void parameter_rules();
    void log_conductance_data();
    void log_conductance();
    void scan_data();
    void scan();
    void conductance_column_data();
    void conductance_column();
    void time_column_and_pulse_sleeps();
    void abort_during_pulse_completes_the_preamble();
    void page_and_defaults();
    void defaults_aborted_before_first_read();
    void run_saves_rows_and_picture_data();
    void run_saves_rows_and_picture();
    void refused_starts();
};

void TestModuleMemRetention::parameter_rules_data() {
    QTest::addColumn<QStringList>("pulse");  // V_program, program width, V_read
    QTest::addColumn<QStringList>("time");   // total time, read interval, delay
    QTest::addColumn<QString>("message");    // empty: accepted
    QTest::addColumn<qlonglong>("rows");

    const QStringList p{"0.5", "100", "0.1"}, t{"60", "500", "0"};
    QTest::newRow("defaults") << p << t << QString() << 10120LL;
    QTest::newRow("lower bounds") << QStringList{"-10", "50", "-10"} << QStringList{"0.05", "50", "0"} << QString()
                                  << 10001LL;
    QTest::newRow("upper bounds") << QStringList{"10", "100000", "10"} << QStringList{"86400", "100000", "100"}
                                  << QString() << 10864LL;
    QTest::newRow("shortest time, longest interval") << p << QStringList{"0.05", "100000", "0"} << QString() << 10000LL;
    QTest::newRow("longest time, shortest interval") << p << QStringList{"86400", "50", "0"} << QString() << 1738000LL;
    QTest::newRow("rounded before the check") << QStringList{"10.00004", " 100 ", "0.1"} << t << QString() << 10120LL;

    QTest::newRow("V_program") << QStringList{"12", "100", "0.1"} << t
                               << "V_program 12.0 exceeds available range (-10..10 V)" << 0LL;
    QTest::newRow("V_read before the width") << QStringList{"0.5", "10", "20"} << t
                                             << "V_read 20.0 exceeds available range (-10..10 V)" << 0LL;
    QTest::newRow("program width") << QStringList{"0.5", "49.99", "0.1"} << t
                                   << "Program width 49.99 ms is below the 50 ms host-timing floor or too large" << 0LL;
    QTest::newRow("read interval") << p << QStringList{"60", "100000.5", "0"}
                                   << "Read interval 100000.5 ms is below the 50 ms host-timing floor or too large"
                                   << 0LL;
    QTest::newRow("total time") << p << QStringList{"0.04", "500", "0"}
                                << "Total retention time 0.04 exceeds available range" << 0LL;
    QTest::newRow("total time above") << p << QStringList{"86400.0001", "500", "-1"}
                                      << "Total retention time 86400.0001 exceeds available range" << 0LL;
    QTest::newRow("delay") << p << QStringList{"60", "500", "-1"} << "Delay -1.0 exceeds available range" << 0LL;
    QTest::newRow("too many digits") << QStringList{"0.5", "100", QString(400, '9')} << t
                                     << "V_read inf exceeds available range (-10..10 V)" << 0LL;
    // A field that does not convert wins over every range, wherever it is.
    QTest::newRow("empty field") << QStringList{"12", "100", "0.1"} << QStringList{"60", "500", ""}
                                 << "\"\" is not a number" << 0LL;
    QTest::newRow("lone sign") << QStringList{"12", "-", "0.1"} << t << "\"-\" is not a number" << 0LL;
    QTest::newRow("two numbers") << p << QStringList{"1 2", "10", "0"} << "\"1 2\" is not a number" << 0LL;
    QTest::newRow("trailing comma") << p << QStringList{"60", "500,", "0"} << "\"500,\" is not a number" << 0LL;
}

void TestModuleMemRetention::parameter_rules() {
    QFETCH(QStringList, pulse);
    QFETCH(QStringList, time);
    QFETCH(QString, message);
    QFETCH(qlonglong, rows);
    try {
        const module_mem_retention::Params p = module_mem_retention::read_params(pulse, time);
        QVERIFY2(message.isEmpty(), "accepted");
        QCOMPARE(p.tot_num_measure_points, rows);
    } catch (const ValueError& e) {
        QCOMPARE(QString::fromStdString(e.what()), message);
    }
}

void TestModuleMemRetention::log_conductance_data() {
    QTest::addColumn<double>("siemens");
    QTest::addColumn<double>("y");
    QTest::newRow("zero") << 0.0 << -10.0;
    QTest::newRow("NaN") << kNaN << -10.0;
    QTest::newRow("negative") << -2e-6 << std::log10(2e-6);
    QTest::newRow("positive") << 1e-4 << -4.0;
}

void TestModuleMemRetention::log_conductance() {
    QFETCH(double, siemens);
    QFETCH(double, y);
    QCOMPARE(module_mem_retention::log_conductance(siemens), y);
}

void TestModuleMemRetention::scan_data() {
    QTest::addColumn<double>("g_start");
    QTest::addColumn<double>("v_program");
    QTest::addColumn<double>("total_time");
    QTest::addColumn<double>("wait_time");
    QTest::addColumn<bool>("reads");
    QTest::newRow("SET, then reads") << 1e-6 << 0.5 << 0.2 << 0.03 << true;
    QTest::newRow("RESET, then reads") << 1e-4 << -0.5 << 0.2 << 0.0 << true;
    // Shorter than one interval: the pulse is applied, nothing is read.
    QTest::newRow("total below one interval") << 1e-6 << 0.5 << 0.01 << 0.0 << false;
}

void TestModuleMemRetention::scan() {
    QFETCH(double, g_start);
    QFETCH(double, v_program);
    QFETCH(double, total_time);
    QFETCH(double, wait_time);
    QFETCH(bool, reads);
    ThreadRun r(sim::memristor({1e-6, 1e-4, g_start, 0.3, -0.3, 0.2}));
    Settings s;
    s.v_program = v_program;
    s.total_time = total_time;
    s.wait_time = wait_time;
    QVERIFY(r.run(s));
    QVERIFY(!r.thread->error_message);

    // Pulse, read bias (sent once), the reads, zeroing; nothing on outputs 2 and 3 before it.
    const std::vector<Row> data = r.data_rows();
    QStringList want{dac_line(1, v_program), dac_line(1, 0.1)};
    if (!data.empty()) want << QStringLiteral("a*%1").arg(data.size() * config::ADC_AVERAGE_READING);
    QTRY_COMPARE(r.trace(), want + kZeroingLines);
    QCOMPARE(row_kinds(r.rows), QStringLiteral("N") + QString(static_cast<int>(data.size()), 'D') + 'E');
    QCOMPARE(r.rows.front().size(), module_mem_retention::COL_NUMBER);
    // The pulse width, then the delay, between the two bias commands and the reads.
    QCOMPARE(r.sleeps, (std::vector<double>{s.program_width / 1000.0, wait_time}));
    if (!reads) {
        QVERIFY(data.empty());
        return;
    }
    QVERIFY2(data.size() >= 2, qPrintable(QString::number(data.size())));

    const double amps = memristor_amps(g_start, v_program, 0.1);
    double last = 0.0;
    for (const Row& row : data) {
        QCOMPARE(row.size(), module_mem_retention::COL_NUMBER);
        QVERIFY(row[0] > last && row[0] <= total_time);
        last = row[0];
        QCOMPARE(row[1], 0.1);
        QVERIFY2(near_reading(row[2], amps), qPrintable(QString::number(row[2])));
        QCOMPARE(row[3], row[2] / 0.1);
    }
    // The time counts from the end of the delay; the first read comes an interval later.
    QVERIFY(data.front()[0] >= (s.read_interval - 1) / 1000.0);
}

void TestModuleMemRetention::conductance_column_data() {
    QTest::addColumn<double>("v_read");
    QTest::newRow("0 V") << 0.0;
    QTest::newRow("-0 V") << -0.0;
    QTest::newRow("negative") << -0.2;
}

void TestModuleMemRetention::conductance_column() {
    QFETCH(double, v_read);
    ThreadRun r(sim::custom([](int, int, int) { return 1e-6; }));
    Settings s;
    s.v_read = v_read;
    // Room for a first read also when the first timeout comes late (a busy machine).
    s.total_time = 0.2;
    s.read_interval = 10;
    QVERIFY(r.run(s));
    const std::vector<Row> data = r.data_rows();
    QVERIFY(!data.empty());
    for (const Row& row : data) {
        QVERIFY2(near_reading(row[2], 1e-6), qPrintable(QString::number(row[2])));
        if (v_read == 0.0)
            QVERIFY(std::isnan(row[3]));
        else
            QCOMPARE(row[3], row[2] / v_read);  // sign included
    }
}

void TestModuleMemRetention::time_column_and_pulse_sleeps() {
    ThreadRun r(sim::resistor());
    Settings s;
    s.program_width = 100.5;
    s.wait_time = 0.3;
    s.total_time = 0.5;
    s.read_interval = 5;
    r.make(s);
    // The clock reads 100 s when the timer starts and a quarter second more at each timeout.
    auto ticks = std::make_shared<int>(0);
    r.thread->clock = [ticks] { return 100.0 + 0.25 * (*ticks)++; };
    std::vector<double> sleeps;
    r.thread->sleeper = [&sleeps](double sec) { sleeps.push_back(sec); };
    QVERIFY(r.run(s));
    QCOMPARE(sleeps, (std::vector<double>{0.1005, 0.3}));
    // An elapsed time equal to the total is still read; the next, greater one ends the run.
    const std::vector<Row> data = r.data_rows();
    QCOMPARE(data.size(), std::size_t(2));
    QCOMPARE(data[0][0], 0.25);
    QCOMPARE(data[1][0], 0.5);
    QCOMPARE(*ticks, 4);  // start, two reads, the one past the total; the stopping timeout reads no clock
}

void TestModuleMemRetention::abort_during_pulse_completes_the_preamble() {
    ThreadRun r;
    Settings s;
    s.program_width = 150;
    s.wait_time = 0.05;
    r.make(s);
    IO_Thread* const thread = r.thread.get();
    // ABORT (flag cleared; any thread may) while the pulse is held.
    r.on_sleep = [&r, thread](double) {
        if (r.sleeps.size() == 1) thread->abort();
    };
    QVERIFY(r.run(s));
    QCOMPARE(row_kinds(r.rows), QStringLiteral("NE"));
    QCOMPARE(r.sleeps, (std::vector<double>{0.15, 0.05}));
    QTRY_COMPARE(r.trace(), QStringList({dac_line(1, s.v_program), dac_line(1, s.v_read)}) + kZeroingLines);
    QVERIFY(!r.thread->error_message);
}

void TestModuleMemRetention::page_and_defaults() {
    TabRun t;
    CreateClass& tab = *t.tab;
    QCOMPARE(tab.scan_type, QStringLiteral("Retention"));
    QCOMPARE(t.win.log(), QStringList{QStringLiteral("Retention module loaded")});
    const auto rows = [](const CreateParameterSettingsBox& box) {
        QStringList out;
        for (std::size_t i = 0; i < box.le_list.size(); ++i)
            out << box.lbl_param_list[i]->text() + '|' + box.le_list[i]->text() + '|' + box.lbl_unit_list[i]->text();
        return out;
    };
    QCOMPARE(tab.ret_Pulse_ParamBox->groupbox->title(), QStringLiteral("Program && read setup"));  // shows one "&"
    QCOMPARE(rows(*tab.ret_Pulse_ParamBox),
             QStringList({"V_program (SET/RESET)|0.5|V", "Program width|100|ms", "V_read|0.1|V"}));
    QCOMPARE(tab.ret_Time_ParamBox->groupbox->title(), QStringLiteral("Measurement speed setup"));
    QCOMPARE(rows(*tab.ret_Time_ParamBox),
             QStringList({"Total retention time|60|s", "Read interval|500|ms", "Delay before first read|0|s"}));
    ui::CreateGraphBox& g = *tab.Ret_GraphBox;
    QCOMPARE(g.groupbox->title(), QStringLiteral("Retention characteristics"));
    QCOMPARE(g.num_graph, 2);
    const QStringList titles{"Current-t (Linear)|Time (s)|Current (A)", "Conductance-t (Semi-Log)|Time (s)|Log(G (S))"};
    for (int i = 0; i < 2; ++i)
        QCOMPARE(g.title[i]->text() + '|' + g.plot[i]->axis(QCPAxis::atBottom)->label() + '|' +
                     g.plot[i]->axis(QCPAxis::atLeft)->label(),
                 titles[i]);
}

void TestModuleMemRetention::defaults_aborted_before_first_read() {
    TabRun t;
    t.tab->run_measurement();
    QVERIFY(t.tab->IO_Thread);
    t.tab->abort_measurement();  // during the 100 ms pulse
    QVERIFY(t.wait_end());
    QCOMPARE(t.boxes.count(), 0);

    const QVariantMap& kw = t.tab->IO_Thread->kwargs;
    QCOMPARE(kw.value("com_port").toString(), QString::fromStdString(t.board.port_name()));
    QCOMPARE(kw.value("scan_type").toString(), QStringLiteral("Retention"));
    const QStringList names{"v_program", "program_width", "v_read", "total_time", "read_interval", "wait_time"};
    const QVector<double> want{0.5, 100.0, 0.1, 60.0, 500.0, 0.0};
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(kw.value(names[i]).userType(), int(QMetaType::Double));
        QCOMPARE(kw.value(names[i]).toDouble(), want[i]);
    }
    QCOMPARE(t.tab->tot_num_measure_points, 10120LL);

    QCOMPARE(t.tab->N, std::size_t(0));
    QCOMPARE(t.csv_lines(), QStringList{kHeader});
    QVERIFY(QFileInfo(t.path(QStringLiteral("noname.jpg"))).size() > 0);
    QCOMPARE(t.win.log().count(QStringLiteral("Run Measurement: Retention")), 2);
    QVERIFY(gui::in_order(t.win.log(), {QStringLiteral("Run Measurement: Retention"),
                                        QStringLiteral("Run Measurement: Retention"),
                                        QStringLiteral("Measurement start!"), QStringLiteral("Measurement done!")}));
    QTRY_COMPARE(folded(t.board.trace()), QStringList({dac_line(1, 0.5), dac_line(1, 0.1)}) + kZeroingLines);
    QCOMPARE(t.win.LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
}

void TestModuleMemRetention::run_saves_rows_and_picture_data() {
    QTest::addColumn<QString>("v_read");
    QTest::newRow("read at 0.1 V") << QStringLiteral("0.1");
    QTest::newRow("read at 0 V") << QStringLiteral("0");
}

void TestModuleMemRetention::run_saves_rows_and_picture() {
    QFETCH(QString, v_read);
    TabRun t;
    t.fields({"0.5", "50", v_read}, {"0.3", "50", "0"});
    std::vector<QStringList> live;  // the live values while rows arrive
    const auto sample = [&] {
        if (t.tab->N > 0 && live.empty()) {
            QStringList v;
            for (QLabel* l : t.win.LiveBox->lbl_value_list) v << l->text();
            live.push_back(v);
        }
    };
    t.tab->run_measurement();
    // Also right after the tab has taken a row (connected after it), for a window
    // slow enough to take the whole run in one go.
    QVERIFY(t.tab->IO_Thread);
    QObject::connect(t.tab->IO_Thread, &IO_Thread_Super::signal, &t.win, [&](const Row& row) {
        if (!is_end_row(row)) sample();
    });
    QVERIFY(gui::wait_until([&] {
        sample();
        return t.win.log().contains(QStringLiteral("Measurement done!"));
    }, 20000));
    QCOMPARE(t.boxes.count(), 0);
    const double vr = v_read.toDouble();

    const QStringList lines = t.csv_lines();
    QVERIFY(lines.size() >= 3);
    QCOMPARE(lines[0], kHeader);
    QCOMPARE(std::size_t(lines.size() - 1), t.tab->N);
    const ResultTable& table = t.tab->result_data;
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList cells = lines[i].split(',');
        QCOMPARE(cells.size(), 4);
        QVERIFY(cells[0].toDouble() > 0.0 && cells[0].toDouble() <= 0.3);
        QCOMPARE(cells[1].toDouble(), vr);
        if (vr == 0.0) {
            QCOMPARE(cells[2].toDouble(), 0.0);
            QCOMPARE(cells[3], QStringLiteral("NAN"));
        } else {
            QVERIFY(near_reading(cells[2].toDouble(), memristor_amps(1e-6, 0.5, vr)));
        }
    }
    QVERIFY(QFileInfo(t.path(QStringLiteral("noname.jpg"))).size() > 0);
    QVERIFY(t.win.log().contains(QStringLiteral("Data saved to: ") + shown_file_path(t.dir.path(), QStringLiteral("noname.csv"))));

    // One curve per plot: the current with its sign, and log10 |G| (-10 for NaN).
    const auto& g = t.tab->Ret_GraphBox->subplot_container;
    QCOMPARE(g[0].size(), std::size_t(1));
    QCOMPARE(g[1].size(), std::size_t(1));
    QCOMPARE(std::size_t(g[0][0]->size()), t.tab->N);
    QCOMPARE(std::size_t(g[1][0]->size()), t.tab->N);
    for (int i = 0; i < g[0][0]->size(); ++i) {
        const auto row = static_cast<std::size_t>(i);
        QCOMPARE(g[0][0]->x(i), table.at(row, 0));
        QCOMPARE(g[0][0]->y(i), table.at(row, 2));
        QCOMPARE(g[1][0]->y(i), vr == 0.0 ? -10.0 : std::log10(std::fabs(table.at(row, 3))));
    }
    QCOMPARE(live.size(), std::size_t(1));
    QCOMPARE(live[0].mid(0, 3), QStringList({"- A", "- V", QString::fromStdString(text::fixed2(vr)) + "V"}));
    QVERIFY(live[0][3].endsWith(QStringLiteral("A")));
    QCOMPARE(t.win.LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
}

void TestModuleMemRetention::refused_starts() {
    TabRun t;
    t.fields({"0.5", "50", "0.1"}, {"0.1", "50", "0"});
    t.tab->run_measurement();
    QVERIFY(t.wait_end());
    const std::size_t points = t.tab->N;
    QVERIFY(points > 0);
    IO_Thread_Super* const first = t.tab->IO_Thread;
    t.board.clear_trace();

    // A refused value leaves the last run's table, header and curves.
    t.fields({"12", "10", "0.1"}, {});
    t.tab->run_measurement();
    QCOMPARE(t.boxes.summary(),
             QStringList{QStringLiteral("Error|Error: V_program 12.0 exceeds available range (-10..10 V)")});
    QCOMPARE(t.tab->IO_Thread, first);
    QCOMPARE(t.tab->header, kHeader);
    QCOMPARE(t.tab->result_data.rows(), points);
    QCOMPARE(t.tab->Ret_GraphBox->subplot_container[0].size(), std::size_t(1));
    QCOMPARE(std::size_t(t.tab->Ret_GraphBox->subplot_container[1][0]->size()), points);
    QCOMPARE(t.win.LiveBox->lbl_status_value->text(), QStringLiteral("Abort"));

    // A port that cannot be opened comes after the checks: the table and the graphs are reset.
    t.boxes.clear();
    t.fields({"0.5", "50", "0.1"}, {});
    t.win.ConnectionControlBox->cb_connect_TFT->setEditable(true);
    t.win.ConnectionControlBox->cb_connect_TFT->setEditText(t.path(QStringLiteral("no-such-port")));
    t.tab->run_measurement();
    QCOMPARE(t.boxes.count(), 1);
    QVERIFY2(t.boxes.summary()[0].startsWith(QStringLiteral("Error|Error: Cannot open ")),
             qPrintable(t.boxes.summary()[0]));
    QCOMPARE(t.tab->result_data.rows(), std::size_t(0));
    QVERIFY(t.tab->Ret_GraphBox->subplot_container[0].empty());
    QVERIFY(t.tab->Ret_GraphBox->subplot_container[1].empty());
    QTest::qWait(50);
    QVERIFY(t.board.trace().empty());
    QCOMPARE(t.csv_lines(QStringLiteral("noname(1).csv")), QStringList());
}

QTEST_MAIN(TestModuleMemRetention)
#include "test_module_mem_retention.moc"
