#include <QtTest>

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <iostream>
#include <sstream>

#include "ui/CreateLogBox.h"
#include "ui/CreateRunBox.h"

namespace {

// Clicks a button and tells whether it reacted.
bool clickable(QPushButton* button) {
    QSignalSpy spy(button, &QPushButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton);
    return spy.count() == 1;
}

QStringList paragraphs(const CreateLogBox& box) {
    return box.te_status_panel->toPlainText().split(QLatin1Char('\n'));
}

const QString kLongLine = QStringLiteral("Data saved to: /home/lab/measurements/2026/december/sample_07/run_0001.csv");

// A log panel alone in a shown window of the given size.
struct LogWindow {
    explicit LogWindow(QSize size) {
        (new QVBoxLayout(&window))->addWidget(box.groupbox);
        window.resize(size);
    }
    void show() {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    // Whether the whole newest line is inside the visible part of the panel.
    bool newest_in_view() const {
        QTextEdit* te = box.te_status_panel;
        QTextCursor end(te->document());
        end.movePosition(QTextCursor::End);
        const QRect line = te->cursorRect(end);
        return line.top() >= 0 && line.bottom() < te->viewport()->height();
    }
    // The first paragraph at the top of the view.
    int top_paragraph() const { return box.te_status_panel->cursorForPosition(QPoint(2, 2)).blockNumber(); }
    QScrollBar* bar() const { return box.te_status_panel->verticalScrollBar(); }
    void log(int lines, bool with_events) {
        for (int i = 0; i < lines; ++i) {
            box.update_log(kLongLine);
            if (with_events) QCoreApplication::processEvents();
        }
    }

    QWidget window;
    CreateLogBox box;
};

void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

class TestRunLog : public QObject {
    Q_OBJECT

private slots:
    void run_panel_construction() {
        CreateRunBox box;
        QCOMPARE(box.groupbox->title(), QStringLiteral("Measurement"));
        QCOMPARE(box.groupbox->layout(), box.vbox_run);
        QCOMPARE(box.vbox_run->count(), 2);
        QCOMPARE(box.vbox_run->itemAt(0)->widget(), box.btn_run);
        QCOMPARE(box.vbox_run->itemAt(1)->widget(), box.btn_abort);
        QCOMPARE(box.btn_run->text(), QStringLiteral("RUN"));
        QCOMPARE(box.btn_abort->text(), QStringLiteral("ABORT"));
        QVERIFY(box.groupbox->isEnabled());
        QVERIFY(box.btn_run->isEnabled());
        QVERIFY(!box.btn_abort->isEnabled());
    }

    // A button reacts only while the panel and the button itself allow it, and
    // neither level forgets its state while the other changes.
    void two_level_enabling() {
        CreateRunBox box;
        box.groupbox->show();
        box.enable(0);  // the window starts with the panel off
        QVERIFY(!clickable(box.btn_run));
        QVERIFY(!clickable(box.btn_abort));
        box.enable(1);  // port READY, before any run
        QVERIFY(clickable(box.btn_run));
        QVERIFY(!clickable(box.btn_abort));

        box.enable_button("abort_button");  // a run starts
        QVERIFY(!clickable(box.btn_run));
        QVERIFY(clickable(box.btn_abort));
        box.enable(0);  // the port state left READY during the run
        QVERIFY(box.btn_abort->isEnabledTo(box.groupbox));
        QVERIFY(!clickable(box.btn_abort));
        QVERIFY(!clickable(box.btn_run));
        box.enable(1);
        QVERIFY(clickable(box.btn_abort));
        QVERIFY(!clickable(box.btn_run));

        box.enable(0);
        box.enable_button("run_button");  // the run ends while the panel is off
        QVERIFY(!clickable(box.btn_run));
        box.enable(7);  // any non-zero value enables
        QVERIFY(clickable(box.btn_run));
        QVERIFY(!clickable(box.btn_abort));
    }

    void unknown_button_name_changes_nothing_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("RUN") << "RUN";
        QTest::newRow("empty") << "";
        QTest::newRow("case") << "Abort_button";
        QTest::newRow("blank") << "run_button ";
    }
    void unknown_button_name_changes_nothing() {
        QFETCH(QString, name);
        CreateRunBox box;
        box.enable_button("abort_button");
        std::ostringstream out;
        std::streambuf* old = std::cout.rdbuf(out.rdbuf());
        box.enable_button(name);
        std::cout.rdbuf(old);
        QCOMPARE(QString::fromStdString(out.str()), QStringLiteral("select proper button\n"));
        QVERIFY(!box.btn_run->isEnabled());
        QVERIFY(box.btn_abort->isEnabled());
    }

    void log_panel_construction() {
        CreateLogBox box;
        QCOMPARE(box.groupbox->title(), QStringLiteral("System log"));
        QCOMPARE(box.groupbox->layout(), box.vbox_status);
        QCOMPARE(box.vbox_status->count(), 1);
        QCOMPARE(box.vbox_status->itemAt(0)->widget(), box.te_status_panel);
        QVERIFY(box.te_status_panel->toPlainText().isEmpty());
        QVERIFY(!box.te_status_panel->isReadOnly());
    }

    void stamp_reads_the_wall_clock() {
        CreateLogBox box;
        const QDateTime before = QDateTime::currentDateTime();
        box.update_log("Measurement start!");
        const QDateTime after = QDateTime::currentDateTime();
        const QString line = box.te_status_panel->toPlainText();
        QRegularExpression re(R"(^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\] Measurement start!$)");
        const auto m = re.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        const QDateTime stamped = QDateTime::fromString(m.captured(1), "yyyy-MM-dd HH:mm:ss");
        QVERIFY(stamped >= before.addMSecs(-before.time().msec()));
        QVERIFY(stamped <= after);
    }

    // External texts (port names, OS errors, tool output) arrive verbatim.
    void log_lines_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("shown");
        const QString s = "[2026-12-19 14:05:09] ";
        QTest::newRow("plain") << "Measurement done!" << QStringList{s + "Measurement done!"};
        QTest::newRow("empty") << "" << QStringList{s};
        QTest::newRow("markup") << "<b>COM3</b> & <a href='x'>y</a>"
                                << QStringList{s + "<b>COM3</b> & <a href='x'>y</a>"};
        QTest::newRow("entity") << "a &lt; b" << QStringList{s + "a &lt; b"};
        QTest::newRow("line feeds") << "first\nsecond\n" << QStringList{s + "first", "second", ""};
    }
    void log_lines() {
        QFETCH(QString, text);
        QFETCH(QStringList, shown);
        CreateLogBox box;
        box.clock = [] { return QDateTime(QDate(2026, 12, 19), QTime(14, 5, 9, 870)); };
        box.update_log(text);
        QCOMPARE(paragraphs(box), shown);
        // Nothing was read as markup: no bold run, no link.
        for (QTextBlock b = box.te_status_panel->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                QVERIFY(!it.fragment().charFormat().isAnchor());
                QVERIFY(it.fragment().charFormat().fontWeight() <= QFont::Normal);
            }
    }

    void lines_keep_call_order_and_undo_removes_the_last() {
        CreateLogBox box;
        box.clock = [] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)); };
        box.update_log("one");
        box.update_log("two");
        box.update_log("three\nfour");
        QCOMPARE(paragraphs(box), QStringList({"[2026-01-02 03:04:05] one", "[2026-01-02 03:04:05] two",
                                               "[2026-01-02 03:04:05] three", "four"}));
        box.remove_last_sentence();  // the whole last event, both of its paragraphs
        QCOMPARE(paragraphs(box), QStringList({"[2026-01-02 03:04:05] one", "[2026-01-02 03:04:05] two"}));

        // The undo history also holds the user's typing, which then goes first.
        box.te_status_panel->moveCursor(QTextCursor::End);
        QTest::keyClicks(box.te_status_panel, "xyz");
        QVERIFY(box.te_status_panel->toPlainText().endsWith("twoxyz"));
        box.remove_last_sentence();
        QCOMPARE(paragraphs(box), QStringList({"[2026-01-02 03:04:05] one", "[2026-01-02 03:04:05] two"}));
    }

    void log_follows_newest_line_data();
    void log_follows_newest_line();
    void log_keeps_a_view_scrolled_up();
};

// The view stays on the newest line whenever it was at the bottom when the line
// came, also when the panel lays the text out again afterwards.
void TestRunLog::log_follows_newest_line_data() {
    QTest::addColumn<QString>("scenario");
    for (const char* s : {"events between lines", "burst, events after", "logged before shown", "panel narrowed",
                          "panel shortened", "user clicked into the text"})
        QTest::newRow(s) << QString(s);
}
void TestRunLog::log_follows_newest_line() {
    QFETCH(QString, scenario);
    LogWindow w(QSize(420, 300));
    if (scenario != "logged before shown") w.show();
    w.log(40, scenario != "burst, events after");
    if (scenario == "logged before shown") w.show();
    if (scenario == "panel narrowed") w.window.resize(300, 300);
    if (scenario == "panel shortened") w.window.resize(420, 220);
    if (scenario == "user clicked into the text") {
        pump(20);
        const QPoint middle = w.box.te_status_panel->viewport()->rect().center();
        QTest::mouseClick(w.box.te_status_panel->viewport(), Qt::LeftButton, {}, middle);
        QVERIFY(!w.box.te_status_panel->textCursor().atEnd());
        w.log(5, true);
    }
    pump(50);
    QVERIFY(w.bar()->maximum() > 0);
    QVERIFY2(w.newest_in_view(),
             qPrintable(QStringLiteral("scroll %1 of %2").arg(w.bar()->value()).arg(w.bar()->maximum())));
}

// Scrolled up by the user, the view stays where it is as lines come; back at the
// bottom, it follows again.
void TestRunLog::log_keeps_a_view_scrolled_up() {
    LogWindow w(QSize(420, 300));
    w.show();
    w.log(60, true);
    pump(20);
    QVERIFY(w.newest_in_view());
    w.bar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    w.bar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    const int value = w.bar()->value();
    const int top = w.top_paragraph();
    QVERIFY(value < w.bar()->maximum());
    w.log(10, true);
    pump(50);
    QVERIFY(!w.newest_in_view());
    QCOMPARE(w.top_paragraph(), top);
    // Laid out anew: still no jump to the end. (Which paragraph is on top then
    // depends on how the font wraps the lines at the new width.)
    w.window.resize(380, 300);
    pump(50);
    QVERIFY(!w.newest_in_view());

    w.bar()->triggerAction(QAbstractSlider::SliderToMaximum);
    w.log(10, true);
    w.window.resize(340, 300);
    pump(50);
    QVERIFY(w.newest_in_view());
}

QTEST_MAIN(TestRunLog)
#include "test_run_log.moc"
