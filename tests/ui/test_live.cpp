/*
 * Checks the live status panel: a status label in the first grid column and one title and value
 * pair in each further column. The tests build the panel, call its setters and read texts, style
 * sheets and grid positions back from the public widgets. Constructor arguments, status changes
 * and lists of different lengths come from data tables. The tests share no panel; just the style
 * strings are common.
 */
#include <QtTest>

#include <stdexcept>

#include "ui/CreateLiveValueBox.h"

namespace {
// Style sheets are compared as plain text, so spacing and the order of the properties count, even
// where Qt would draw the same result.
const QString kIdle = "background-color: lightgreen;color: black;font: bold 12px";
const QString kTitle = "color: black;font: bold 12px";
const QString kValue = "background-color: black;color: lightgreen;font: bold 12px";
}  // namespace

class TestLive : public QObject {
    Q_OBJECT

private slots:
    void construction_data() {
        QTest::addColumn<bool>("defaults");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("values");
        QTest::newRow("defaults") << true << 3 << 3;
        QTest::newRow("window's four") << false << 4 << 4;
        QTest::newRow("none") << false << 0 << 0;
        // A negative count is treated as zero, and num_values reports the corrected number, not
        // the argument.
        QTest::newRow("negative") << false << -1 << 0;
    }
    void construction() {
        QFETCH(bool, defaults);
        QFETCH(int, n);
        QFETCH(int, values);
        auto box = defaults ? std::make_unique<CreateLiveValueBox>()
                            : std::make_unique<CreateLiveValueBox>("Some other title", n);
        QCOMPARE(box->num_values, values);
        // The title argument has no effect: "Some other title" still gives "Live status".
        QCOMPARE(box->groupbox->title(), QStringLiteral("Live status"));
        QCOMPARE(box->groupbox->layout(), box->grid);
        QCOMPARE(box->lbl_status_value->text(), QStringLiteral("Idle"));
        QCOMPARE(box->lbl_status_value->styleSheet(), kIdle);
        QCOMPARE(box->lbl_status_value->alignment(), Qt::Alignment(Qt::AlignCenter));
        int row, col, rspan, cspan;
        // getItemPosition returns its results through the four pointers. The status label spans
        // both rows of column 0, next to the title row and the value row.
        box->grid->getItemPosition(box->grid->indexOf(box->lbl_status_value), &row, &col, &rspan, &cspan);
        QCOMPARE(QVector<int>({row, col, rspan, cspan}), QVector<int>({0, 0, 2, 1}));
        QCOMPARE(int(box->lbl_title_list.size()), values);
        QCOMPARE(int(box->lbl_value_list.size()), values);
        // One status label plus two labels per value: four values give 9 items in 5 columns, and
        // no values give 1 item in 1 column.
        QCOMPARE(box->grid->count(), 1 + 2 * values);
        QCOMPARE(box->grid->columnCount(), 1 + values);
        for (int i = 0; i < values; ++i) {
            QLabel* t = box->lbl_title_list[i];
            QLabel* v = box->lbl_value_list[i];
            QCOMPARE(t->text(), QStringLiteral("Value"));
            QCOMPARE(t->styleSheet(), kTitle);
            QCOMPARE(v->text(), QStringLiteral("0.00"));
            QCOMPARE(v->styleSheet(), kValue);
            QCOMPARE(t->alignment(), Qt::Alignment(Qt::AlignCenter));
            QCOMPARE(v->alignment(), Qt::Alignment(Qt::AlignCenter));
            box->grid->getItemPosition(box->grid->indexOf(t), &row, &col, &rspan, &cspan);
            // Pair i sits in column i + 1 because column 0 belongs to the status label; the title
            // is in row 0 and the value below it in row 1.
            QCOMPARE(QVector<int>({row, col, rspan, cspan}), QVector<int>({0, i + 1, 1, 1}));
            box->grid->getItemPosition(box->grid->indexOf(v), &row, &col, &rspan, &cspan);
            QCOMPARE(QVector<int>({row, col, rspan, cspan}), QVector<int>({1, i + 1, 1, 1}));
        }
    }

    void status_words_data() {
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("style");
        QTest::newRow("run") << 1 << "Running..." << "background-color: blue;color: white;font: bold 12px";
        QTest::newRow("abort") << 2 << "Abort" << "background-color: yellow;color: black;font: bold 12px";
        QTest::newRow("idle") << 0 << "Idle" << kIdle;
    }
    void status_words() {
        QFETCH(int, op);
        QFETCH(QString, text);
        QFETCH(QString, style);
        CreateLiveValueBox box("t", 4);
        box.set_status_abort();  // any status may follow any other
        // The second pass sets a status that is already shown, which must leave the same text and
        // style.
        for (int twice = 0; twice < 2; ++twice) {
            if (op == 0) box.set_status_idle();
            if (op == 1) box.set_status_run();
            if (op == 2) box.set_status_abort();
            QCOMPARE(box.lbl_status_value->text(), text);
            QCOMPARE(box.lbl_status_value->styleSheet(), style);
        }
    }

    // Lists of every length against a panel of four values: extra items are
    // ignored, a short list sets what it covers and then reports out of range.
    void setters_data() {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QStringList>("shown");
        const QStringList reset{"- A", " - V", "- V", "- A"};
        QTest::newRow("exact, leading blank kept") << reset << false << reset;
        QTest::newRow("five") << QStringList{"a", "b", "c", "d", "e"} << false << QStringList{"a", "b", "c", "d"};
        QTest::newRow("two") << QStringList{"a", "b"} << true << QStringList{"a", "b", "old", "old"};
        QTest::newRow("empty") << QStringList{} << true << QStringList{"old", "old", "old", "old"};
    }
    void setters() {
        QFETCH(QStringList, list);
        QFETCH(bool, throws);
        QFETCH(QStringList, shown);
        CreateLiveValueBox box("t", 4);
        const QStringList old{"old", "old", "old", "old"};
        // Every label is first set to "old", so that one a short list did not reach can be told
        // from one that was written.
        box.set_titles(old);
        box.set_values(old);
        bool titles_threw = false, values_threw = false;
        // Each setter has its own try block, so an exception from set_titles does not keep
        // set_values from being tested.
        try { box.set_titles(list); } catch (const std::out_of_range&) { titles_threw = true; }
        try { box.set_values(list); } catch (const std::out_of_range&) { values_threw = true; }
        QCOMPARE(titles_threw, throws);
        QCOMPARE(values_threw, throws);
        // Nothing is rolled back after an exception: {"a", "b"} leaves labels 0 and 1 changed and
        // the last two at "old".
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(box.lbl_title_list[i]->text(), shown[i]);
            QCOMPARE(box.lbl_value_list[i]->text(), shown[i]);
        }
    }

    void empty_panel_ignores_every_list() {
        CreateLiveValueBox box("t", 0);
        // With no labels to fill, even an empty list is long enough, while on a panel of four it
        // throws. An exception here would fail the test.
        box.set_titles({});
        box.set_values({"x", "y"});
        QCOMPARE(box.grid->count(), 1);
        QCOMPARE(box.lbl_status_value->text(), QStringLiteral("Idle"));
    }
};

QTEST_MAIN(TestLive)
#include "test_live.moc"
