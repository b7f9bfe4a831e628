#include <QtTest>

#include <QDate>
#include <QSignalSpy>
#include <memory>

#include "ui/TimeDisplayBox.h"

class TestTime : public QObject {
    Q_OBJECT

private slots:
    void construction() {
        TimeDisplayBox box;
        QCOMPARE(box.groupbox->title(), QStringLiteral("Time Display:"));
        QCOMPARE(box.groupbox->layout(), box.hbox_time_display);
        QCOMPARE(box.hbox_time_display->count(), 2);
        QCOMPARE(box.hbox_time_display->itemAt(0)->layout(), box.vbox_current_time);
        QCOMPARE(box.hbox_time_display->itemAt(1)->layout(), box.vbox_recording_time);
        struct Expect { QVBoxLayout* column; int row; QLabel* label; const char* text; bool bold; };
        const Expect expected[] = {
            {box.vbox_current_time, 0, box.lbl_current_time_label, "Current date & time", false},
            {box.vbox_current_time, 1, box.lbl_current_time, "00:00:00", true},
            {box.vbox_recording_time, 0, box.lbl_recording_time_label, "Time elapsed:", false},
            {box.vbox_recording_time, 1, box.lbl_recording_time, "00:00:00.00", true},
        };
        const QFont app_font = QApplication::font();
        for (const Expect& e : expected) {
            QCOMPARE(e.column->itemAt(e.row)->widget(), e.label);
            QCOMPARE(e.label->text(), QString(e.text));
            QCOMPARE(e.label->alignment(), Qt::Alignment(Qt::AlignCenter));
            if (e.bold) {
                QCOMPARE(e.label->font().family(), QStringLiteral("Arial"));
                QCOMPARE(e.label->font().pointSize(), 12);
                QCOMPARE(e.label->font().weight(), int(QFont::Bold));
            } else {
                QCOMPARE(e.label->font(), app_font);
            }
        }
        QVERIFY(box.timer->isActive());
        QCOMPARE(box.timer->interval(), 100);
        // Without a parent, the timer is not deleted along with the groupbox and can outlive the
        // labels, the case ticks_stop_when_the_window_deleted_the_box() exercises.
        QVERIFY(!box.timer->parent());
        QVERIFY(!box.start_time);
    }

    void wall_clock_line() {
        TimeDisplayBox box;
        // Read before the wait, so if midnight passes before the tick the label shows the next
        // day, which the date check below accepts.
        const QDate today = QDate::currentDate();
        QTRY_VERIFY_WITH_TIMEOUT(box.lbl_current_time->text() != "00:00:00", 2000);  // the panel's own tick
        const QString shown = box.lbl_current_time->text();
        QVERIFY2(QRegularExpression(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d$)").match(shown).hasMatch(), qPrintable(shown));
        const QDate date = QDate::fromString(shown.left(10), "yyyy/MM/dd");
        QVERIFY(date == today || date == today.addDays(1));
        QCOMPARE(box.lbl_recording_time->text(), QStringLiteral("00:00:00.00"));
    }

    void ticks_stop_when_the_window_deleted_the_box() {
        auto box = std::make_unique<TimeDisplayBox>();
        QSignalSpy ticks(box->timer.get(), &QTimer::timeout);
        delete box->groupbox;  // as a window that goes first would
        // A tick that still reached refresh would write to this label, not to a freed one.
        QLabel untouched(QStringLiteral("untouched"));
        box->lbl_current_time = &untouched;
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 5000);  // the timer keeps going
        QCOMPARE(untouched.text(), QStringLiteral("untouched"));
        box.reset();
    }

    void convert_time_table_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "00:00:00.00";
        QTest::newRow("h m s") << 3725.5 << "01:02:05.50";
        QTest::newRow("rounds down") << 59.994 << "00:00:59.99";
        // Rounding does not carry into the minutes: 59.996 still belongs to minute 0, and its
        // seconds round to 60.00.
        QTest::newRow("60 s shown") << 59.996 << "00:00:60.00";
        QTest::newRow("59 min 60 s") << 3599.999 << "00:59:60.00";
        // The double nearest 0.005 lies slightly above it and the one nearest 0.015 slightly
        // below, so both rows give .01.
        QTest::newRow("half up (exact value)") << 0.005 << "00:00:00.01";
        QTest::newRow("half down (exact value)") << 0.015 << "00:00:00.01";
        QTest::newRow("100 hours") << 360000.0 << "100:00:00.00";
        // Hours round towards minus infinity: -0.5 is -1 hour plus 3599.5 s, which reads 59:59.50.
        QTest::newRow("negative") << -0.5 << "-1:59:59.50";
        QTest::newRow("one day") << 86399.99 << "23:59:59.99";
        QTest::newRow("exact hour") << 7200.0 << "02:00:00.00";
    }
    void convert_time_table() {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(TimeDisplayBox::convert_time(seconds), text);
    }

    void elapsed_counts_from_each_start() {
        TimeDisplayBox box;
        double now = 1000.0;
        // Captured by reference, so each change to now moves the box's clock without real waiting.
        box.clock = [&now] { return now; };
        box.update_time_elapsed();  // no start yet: nothing shown, nothing thrown
        QCOMPARE(box.lbl_recording_time->text(), QStringLiteral("00:00:00.00"));

        box.check_start_time();
        now += 3725.5;
        box.update_time_elapsed();
        QCOMPARE(box.start_time.value(), 1000.0);
        QCOMPARE(box.current_time, 4725.5);
        QCOMPARE(box.time_elapsed, 3725.5);
        QCOMPARE(box.lbl_recording_time->text(), QStringLiteral("01:02:05.50"));

        now += 10.0;  // the run ended: the label keeps its last value until the next tick
        QCOMPARE(box.lbl_recording_time->text(), QStringLiteral("01:02:05.50"));
        // The start moves to 4735.5, so the next update at 4735.75 gives 0.25; with the old start
        // kept it would show 01:02:15.75.
        box.check_start_time();  // a new run restarts the count
        now += 0.25;
        box.update_time_elapsed();
        QCOMPARE(box.lbl_recording_time->text(), QStringLiteral("00:00:00.25"));
    }
};

QTEST_MAIN(TestTime)
#include "test_time.moc"
