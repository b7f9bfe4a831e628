/*
 * Runs the text typed into the sweep tabs through the sweep_params readers and checks the
 * resulting lists, point counts and refusal messages. The early tests cover the building blocks
 * (number fields, counts, linear, mirrored, cycle and custom lists), and the later ones feed whole
 * tabs to the read_..._params functions. Most tests are table-driven: a slot ending in _data fills
 * rows, and the slot it is named after runs once per row. Refusals are compared by their full
 * text, so the tables also fix which error wins when several fields are bad. Some tab rows build
 * their expected lists with linear_list, so a fault there is best sought in the list tests first.
 */
#include <QtTest>

#include <cmath>
#include <string>

#include "modules/sweep_params.h"

using namespace sweep_params;

namespace {

using List = QVector<double>;

// Exact equality, the sign of zero included (QCOMPARE on doubles is fuzzy).
bool same(double a, double b) { return a == b && std::signbit(a) == std::signbit(b); }

// Seventeen significant digits tell any two doubles apart, so a failure between 0.3 and
// 0.30000000000000004 does not print two equal lists.
QString show(const List& list) {
    QStringList parts;
    for (double v : list) parts << QString::number(v, 'g', 17);
    return "[" + parts.join(", ") + "]";
}

// QVERIFY2 returns from this helper alone. After a mismatch the calling test is marked failed but
// still runs its next line.
void verify_list(const List& actual, const List& expected, const char* what) {
    bool ok = actual.size() == expected.size();
    // Having ok in the loop condition stops at the first difference and keeps lists of unequal
    // length from being indexed at all.
    for (int i = 0; ok && i < actual.size(); ++i) ok = same(actual[i], expected[i]);
    QVERIFY2(ok, qPrintable(QString("%1: got %2, expected %3").arg(what, show(actual), show(expected))));
}

// The toggles go by position. A swept box uses the first for the double sweep, a stepped box uses
// it for custom mode, and the IV tab takes double sweep first and cycle second.
BoxTexts box(const QStringList& rows, bool toggle1 = false, bool toggle2 = false) {
    return BoxTexts{rows, toggle1, toggle2};
}

// The text of the ValueError that `read` throws, or "" when it throws none.
template <class F>
QString refusal(F read) {
    // Other exception types pass through, so a std::out_of_range from a missing row is not
    // mistaken for a refusal.
    try {
        read();
    } catch (const ValueError& e) {
        // fromStdString decodes UTF-8, which lets quoted input such as the one-half sign compare
        // equal to the original text.
        return QString::fromStdString(e.what());
    }
    // A null QString equals "" under operator==, so rows that expect success can give "" as their
    // message.
    return QString();
}

const QString kDirection = "Step direction does not match voltage range";
// Takes the number as text because the wording of the number is itself under test: 12 must be
// reported as "12.0" and an overflow as "inf". Values below the lower bound get this same message.
QString range(const char* number) { return QString("Value %1 exceeds available range").arg(number); }

// One run of a two-axis tab: expected refusal, or lists (exact when given) and sizes.
void add_two_axis_columns() {
    // The row lambdas stream their values in this order, and the tests fetch them by these names
    // and types, so a change here must be made in all three two-axis tabs.
    QTest::addColumn<QStringList>("swept");
    QTest::addColumn<bool>("double_sweep");
    QTest::addColumn<QStringList>("stepped");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<QString>("message");
    QTest::addColumn<List>("swept_list");
    QTest::addColumn<List>("stepped_list");
}

}  // namespace

class TestSweepParams : public QObject {
    Q_OBJECT

private slots:
    // read_value rounds to four decimals but applies no range limit, which is why 200 and even
    // infinity come back as values here. Limits belong to the tab readers.
    void value_field_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        QTest::newRow("upper bound") << "10" << 10.0;
        QTest::newRow("lower bound") << "-10" << -10.0;
        QTest::newRow("plus sign, blanks") << " +3 " << 3.0;
        QTest::newRow("trailing point") << "1." << 1.0;
        QTest::newRow("leading point") << ".5" << 0.5;
        // Halves are judged on the double's exact value, ties to the even digit.
        QTest::newRow("just above half") << "1.00005" << 1.0001;
        // Neither 1.00005 nor 2.00005 has an exact double. The first is stored slightly above the
        // half and the second slightly below, so they round in different directions. Multiplying
        // by 10000 before rounding can erase that difference.
        QTest::newRow("just below half") << "2.00005" << 2.0;
        QTest::newRow("below half at 10") << "10.00005" << 10.0;
        QTest::newRow("above half at 100") << "100.00005" << 100.0001;
        QTest::newRow("below half at 200") << "200.00005" << 200.0;
        QTest::newRow("above half at 200") << "200.00006" << 200.0001;
        // 0.03125 is exactly 1/32, so 312.5 ten-thousandths is a true tie and goes to the even
        // 312. In the next row 0.09375 is 3/32, and 937.5 goes up to the even 938.
        QTest::newRow("exact half to even down") << "0.03125" << 0.0312;
        QTest::newRow("exact half to even up") << "0.09375" << 0.0938;
        QTest::newRow("step rounding to 0.01") << "0.00995" << 0.01;
        // The sign survives rounding to zero, and only the signbit test in same() can see it.
        QTest::newRow("negative to negative zero") << "-0.00001" << -0.0;
        // 1e-401 lies below the smallest double and becomes zero. The two rows after it lie beyond
        // the largest double and become infinities instead of conversion errors, leaving the
        // refusal to the range check.
        QTest::newRow("underflow") << "0." + QString(400, '0') + "1" << 0.0;
        QTest::newRow("overflow") << "1" + QString(400, '0') << HUGE_VAL;
        QTest::newRow("negative overflow") << "-1" + QString(400, '0') << -HUGE_VAL;
        // The validator lets Unicode digits and white space through.
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0661\u0662.\u0665") << 12.5;
        QTest::newRow("no-break space") << QString::fromUtf8("\u00a04\u3000") << 4.0;
    }
    void value_field() {
        QFETCH(QString, text);
        QFETCH(double, expected);
        const double v = read_value(text);
        QVERIFY2(same(v, expected), qPrintable(QString::number(v, 'g', 17)));
    }

    void value_field_refused_data() {
        QTest::addColumn<QString>("text");
        // Several of these, such as "1e5", "inf", "nan" and "0x10", are accepted by strtod, so a
        // plain library conversion would not pass. The empty text gets a row name of its own.
        for (const char* t : {"", "   ", ".", "+", "-", "+-1", "--1", "1 2", "1-2", "1.2.3", "1,2",
                              "1e5", "inf", "nan", "0x10", "1.5.", "\u00bd"})
            QTest::newRow(t[0] ? t : "empty") << QString::fromUtf8(t);
    }
    void value_field_refused() {
        QFETCH(QString, text);
        // The message quotes the text as typed, blanks included: three spaces are reported as
        // three spaces between quotes. Both readers must word it alike.
        QCOMPARE(refusal([&] { read_value(text); }), "\"" + text + "\" is not a number");
        QCOMPARE(refusal([&] { read_unrounded(text); }), "\"" + text + "\" is not a number");
    }

    // Both values would change under read_value: 10.00001 would become 10.0. Custom lists rely on
    // the unrounded form to refuse such a value.
    void unrounded_keeps_digits() {
        QVERIFY(same(read_unrounded("10.00001"), 10.00001));
        QVERIFY(same(read_unrounded("0.12345"), 0.12345));
    }

    // A Count carries its digits as text beside the number, so a count too large for the integer
    // type can still be named in a range message.
    void count_field_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fits");
        QTest::addColumn<qlonglong>("value");
        QTest::addColumn<QString>("digits");
        QTest::newRow("one") << "1" << true << 1LL << "1";
        // The digits are normalised: blanks, the plus sign and leading zeros go. This is how
        // "+010001" ends up as 10001 in the IV tab's refusal.
        QTest::newRow("blanks, plus, zeros") << " +0010001 " << true << 10001LL << "10001";
        QTest::newRow("negative") << "-3" << true << -3LL << "-3";
        QTest::newRow("negative zero") << "-0" << true << 0LL << "0";
        // Twenty nines exceed the 64-bit maximum of about 9.2e18, so fits is false. The 0 in the
        // value column is a filler that the test does not compare.
        QTest::newRow("huge") << "99999999999999999999" << false << 0LL << "99999999999999999999";
        QTest::newRow("huge negative") << "-00099999999999999999999" << false << 0LL
                                       << "-99999999999999999999";
    }
    void count_field() {
        QFETCH(QString, text);
        QFETCH(bool, fits);
        QFETCH(qlonglong, value);
        QFETCH(QString, digits);
        const Count c = read_count(text);
        QCOMPARE(c.fits, fits);
        if (fits) QCOMPARE(c.value, value);
        QCOMPARE(QString::fromStdString(c.digits), digits);
    }

    void count_field_refused() {
        // "1." is refused here although read_value accepts it as 1.0: a count may not hold a
        // decimal point at all.
        for (const char* t : {"2.5", "1.", "", "-", "1 2", "1-2", "+-1"}) {
            QCOMPARE(refusal([&] { read_count(t); }), QString("\"%1\" is not a whole number").arg(t));
        }
    }

    void linear_lists_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("stop");
        QTest::addColumn<double>("step");
        QTest::addColumn<List>("expected");
        QTest::newRow("down by 1") << 5.0 << 0.0 << -1.0 << List{5, 4, 3, 2, 1, 0};
        // The next value, 1.2, would pass the stop, so the list ends at 0.9. The comparison is
        // exact, and 3 * 0.3 in doubles gives 0.8999999999999999, so plain multiplication of the
        // step fails this row.
        QTest::newRow("stop not landed on") << 0.0 << 1.0 << 0.3 << List{0.0, 0.3, 0.6, 0.9};
        QTest::newRow("one value") << 5.0 << 0.0 << -10.0 << List{5.0};
        // Equal ends give an empty list, not a single value and not a refusal, whether the step is
        // zero or negative. With a real span, a zero step is refused as a wrong direction.
        QTest::newRow("equal ends, zero step") << 1.0 << 1.0 << 0.0 << List{};
        QTest::newRow("equal ends, negative step") << 1.0 << 1.0 << -1.0 << List{};
        QTest::newRow("negative zero start") << -0.0 << 0.5 << 0.5 << List{-0.0, 0.5};
    }
    void linear_lists() {
        QFETCH(double, start);
        QFETCH(double, stop);
        QFETCH(double, step);
        QFETCH(List, expected);
        verify_list(linear_list(start, stop, step), expected, "list");
    }

    // A span of 5 in steps of 0.05 is 100 steps, plus the start. The expected value k * 5 is a
    // whole number divided once by 100, which yields the nearest double: 15 / 100.0 is 0.15, while
    // 3 * 0.05 is 0.15000000000000002.
    void linear_list_does_not_drift() {
        const List list = linear_list(0.0, 5.0, 0.05);
        QCOMPARE(list.size(), 101);
        // Every value is the double nearest to its decimal k * 0.05.
        for (int k = 0; k < list.size(); ++k) QVERIFY2(same(list[k], (k * 5) / 100.0), qPrintable(QString::number(k)));
        QCOMPARE(linear_list(-10.0, 10.0, 0.0001).size(), 200001);
    }

    void direction_refused_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("stop");
        QTest::addColumn<double>("step");
        QTest::newRow("up, negative step") << 0.0 << 5.0 << -1.0;
        QTest::newRow("up, zero step") << 0.0 << 5.0 << 0.0;
        QTest::newRow("up, negative zero step") << 0.0 << 5.0 << -0.0;
        QTest::newRow("down, positive step") << 5.0 << 0.0 << 1.0;
        QTest::newRow("down, zero step") << 5.0 << 0.0 << 0.0;
    }
    void direction_refused() {
        QFETCH(double, start);
        QFETCH(double, stop);
        QFETCH(double, step);
        QCOMPARE(refusal([&] { linear_list(start, stop, step); }), kDirection);
    }

    // The turning point is measured twice, so the length exactly doubles, and an empty list stays
    // empty.
    void double_sweep_mirrors() {
        verify_list(double_sweep({0.0, 0.5, 1.0}), {0.0, 0.5, 1.0, 1.0, 0.5, 0.0}, "three");
        verify_list(double_sweep({}), {}, "empty");
    }

    // A cycle runs from zero to the stop, back to zero, down to the start and back to zero. Both
    // turning points appear twice, but the zero between the halves appears once. With a steps up
    // and b steps down the length is 2a + 2b + 3; for 0.3 that is 6 + 6 + 3 = 15.
    void cycle_lists_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("stop");
        QTest::addColumn<double>("step");
        QTest::addColumn<List>("expected");
        QTest::newRow("-1..1 by 0.3") << -1.0 << 1.0 << 0.3
                                      << List{0.0, 0.3, 0.6, 0.9, 0.9, 0.6, 0.3, 0.0,
                                              -0.3, -0.6, -0.9, -0.9, -0.6, -0.3, 0.0};
        QTest::newRow("limits landed on") << -0.5 << 0.5 << 0.5 << List{0.0, 0.5, 0.5, 0.0, -0.5, -0.5, 0.0};
        // A limit at zero still contributes its own turning point, hence the doubled zero at this
        // end.
        QTest::newRow("zero upper limit") << -1.0 << 0.0 << 0.5 << List{0.0, 0.0, -0.5, -1.0, -1.0, -0.5, 0.0};
        QTest::newRow("zero lower limit") << 0.0 << 1.0 << 0.5 << List{0.0, 0.5, 1.0, 1.0, 0.5, 0.0, 0.0};
        // A step too long for either half is no error here; just the three zeros remain.
        QTest::newRow("step beyond both") << -1.0 << 1.0 << 2.0 << List{0.0, 0.0, 0.0};
    }
    void cycle_lists() {
        QFETCH(double, start);
        QFETCH(double, stop);
        QFETCH(double, step);
        QFETCH(List, expected);
        verify_list(cycle_sweep(start, stop, step), expected, "cycle");
    }

    void cycle_lengths() {
        const List defaults = cycle_sweep(-1.0, 1.0, 0.05);
        QCOMPARE(defaults.size(), 83);
        // With 20 steps per half, the top sits at 20 and its repeat at 21, the middle zero at 41,
        // and the bottom is first reached at 61.
        QVERIFY(same(defaults[20], 1.0) && same(defaults[21], 1.0) && same(defaults[61], -1.0));
        QVERIFY(same(defaults.last(), 0.0));
        QCOMPARE(cycle_sweep(-10.0, 10.0, 0.01).size(), 4003);
        // Zero must lie within the limits. A start above it or a stop below it is reported as a
        // direction error.
        QCOMPARE(refusal([] { cycle_sweep(0.5, 1.0, 0.05); }), kDirection);
        QCOMPARE(refusal([] { cycle_sweep(-1.0, -0.5, 0.05); }), kDirection);
    }

    void custom_lists_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<List>("expected");
        QTest::newRow("blanks after commas") << "0.1, 1.0, 5.0" << "" << List{0.1, 1.0, 5.0};
        QTest::newRow("repeats kept") << "5, 1, 5" << "" << List{5, 1, 5};
        QTest::newRow("not rounded") << "0.12345" << "" << List{0.12345};
        QTest::newRow("bounds") << "-10,10" << "" << List{-10, 10};
        QTest::newRow("out of range") << "3, 12" << range("12.0") << List{};
        // Rounding to four decimals would turn this into 10.0 and let it pass, so the range is
        // checked on the value as typed.
        QTest::newRow("unrounded in message") << "0, 10.00001" << range("10.00001") << List{};
        // The first offender in list order is named, even though -12 is further out.
        QTest::newRow("first out of range wins") << "11, -12" << range("11.0") << List{};
        // The whole list is converted before the range of its items is checked. The 12 is out of
        // range, but the empty item after the last comma is what gets reported.
        QTest::newRow("trailing comma beats range")
            << "12, 1," << "\"\" in the list \"12, 1,\" is not a number" << List{};
        QTest::newRow("two commas") << "1,,2" << "\"\" in the list \"1,,2\" is not a number" << List{};
        QTest::newRow("blank-separated")
            << "1, 2 3" << "\"2 3\" in the list \"1, 2 3\" is not a number" << List{};
        // Empty text counts as one empty item, so it is refused instead of yielding an empty list.
        QTest::newRow("empty field") << "" << "\"\" in the list \"\" is not a number" << List{};
    }
    void custom_lists() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(List, expected);
        List list;
        QCOMPARE(refusal([&] { list = custom_list(text); }), message);
        if (message.isEmpty()) verify_list(list, expected, "custom");
    }

    // The FET output tab: every shared rule and the order of the refusals.
    void output_tab_data() {
        add_two_axis_columns();
        // Swept rows are start, stop, step and delay. The stepped box has no delay row.
        const QStringList drain{"0.0", "5.0", "0.05", "1"};
        const QStringList gate{"0.0", "5.0", "1.0"};
        // The list arguments default to empty so that refusal rows can leave them out. In a row
        // that expects success, an omitted list is still checked and means that the result must be
        // empty.
        auto row = [&](const char* name, QStringList d, bool dbl, QStringList g, bool custom, QString message,
                       List swept = {}, List stepped = {}) {
            QTest::newRow(name) << d << dbl << g << custom << message << swept << stepped;
        };
        row("short lists", {"0", "1", "0.5", "0"}, false, {"1", "-1", "-1"}, false, "", {0, 0.5, 1}, {1, 0, -1});
        row("double sweep", {"0", "1", "0.5", "0"}, true, {"1", "1", "0"}, false, "", {0, 0.5, 1, 1, 0.5, 0}, {});
        // In custom mode the stop and step texts are not converted, so "x" and "" cause no
        // refusal.
        row("custom gate ignores stop and step", drain, false, {"0, 2.5, 5", "x", ""}, true, "",
            linear_list(0, 5, 0.05), {0, 2.5, 5});
        row("delay bounds", {"1", "1", "0", "100"}, false, gate, false, "", {}, {0, 1, 2, 3, 4, 5});
        // Rounding comes before the range check: 10.00005 is stored just below the half, becomes
        // 10.0 and is accepted.
        row("start rounds into range", {"10.00005", "9", "-1", "0"}, false, gate, false, "", {10, 9}, linear_list(0, 5, 1));

        row("start above range", {"10.0001", "0", "-1", "1"}, false, gate, false, range("10.0001"));
        row("start below range", {"-12", "0", "1", "1"}, false, gate, false, range("-12.0"));
        row("start before stop", {"11", "-12", "1", "1"}, false, gate, false, range("11.0"));
        row("stop", {"0", "10.0001", "1", "1"}, false, gate, false, range("10.0001"));
        // A step larger than the span is a range error that names the step. With no span at all,
        // as in the next row, 0.5 is already too large.
        row("step over span", {"0", "1", "2", "1"}, false, gate, false, range("2.0"));
        row("positive step on no span", {"1", "1", "0.5", "1"}, false, gate, false, range("0.5"));
        row("direction", {"0", "5", "-1", "1"}, false, gate, false, kDirection);
        // The typed step is positive, but it becomes 0.0 before the checks, and a zero step over a
        // real span counts as a wrong direction.
        row("step rounding to zero", {"0", "5", "0.00004", "1"}, false, gate, false, kDirection);
        row("delay above", {"0", "5", "1", "100.00005"}, false, gate, false, range("100.0001"));
        row("delay below", {"0", "5", "1", "-1"}, false, gate, false, range("-1.0"));
        // The delay rounds to -0.0, which is not less than zero and so passes the lower limit. The
        // test then expects wait_time to keep that sign.
        row("delay negative zero", {"0", "5", "5", "-0.00001"}, false, gate, false, "", {0, 5}, linear_list(0, 5, 1));
        row("overflowing start", {"1" + QString(400, '0'), "0", "1", "1"}, false, gate, false, range("inf"));
        row("overflowing negative step", {"5", "0", "-1" + QString(400, '0'), "1"}, false, gate, false,
            range("-inf"));

        // These rows hold two faults each to pin the order on the swept axis: the delay is
        // converted first, all conversions precede the range checks, those go start, stop, step,
        // delay, and the direction comes last. The stepped axis follows.
        row("conversion: delay first", {"y", "1", "1", "x"}, false, gate, false, "\"x\" is not a number");
        row("conversion before range", {"12", "", "1", "1"}, false, gate, false, "\"\" is not a number");
        row("step before delay", {"0", "1", "2", "150"}, false, gate, false, range("2.0"));
        row("delay before direction", {"0", "5", "-1", "150"}, false, gate, false, range("150.0"));
        row("swept axis first", {"11", "0", "1", "1"}, false, {"12", "0", "1"}, false, range("11.0"));
        row("gate start", drain, false, {"-10.5", "0", "1"}, false, range("-10.5"));
        row("gate stop", drain, false, {"0", "12", "1"}, false, range("12.0"));
        row("gate step", drain, false, {"0", "1", "2"}, false, range("2.0"));
        row("gate direction", drain, false, {"0", "1", "-0.5"}, false, kDirection);
        row("gate list in linear mode", drain, false, {"2, 4", "5", "1"}, false, "\"2, 4\" is not a number");
        row("gate custom range", drain, false, {"3, 12", "", ""}, true, range("12.0"));
    }
    void output_tab() {
        QFETCH(QStringList, swept);
        QFETCH(bool, double_sweep);
        QFETCH(QStringList, stepped);
        QFETCH(bool, custom);
        QFETCH(QString, message);
        QFETCH(List, swept_list);
        QFETCH(List, stepped_list);
        TwoAxisParams p;
        QCOMPARE(refusal([&] { p = read_output_params(box(swept, double_sweep), box(stepped, custom)); }), message);
        // After a refusal p was never assigned, so there are no results to compare.
        if (!message.isEmpty()) return;
        verify_list(p.vds_list, swept_list, "drain");
        verify_list(p.vgs_list, stepped_list, "gate");
        QVERIFY(same(p.wait_time, read_value(swept[3])));
        // The cast comes before the product so that the multiplication is done in 64 bits.
        QCOMPARE(p.tot_num_measure_points, static_cast<long long>(swept_list.size()) * stepped_list.size());
    }

    // 101 drain values times 6 gate values make 606 points. The double sweep lengthens only the
    // drain list, giving 202 * 6 = 1212.
    void output_defaults() {
        const TwoAxisParams p = read_output_params(box({"0.0", "5.0", "0.05", "1"}), box({"0.0", "5.0", "1.0"}));
        QCOMPARE(p.vds_list.size(), 101);
        QVERIFY(same(p.vds_list.last(), 5.0));
        verify_list(p.vgs_list, {0, 1, 2, 3, 4, 5}, "gate");
        QCOMPARE(p.tot_num_measure_points, 606LL);
        QVERIFY(same(p.wait_time, 1.0));
        const TwoAxisParams d = read_output_params(box({"0.0", "5.0", "0.05", "1"}, true), box({"0.0", "5.0", "1.0"}));
        QCOMPARE(d.vds_list.size(), 202);
        QCOMPARE(d.tot_num_measure_points, 1212LL);
    }

    void iv_tab_data() {
        QTest::addColumn<QStringList>("rows");  // start, stop, step, sweeps, delay
        QTest::addColumn<bool>("double_sweep");
        QTest::addColumn<bool>("cycle");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("repeat");
        const QStringList defaults{"-1", "1", "0.05", "1", "1"};
        // Replaces one default field by index: 2 is the step, 3 the sweeps and 4 the delay.
        auto with = [&](int index, const QString& text) {
            QStringList r = defaults;
            r[index] = text;
            return r;
        };
        auto row = [&](const char* name, QStringList r, bool dbl, bool cyc, QString message, int size = 0,
                       int repeat = 0) { QTest::newRow(name) << r << dbl << cyc << message << size << repeat; };
        row("defaults", defaults, false, false, "", 41, 1);
        row("double", defaults, true, false, "", 82, 1);
        // Sweeps do not lengthen the list. It stays at 83 values with a repeat of 3, and the total
        // becomes 249 points.
        row("cycle, 3 sweeps", with(3, "3"), false, true, "", 83, 3);
        row("step rounding to 0.01", with(2, "0.00995"), false, false, "", 201, 1);
        row("step equal to span", {"-1", "1", "2", "1", "1"}, false, false, "", 2, 1);
        row("most sweeps", with(3, "10000"), false, false, "", 41, 10000);
        // Zero sweeps is accepted and yields a total of 0 points.
        row("no sweeps", with(3, "0"), false, false, "", 41, 0);
        row("delay bounds", with(4, "100"), false, false, "", 41, 1);

        // The step has a lower limit of 0.01 on this tab, so a negative step fails the range check
        // even where it would suit a downward span. A positive step then fails on direction, which
        // leaves no downward sweep.
        row("negative step", {"1", "-1", "-0.05", "1", "1"}, true, false, range("-0.05"));
        row("downward", {"1", "-1", "0.05", "1", "1"}, true, false, kDirection);
        row("no span", {"0.5", "0.5", "0.05", "1", "1"}, false, false, range("0.05"));
        row("step below 0.01", with(2, "0.0099"), false, false, range("0.0099"));
        // The output tab reports this same text as a direction error. Here the lower step limit
        // catches the rounded 0.0 first.
        row("step rounding to zero", with(2, "0.00004"), false, false, range("0.0"));
        // In doubles 0.3 - 0.1 is 0.19999999999999998, slightly less than 0.2. The span is
        // compared without rounding, so the step counts as too large.
        row("span in binary", {"0.1", "0.3", "0.2", "1", "1"}, false, false, range("0.2"));
        row("step just over span", {"-1", "1", "2.0001", "1", "1"}, false, false, range("2.0001"));
        row("too many sweeps", with(3, "+010001"), false, false, range("10001"));
        row("sweeps beyond any integer", with(3, "99999999999999999999"), false, false,
            range("99999999999999999999"));
        row("sweeps not whole", with(3, "2.5"), false, false, "\"2.5\" is not a whole number");
        row("negative sweeps", with(3, "-1"), false, false, range("-1"));
        row("huge negative sweeps", with(3, "-99999999999999999999"), false, false, range("-99999999999999999999"));
        row("delay above", with(4, "100.0001"), false, false, range("100.0001"));
        row("cycle positive start", {"0.5", "1", "0.05", "1", "1"}, false, true, kDirection);
        row("cycle negative stop", {"-1", "-0.5", "0.05", "1", "1"}, false, true, kDirection);

        // The conversion order is delay, then the voltage fields, then the count. As on the output
        // tab, conversion faults come before range faults, so "b" is reported ahead of the 12.
        row("conversion order: delay", {"a", "1", "0.05", "b", "c"}, false, false, "\"c\" is not a number");
        row("conversion order: count last", {"a", "1", "0.05", "b", "1"}, false, false, "\"a\" is not a number");
        row("values converted before the count", {"12", "1", "0.05", "b", "1"}, false, false,
            "\"b\" is not a whole number");
        row("step before count", {"-1", "1", "0.001", "10001", "1"}, false, false, range("0.001"));
        // The upper limit on sweeps is checked before the delay, but a negative count is refused
        // only after the direction check, as the next row shows.
        row("count before delay", {"-1", "1", "0.05", "10001", "150"}, false, false, range("10001"));
        row("direction before negative count", {"1", "-1", "0.05", "-1", "1"}, false, false, kDirection);
    }
    void iv_tab() {
        QFETCH(QStringList, rows);
        QFETCH(bool, double_sweep);
        QFETCH(bool, cycle);
        QFETCH(QString, message);
        QFETCH(int, size);
        QFETCH(int, repeat);
        IVParams p;
        QCOMPARE(refusal([&] { p = read_iv_params(box(rows, double_sweep, cycle)); }), message);
        if (!message.isEmpty()) return;
        QCOMPARE(p.vds_list.size(), size);
        QCOMPARE(p.repeat_num, repeat);
        QCOMPARE(p.tot_num_measure_points, static_cast<long long>(size) * repeat);
        QVERIFY(same(p.wait_time, read_value(rows[4])));
    }

    void iv_lists() {
        const IVParams p = read_iv_params(box({"-1", "1", "0.05", "1", "1"}));
        QVERIFY(same(p.vds_list.first(), -1.0) && same(p.vds_list[1], -0.95) && same(p.vds_list.last(), 1.0));
        const IVParams d = read_iv_params(box({"-1", "1", "0.05", "1", "1"}, true));
        verify_list(d.vds_list, double_sweep(p.vds_list), "double");
        // A step of 2 equals the full span and so passes the range check, yet it overshoots both
        // halves of the cycle, leaving three zeros.
        const IVParams c = read_iv_params(box({"-1", "1", "2", "1", "1"}, false, true));
        verify_list(c.vds_list, {0.0, 0.0, 0.0}, "cycle");
        // The widest limits with the smallest allowed step: 2 * 1000 + 2 * 1000 + 3 values.
        QCOMPARE(read_iv_params(box({"-10", "10", "0.01", "1", "0"}, false, true)).vds_list.size(), 4003);
    }

    // The axes trade places compared with the output tab: the gate is swept and carries the delay,
    // and the drain is stepped. The swept list must therefore land in vgs_list.
    void transfer_tab_data() {
        add_two_axis_columns();
        const QStringList gate{"0.0", "5.0", "0.05", "1"};
        const QStringList drain{"0.1, 1.0, 5.0", "1", "0.2"};
        auto row = [&](const char* name, QStringList g, bool dbl, QStringList d, bool custom, QString message,
                       List swept = {}, List stepped = {}) {
            QTest::newRow(name) << g << dbl << d << custom << message << swept << stepped;
        };
        row("defaults", gate, false, drain, true, "", linear_list(0, 5, 0.05), {0.1, 1.0, 5.0});
        row("double", {"0", "1", "0.5", "0"}, true, drain, true, "", {0, 0.5, 1, 1, 0.5, 0}, {0.1, 1.0, 5.0});
        row("linear drain", {"0", "1", "1", "0"}, false, {"1", "0", "-0.5"}, false, "", {0, 1}, {1, 0.5, 0});
        // The same drain text that works as a custom list is read as one number when custom mode
        // is off.
        row("linear drain, list text", gate, false, drain, false, "\"0.1, 1.0, 5.0\" is not a number");
        row("custom drain range", gate, false, {"0.1, 12", "", ""}, true, range("12.0"));
        row("gate error first", {"0", "1", "2", "1"}, false, {"12", "", ""}, true, range("2.0"));
        // The swept box is fully checked before the stepped box is converted, so the delay is
        // reported and not the "x". One row is enough for a custom box.
        row("gate delay before drain", {"0", "1", "1", "-5"}, false, {"x"}, true, range("-5.0"));
        row("gate no span, positive step", {"1", "1", "0.5", "1"}, false, drain, true, range("0.5"));
    }
    void transfer_tab() {
        QFETCH(QStringList, swept);
        QFETCH(bool, double_sweep);
        QFETCH(QStringList, stepped);
        QFETCH(bool, custom);
        QFETCH(QString, message);
        QFETCH(List, swept_list);
        QFETCH(List, stepped_list);
        TwoAxisParams p;
        QCOMPARE(refusal([&] { p = read_transfer_params(box(swept, double_sweep), box(stepped, custom)); }), message);
        if (!message.isEmpty()) return;
        verify_list(p.vgs_list, swept_list, "gate");
        verify_list(p.vds_list, stepped_list, "drain");
        QCOMPARE(p.tot_num_measure_points, static_cast<long long>(swept_list.size()) * stepped_list.size());
    }

    // The results reuse the two-axis fields: collector values go to vds_list and base values to
    // vgs_list. The base has its own range of 0 to 200, while the collector keeps the limit of 10.
    void collector_tab_data() {
        add_two_axis_columns();
        const QStringList vc{"0", "2", "0.02", "1"};
        const QStringList ib{"2", "10", "2"};
        auto row = [&](const char* name, QStringList c, bool dbl, QStringList b, bool custom, QString message,
                       List swept = {}, List stepped = {}) {
            QTest::newRow(name) << c << dbl << b << custom << message << swept << stepped;
        };
        const List vc_list = linear_list(0, 2, 0.02);
        row("defaults", vc, false, ib, false, "", vc_list, {2, 4, 6, 8, 10});
        row("base bounds", vc, false, {"0", "200", "200"}, false, "", vc_list, {0, 200});
        // The double for 200.00005 lies below the half and rounds to 200.0, which is in range.
        // 200.00006, further down, rounds to 200.0001 and is refused.
        row("base rounds down to 200", vc, false, {"200.00005", "0", "-200"}, false, "", vc_list, {200, 0});
        // Like the delay, a base start of -0.0 is not below zero. It is accepted and stays in the
        // list with its sign.
        row("base negative zero", vc, false, {"-0.00001", "1", "1"}, false, "", vc_list, {-0.0, 1});
        row("base downward", vc, false, {"10", "2", "-2"}, false, "", vc_list, {10, 8, 6, 4, 2});
        row("custom repeats", vc, false, {"5, 5, 2", "", ""}, true, "", vc_list, {5, 5, 2});
        // 10.5 would be refused in a custom gate or drain list, so this shows that a custom base
        // list is held to the base range.
        row("custom one value", vc, false, {"10.5"}, true, "", vc_list, {10.5});

        row("base above range", vc, false, {"200.00006", "0", "1"}, false, range("200.0001"));
        row("base below range", vc, false, {"-1", "0", "1"}, false, range("-1.0"));
        row("base stop above volts", vc, false, {"0", "12", "1"}, false, "", vc_list, linear_list(0, 12, 1));
        row("base direction", vc, false, {"10", "2", "2"}, false, kDirection);
        row("base list in linear mode", vc, false, {"2, 4", "10", "2"}, false, "\"2, 4\" is not a number");
        row("custom base range", vc, false, {"0, 50, 250"}, true, range("250.0"));
        row("custom base negative", vc, false, {"0, -0.5"}, true, range("-0.5"));
        row("collector first", {"12", "0", "1", "1"}, false, {"250"}, true, range("12.0"));
        row("delay before base", {"0", "2", "0.02", "150"}, false, {"-3"}, true, range("150.0"));
    }
    void collector_tab() {
        QFETCH(QStringList, swept);
        QFETCH(bool, double_sweep);
        QFETCH(QStringList, stepped);
        QFETCH(bool, custom);
        QFETCH(QString, message);
        QFETCH(List, swept_list);
        QFETCH(List, stepped_list);
        TwoAxisParams p;
        QCOMPARE(refusal([&] { p = read_collector_params(box(swept, double_sweep), box(stepped, custom)); }),
                 message);
        if (!message.isEmpty()) return;
        verify_list(p.vds_list, swept_list, "collector");
        verify_list(p.vgs_list, stepped_list, "base");
        QCOMPARE(p.tot_num_measure_points, static_cast<long long>(swept_list.size()) * stepped_list.size());
    }

    // The swept box lacks its fourth row, the delay. A malformed box raises std::out_of_range
    // instead of ValueError, which keeps it apart from errors in what a user typed.
    void missing_row_is_a_programming_error() {
        QVERIFY_EXCEPTION_THROWN(read_output_params(box({"0", "1", "0.5"}), box({"0", "1", "1"})), std::out_of_range);
    }
};

// The guiless main runs the tests without a GUI application. The .moc include after it is needed
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestSweepParams)
#include "test_sweep_params.moc"
