/*
 * Builds the info panel from five strings and checks that four of them land in four centred,
 * unstyled labels in a fixed order, while the date gets no label. Each row of lines_data() drives
 * one run of lines(), and defaults() covers construction without arguments.
 */
#include <QtTest>

#include "ui/CreateSWInfoBox.h"

class TestSwInfo : public QObject {
    Q_OBJECT

private slots:
    void lines_data() {
        QTest::addColumn<QStringList>("args");  // sw, date, name, aff, contact; "-" = left out
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("all five") << QStringList{"Brimo I-V", "2026-01-01", "Version 1.0", "Maker", "mail"}
                                  << QStringList{"Brimo I-V", "Version 1.0", "Maker", "mail"};
        QTest::newRow("none") << QStringList{"-", "-", "-", "-", "-"} << QStringList{"", "", "", ""};
        // A left-out name leaves its own label empty instead of moving later texts up: "C" is
        // args[3] and must appear as shown[2], since the date takes no slot.
        QTest::newRow("gap") << QStringList{"A", "-", "-", "C", "D"} << QStringList{"A", "", "C", "D"};
    }
    void lines() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, shown);
        auto arg = [&](int i) { return args[i] == "-" ? QString() : args[i]; };
        CreateSWInfoBox box(arg(0), arg(1), arg(2), arg(3), arg(4));
        QCOMPARE(box.groupbox->title(), QStringLiteral("SW Information"));
        QCOMPARE(box.groupbox->layout(), box.vbox);
        QLabel* const labels[] = {box.lbl_sw, box.lbl_name, box.lbl_aff, box.lbl_contact};
        QCOMPARE(box.vbox->count(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(box.vbox->itemAt(i)->widget(), labels[i]);
            QCOMPARE(labels[i]->text(), shown[i]);
            QCOMPARE(labels[i]->alignment(), Qt::Alignment(Qt::AlignCenter));
            QVERIFY(labels[i]->styleSheet().isEmpty());
        }
        // The date is never shown.
        QCOMPARE(box.groupbox->findChildren<QLabel*>().size(), 4);
        // A left-out date is an empty string and would equal the text of an empty label, so the
        // comparison only makes sense for a given date.
        if (!arg(1).isEmpty())
            for (QLabel* l : labels) QVERIFY(l->text() != arg(1));
    }

    void defaults() {
        CreateSWInfoBox box;
        for (QLabel* l : {box.lbl_sw, box.lbl_name, box.lbl_aff, box.lbl_contact}) QVERIFY(l->text().isEmpty());
    }
};

QTEST_MAIN(TestSwInfo)
#include "test_swinfo.moc"
