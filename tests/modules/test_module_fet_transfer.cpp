// The FET transfer tab: its sweep thread against the pty board simulator (order of
// the bias commands, where the delay falls, the rows), and whole runs through the
// tab in a small window built from the real panels.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/module_fet_transfer.h"
#include "support/board_sim.h"
#include "support/gui_helpers.h"
#include "ui/CreateConnectionControlBox.h"
#include "ui/CreateDataSettingsBox.h"
#include "ui/CreateGraphBox.h"
#include "ui/CreateLiveValueBox.h"
#include "ui/CreateLogBox.h"
#include "ui/CreateParameterSettingsBoxWithToggle.h"
#include "ui/CreateRunBox.h"
#include "ui/TimeDisplayBox.h"

using module_fet_transfer::CreateClass;
using module_fet_transfer::IO_Thread;

namespace {

using Clock = std::chrono::steady_clock;

// A "d" command line as the board receives it.
QString dac(int target, double volts) { return QStringLiteral("d%1%2").arg(target).arg(bias_code(volts)); }
const QStringList kZeroing = {QStringLiteral("d12048"), QStringLiteral("d22048"), QStringLiteral("d30")};

// The board may take a moment to read the last commands a finished thread wrote.
bool zeroed(const sim::BoardSim& board) {
    return gui::wait_until([&] {
        const auto trace = board.trace();
        return !trace.empty() && trace.back() == "d30";
    }, 2000);
}

// The trace with every run of "a" queries folded into "a*<count>".
QStringList folded(const std::vector<std::string>& trace) {
    QStringList out;
    int reads = 0;
    for (const std::string& line : trace) {
        if (line == "a") {
            ++reads;
            continue;
        }
        if (reads) out << QStringLiteral("a*%1").arg(reads);
        reads = 0;
        out << QString::fromStdString(line);
    }
    if (reads) out << QStringLiteral("a*%1").arg(reads);
    return out;
}

// N: new-curve row, D: data row, E: end row.
QString kinds(const std::vector<Row>& rows) {
    QString out;
    for (const Row& r : rows) out += is_end_row(r) ? 'E' : is_new_curve_row(r) ? 'N' : 'D';
    return out;
}

// Each command line with the time it reached the board.
struct TimedTrace {
    std::mutex m;
    std::vector<std::pair<std::string, Clock::time_point>> lines;
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(m);
        lines.emplace_back(line, Clock::now());
    }
    // For each data point (the first "a" after a "d2"): seconds since that "d2".
    std::vector<double> delays_before_reading() {
        std::lock_guard<std::mutex> lock(m);
        std::vector<double> out;
        Clock::time_point set_at{};
        bool pending = false;
        for (const auto& [line, at] : lines) {
            if (line.rfind("d2", 0) == 0) {
                set_at = at;
                pending = true;
            } else if (line == "a" && pending) {
                out.push_back(std::chrono::duration<double>(at - set_at).count());
                pending = false;
            }
        }
        return out;
    }
};

// One thread run against the simulator, outside any tab.
struct ThreadRun {
    sim::BoardSim board;
    TimedTrace timed;
    std::vector<Row> rows;
    std::unique_ptr<IO_Thread> thread;
    QObject context;  // receives the rows in the GUI thread

    explicit ThreadRun(sim::ModelPtr model = sim::fet()) : board(std::move(model)) {
        board.set_command_hook([this](const std::string& line) { timed.add(line); });
    }
    ~ThreadRun() {
        if (thread) thread->wait(5000);
    }
    bool run(const QVector<double>& vds, const QVector<double>& vgs, double wait_time = 0.0) {
        QVariantMap kwargs;
        kwargs[QStringLiteral("com_port")] = QString::fromStdString(board.port_name());
        kwargs[QStringLiteral("scan_type")] = QStringLiteral("Transfer");
        kwargs[QStringLiteral("vds_list")] = QVariant::fromValue(vds);
        kwargs[QStringLiteral("vgs_list")] = QVariant::fromValue(vgs);
        kwargs[QStringLiteral("wait_time")] = wait_time;
        thread = std::make_unique<IO_Thread>(kwargs);
        QObject::connect(thread.get(), &IO_Thread_Super::signal, &context, [this](const Row& r) { rows.push_back(r); });
        thread->start();
        return thread->wait(20000) &&
               gui::wait_until([this] { return !rows.empty() && is_end_row(rows.back()); }, 5000) && zeroed(board);
    }
    std::vector<Row> data_rows() const {
        std::vector<Row> out;
        for (const Row& r : rows)
            if (!is_end_row(r) && !is_new_curve_row(r)) out.push_back(r);
        return out;
    }
};

// The panels a tab reaches through `main`, and a tab widget of eight pages with
// the tab under test first.
class TestWindow : public MainWindowBase {
public:
    TestWindow() {
        connection_ = std::make_unique<CreateConnectionControlBox>();
        data_ = std::make_unique<CreateDataSettingsBox>();
        run_ = std::make_unique<CreateRunBox>();
        log_ = std::make_unique<CreateLogBox>();
        time_ = std::make_unique<::TimeDisplayBox>();
        live_ = std::make_unique<CreateLiveValueBox>(QStringLiteral("Live Values"), 4);
        ConnectionControlBox = connection_.get();
        DataSettingsBox = data_.get();
        RunBox = run_.get();
        LogBox = log_.get();
        TimeDisplayBox = time_.get();
        LiveBox = live_.get();
        LiveBox->set_titles({QStringLiteral("I-Source"), QStringLiteral("V-Source"), QStringLiteral("Voltage"),
                             QStringLiteral("Current")});
        tabs = new QTabWidget;
        auto* layout = new QHBoxLayout(this);
        for (QWidget* w : {static_cast<QWidget*>(ConnectionControlBox->groupbox),
                           static_cast<QWidget*>(DataSettingsBox->groupbox), static_cast<QWidget*>(RunBox->groupbox),
                           static_cast<QWidget*>(LogBox->groupbox), static_cast<QWidget*>(LiveBox->groupbox),
                           static_cast<QWidget*>(tabs)})
            layout->addWidget(w);
        RunBox->enable(1);
    }
    void add_pages(QWidget* page, const QString& title) {
        tabs->addTab(page, title);
        for (int i = 1; i < 8; ++i) tabs->addTab(new QWidget, QStringLiteral("Other"));
        tabtotalnum = 8;
        tabs->setCurrentIndex(0);
    }
    void offer_recovery(const QString& question) override { offers << question; }
    QStringList log() const { return gui::log_lines(LogBox->te_status_panel); }

    QStringList offers;

private:
    std::unique_ptr<CreateConnectionControlBox> connection_;
    std::unique_ptr<CreateDataSettingsBox> data_;
    std::unique_ptr<CreateRunBox> run_;
    std::unique_ptr<CreateLogBox> log_;
    std::unique_ptr<::TimeDisplayBox> time_;
    std::unique_ptr<CreateLiveValueBox> live_;
};

struct TabRun {
    QTemporaryDir dir;
    sim::BoardSim board{sim::fet()};
    TestWindow win;
    gui::BoxRecorder boxes;
    std::unique_ptr<CreateClass> tab;

    TabRun() {
        win.DataSettingsBox->root.dirName = dir.path();
        win.ConnectionControlBox->cb_connect_TFT->addItem(QString::fromStdString(board.port_name()));
        tab = CreateClass_Super::create<CreateClass>(&win);
        win.add_pages(tab->tab, tab->scan_type);
        win.resize(640, 480);  // inside the offscreen screen, so its picture can be taken
        win.show();
        if (!QTest::qWaitForWindowExposed(&win)) qWarning("test window not exposed");
    }
    ~TabRun() {
        if (tab->IO_Thread) tab->IO_Thread->wait(5000);
    }
    // Gate start, stop, step, delay; drain start (or custom list), stop, step.
    void fields(const QStringList& gate, const QStringList& drain, bool double_sweep, bool custom) {
        for (int i = 0; i < gate.size(); ++i) tab->Transfer_Gate_ParamBox->le_list[i]->setText(gate[i]);
        for (int i = 0; i < drain.size(); ++i) tab->Transfer_Drain_ParamBox->le_list[i]->setText(drain[i]);
        tab->Transfer_Gate_ParamBox->rbtn_list[double_sweep ? 1 : 0]->setChecked(true);
        tab->Transfer_Drain_ParamBox->rbtn_list[custom ? 1 : 0]->setChecked(true);
    }
    bool run_to_end() {
        tab->run_measurement();
        return tab->IO_Thread && tab->IO_Thread->wait(20000) &&
               gui::wait_until([this] { return win.log().contains(QStringLiteral("Measurement done!")); });
    }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    QStringList csv_lines() const {
        QFile f(path(QStringLiteral("noname.csv")));
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList lines = QString::fromLatin1(f.readAll()).split('\n');
        if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
        return lines;
    }
    std::vector<std::vector<double>> csv_rows() const {
        std::vector<std::vector<double>> out;
        const QStringList lines = csv_lines();
        for (int i = 1; i < lines.size(); ++i) {
            std::vector<double> row;
            for (const QString& cell : lines[i].split(',')) row.push_back(cell.toDouble());
            out.push_back(row);
        }
        return out;
    }
};

const QString kHeader = QStringLiteral("Gate Voltage(V), Drain Voltage(V), Current(A), Log(Current(A))");

// The simulator's FET current at the codes the biases give, and how far the ADC's
// quantisation may take a reading from it: half a count of the channel chosen, at
// most 10 / 22232 / 2 of the value (less than A3's half count for tiny currents).
double fet_amps(double vds, double vgs) { return sim::fet()->current({bias_code(vds), bias_code(vgs), 0}); }
bool near_reading(double measured, double expected) {
    return std::fabs(measured - expected) <= 2.5e-4 * std::fabs(expected) + 2e-10;
}

}  // namespace

class TestModuleFetTransfer : public QObject {
    Q_OBJECT

private slots:
    void scan_order_data();
    void scan_order();
    void delay_falls_on_first_gate_value();
    void abort_during_delay_finishes_the_point();
    void page_and_defaults();
    void run_saves_curves_per_drain_value();
    void refused_start_sends_nothing_data();
    void refused_start_sends_nothing();
};

void TestModuleFetTransfer::scan_order_data() {
    QTest::addColumn<QVector<double>>("vds");
    QTest::addColumn<QVector<double>>("vgs");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("rows");
    const QString read = QStringLiteral("a*50");
    // One leading new-curve row, then one per drain value; the gate is not returned
    // to 0 V between curves.
    QTest::newRow("two curves") << QVector<double>{0.1, 1.0} << QVector<double>{0.0, 2.5}
                                << (QStringList{dac(1, 0.1), dac(2, 0.0), read, dac(2, 2.5), read, dac(1, 1.0),
                                                dac(2, 0.0), read, dac(2, 2.5), read} +
                                    kZeroing)
                                << QStringLiteral("NNDDNDDE");
    QTest::newRow("gate list empty") << QVector<double>{0.1, 1.0} << QVector<double>{}
                                     << (QStringList{dac(1, 0.1), dac(1, 1.0)} + kZeroing) << QStringLiteral("NNNE");
    QTest::newRow("drain list empty") << QVector<double>{} << QVector<double>{0.0, 1.0} << kZeroing
                                      << QStringLiteral("NE");
}

void TestModuleFetTransfer::scan_order() {
    QFETCH(QVector<double>, vds);
    QFETCH(QVector<double>, vgs);
    QFETCH(QStringList, commands);
    QFETCH(QString, rows);
    ThreadRun r;
    QVERIFY(r.run(vds, vgs));
    QCOMPARE(folded(r.board.trace()), commands);
    QCOMPARE(kinds(r.rows), rows);
    // Data rows: gate, drain as the lists hold them, the current read, its log10.
    const std::vector<Row> data = r.data_rows();
    std::size_t i = 0;
    for (double d : vds)
        for (double g : vgs) {
            const Row row = data.at(i++);
            QCOMPARE(row.size(), module_fet_transfer::COL_NUMBER);
            QCOMPARE(row[0], g);
            QCOMPARE(row[1], d);
            QVERIFY2(near_reading(row[2], fet_amps(d, g)), qPrintable(QString::number(row[2])));
            QCOMPARE(row[3], row[2] == 0.0 ? -10.0 : std::log10(std::fabs(row[2])));
        }
    QVERIFY(!r.thread->error_message);
}

void TestModuleFetTransfer::delay_falls_on_first_gate_value() {
    // A double sweep ends on its first value, so the delay falls at both ends of a curve.
    ThreadRun r;
    const double delay = 0.25;
    QVERIFY(r.run({0.1, 1.0}, {0.0, 0.5, 0.5, 0.0}, delay));
    const std::vector<double> before = r.timed.delays_before_reading();
    QCOMPARE(before.size(), std::size_t(8));
    for (std::size_t i = 0; i < before.size(); ++i) {
        const bool delayed = i % 4 == 0 || i % 4 == 3;
        QVERIFY2(delayed ? before[i] >= delay : before[i] < delay,
                 qPrintable(QStringLiteral("point %1: %2 s").arg(i).arg(before[i])));
    }
}

void TestModuleFetTransfer::abort_during_delay_finishes_the_point() {
    ThreadRun r;
    std::atomic<IO_Thread*> target{nullptr};
    std::atomic<int> gate_commands{0};
    // ABORT arrives while the first point of the second curve waits its delay.
    r.board.set_command_hook([&](const std::string& line) {
        if (line.rfind("d2", 0) == 0 && ++gate_commands == 3 && target.load()) target.load()->abort();
    });
    QVariantMap kwargs;
    kwargs[QStringLiteral("com_port")] = QString::fromStdString(r.board.port_name());
    kwargs[QStringLiteral("vds_list")] = QVariant::fromValue(QVector<double>{0.1, 1.0, 2.0});
    kwargs[QStringLiteral("vgs_list")] = QVariant::fromValue(QVector<double>{0.0, 2.5});
    kwargs[QStringLiteral("wait_time")] = 0.1;
    r.thread = std::make_unique<IO_Thread>(kwargs);
    target = r.thread.get();
    QObject::connect(r.thread.get(), &IO_Thread_Super::signal, &r.context, [&](const Row& row) { r.rows.push_back(row); });
    r.thread->start();
    QVERIFY(r.thread->wait(20000));
    QVERIFY(gui::wait_until([&] { return !r.rows.empty() && is_end_row(r.rows.back()); }));
    QVERIFY(zeroed(r.board));
    QCOMPARE(kinds(r.rows), QStringLiteral("NNDDNDE"));
    const QString read = QStringLiteral("a*50");
    QCOMPARE(folded(r.board.trace()), QStringList({dac(1, 0.1), dac(2, 0.0), read, dac(2, 2.5), read, dac(1, 1.0),
                                                   dac(2, 0.0), read}) +
                                          kZeroing);
}

void TestModuleFetTransfer::page_and_defaults() {
    TabRun t;
    CreateClass& tab = *t.tab;
    QCOMPARE(tab.scan_type, QStringLiteral("Transfer"));
    QCOMPARE(tab.tab, tab.tabTransfer);
    QCOMPARE(t.win.log(), QStringList{QStringLiteral("FET:Transfer loaded")});
    const auto rows = [](const CreateParameterSettingsBoxWithToggle& box) {
        QStringList out;
        for (std::size_t i = 0; i < box.le_list.size(); ++i)
            out << box.lbl_param_list[i]->text() + '|' + box.le_list[i]->text() + '|' + box.lbl_unit_list[i]->text();
        for (QRadioButton* b : box.rbtn_list) out << b->text() + (b->isChecked() ? "|on" : "|off");
        return out;
    };
    QCOMPARE(tab.Transfer_Gate_ParamBox->groupbox->title(), QStringLiteral("Gate bias setup"));
    QCOMPARE(rows(*tab.Transfer_Gate_ParamBox),
             QStringList({"Vgs start|0.0|V", "Vgs stop|5.0|V", "Vgs step|0.05|V", "Delay before sweep|1|s",
                          "Single sweep|on", "Double sweep|off"}));
    QCOMPARE(tab.Transfer_Drain_ParamBox->groupbox->title(), QStringLiteral("Drain bias setup"));
    QCOMPARE(rows(*tab.Transfer_Drain_ParamBox), QStringList({"Vds (start)|0.1, 1.0, 5.0|V", "Vds stop|1|V",
                                                              "Vds step|0.2|V", "Linear steps|off", "Custom steps|on"}));
    ui::CreateGraphBox& g = *tab.Transfer_GraphBox;
    QCOMPARE(g.groupbox->title(), QStringLiteral("Transfer characteristics"));
    QCOMPARE(g.num_graph, 2);
    const QStringList titles = {g.title[0]->text() + '|' + g.plot[0]->axis(QCPAxis::atBottom)->label() + '|' +
                                    g.plot[0]->axis(QCPAxis::atLeft)->label(),
                                g.title[1]->text() + '|' + g.plot[1]->axis(QCPAxis::atBottom)->label() + '|' +
                                    g.plot[1]->axis(QCPAxis::atLeft)->label()};
    QCOMPARE(titles, QStringList({"Transfer curves (Ids-Vgs, Linear)|Vgs (V)|Ids (A)",
                                  "Transfer curves (Ids-Vgs, Semi-Log)|Vgs (V)|Log(Ids (A))"}));
}

void TestModuleFetTransfer::run_saves_curves_per_drain_value() {
    TabRun t;
    // The drain box keeps its custom list; only the two values are changed.
    t.fields({"0", "0.2", "0.1", "0"}, {"0.1, 1.0"}, false, true);
    QVERIFY(t.run_to_end());
    QCOMPARE(t.boxes.count(), 0);
    const QVector<double> vgs{0.0, 0.1, 0.2}, vds{0.1, 1.0};
    QCOMPARE(t.tab->vgs_list, vgs);
    QCOMPARE(t.tab->vds_list, vds);
    QCOMPARE(t.tab->tot_num_measure_points, 6LL);

    const QStringList lines = t.csv_lines();
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines[0], kHeader);
    const auto rows = t.csv_rows();
    QCOMPARE(rows.size(), std::size_t(6));
    std::size_t i = 0;
    for (double d : vds)
        for (double g : vgs) {
            const auto& row = rows[i++];
            QCOMPARE(row.size(), std::size_t(4));
            QCOMPARE(row[0], g);
            QCOMPARE(row[1], d);
            QVERIFY2(near_reading(row[2], fet_amps(d, g)), qPrintable(QString::number(row[2])));
            QVERIFY(std::fabs(row[3] - (row[2] == 0.0 ? -10.0 : std::log10(std::fabs(row[2])))) < 1e-5);
        }
    QVERIFY(QFileInfo(t.path(QStringLiteral("noname.jpg"))).size() > 0);
    QVERIFY(gui::in_order(t.win.log(), {QStringLiteral("Run Measurement: Transfer"),
                                        QStringLiteral("Measurement start!"), QStringLiteral("Measurement done!"),
                                        QStringLiteral("Data saved to: ") + t.path(QStringLiteral("noname.csv"))}));
    // Each plot: the run's empty first curve, then one per drain value; plot 0 draws
    // the current, plot 1 its log10, both against the gate voltage.
    for (int p = 0; p < 2; ++p) {
        const auto& curves = t.tab->Transfer_GraphBox->subplot_container[p];
        QCOMPARE(curves.size(), std::size_t(3));
        QCOMPARE(curves[0]->size(), 0);
        QCOMPARE(curves[2]->size(), 3);
        QCOMPARE(curves[2]->x(2), 0.2);
        QCOMPARE(curves[2]->y(2), t.tab->result_data.at(5, p == 0 ? 2 : 3));
    }
    QCOMPARE(t.win.LiveBox->lbl_status_value->text(), QStringLiteral("Idle"));
}

void TestModuleFetTransfer::refused_start_sends_nothing_data() {
    QTest::addColumn<QStringList>("gate");
    QTest::addColumn<QStringList>("drain");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<bool>("no_port");
    QTest::addColumn<QString>("message");
    // The gate box is read first, delay included, so its error wins over the drain's.
    QTest::newRow("both axes wrong") << QStringList{"0", "1", "0.5", "-1"} << QStringList{"12"} << true << false
                                     << QStringLiteral("Error: Value -1.0 exceeds available range");
    QTest::newRow("custom drain item out of range") << QStringList{"0", "1", "0.5", "0"} << QStringList{"0.1, 12"}
                                                    << true << false
                                                    << QStringLiteral("Error: Value 12.0 exceeds available range");
    QTest::newRow("linear drain against its direction")
        << QStringList{"0", "1", "0.5", "0"} << QStringList{"1", "0", "0.5"} << false << false
        << QStringLiteral("Error: Step direction does not match voltage range");
    // The starting custom text is no single number once "Linear steps" is chosen.
    QTest::newRow("linear drain with the list text") << QStringList{"0", "1", "0.5", "0"} << QStringList{}
                                                     << false << false << QStringLiteral("Error: ");
    QTest::newRow("empty port list") << QStringList{"0", "1", "0.5", "0"} << QStringList{} << true << true
                                     << QStringLiteral("Error: Cannot open ");
}

void TestModuleFetTransfer::refused_start_sends_nothing() {
    QFETCH(QStringList, gate);
    QFETCH(QStringList, drain);
    QFETCH(bool, custom);
    QFETCH(bool, no_port);
    QFETCH(QString, message);
    TabRun t;
    if (no_port) t.win.ConnectionControlBox->cb_connect_TFT->clear();
    t.fields(gate, drain, false, custom);
    t.tab->run_measurement();
    QCOMPARE(t.boxes.count(), 1);
    const ui::BoxRequest box = t.boxes.boxes().front();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QVERIFY2(message.endsWith(' ') ? box.text.startsWith(message) : box.text == message, qPrintable(box.text));
    if (message == QStringLiteral("Error: ")) QVERIFY2(box.text.contains(QStringLiteral("0.1, 1.0, 5.0")), qPrintable(box.text));
    QVERIFY(t.tab->IO_Thread == nullptr);
    QTest::qWait(50);
    QVERIFY(t.board.trace().empty());
    QVERIFY(!QFileInfo::exists(t.path(QStringLiteral("noname.csv"))));
    QCOMPARE(t.win.LiveBox->lbl_status_value->text(), QStringLiteral("Abort"));
}

QTEST_MAIN(TestModuleFetTransfer)
#include "test_module_fet_transfer.moc"
