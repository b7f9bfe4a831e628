/*
 * Checks number formatting and parsing against tables of exact results and against the C library.
 * Each slot ending in _data fills the rows that Qt Test feeds one by one to the slot of the same
 * name. Finite values in the printf-style formats are also compared with snprintf, which relies on
 * initTestCase setting the locale first. Texts from number_text are read back through
 * parse_double, and the sign of zero gets checks of its own because -0.0 == 0.0.
 */
#include <QtTest>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "text/text.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

// The C library in the "C" locale is the reference for the printf-style formats.
std::string printf_oracle(const char* format, double v) {
    // Room for the longest text asked for here: the largest double in %.2f takes 309 digits, a
    // point and 2 decimals, 313 characters with a minus sign.
    char buf[512];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

double from_bits(std::uint64_t bits) {
    double v;
    // memcpy reinterprets the bits without breaking the aliasing rules. Some patterns are NaN or
    // infinite, so the caller filters them.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace

// Lets these types be table columns; addColumn and QFETCH need them known to Qt's meta-type
// system.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<long long>)

class TestText : public QObject {
    Q_OBJECT

private slots:
    // snprintf takes its decimal point from the locale, so under a decimal-comma locale the oracle
    // would be wrong.
    void initTestCase() { std::setlocale(LC_ALL, "C"); }

    void csv_value_data() {
        QTest::addColumn<double>("value");
        // Streamed values must have exactly the column's type, hence the explicit std::string
        // around each literal.
        QTest::addColumn<std::string>("expected");
        QTest::newRow("half") << 0.5 << std::string("5.000000E-01");
        QTest::newRow("micro") << 1e-6 << std::string("1.000000E-06");
        QTest::newRow("minus six") << -6.0 << std::string("-6.000000E+00");
        QTest::newRow("zero") << 0.0 << std::string("0.000000E+00");
        QTest::newRow("negative zero") << -0.0 << std::string("-0.000000E+00");
        QTest::newRow("1e100") << 1e100 << std::string("1.000000E+100");
        QTest::newRow("1e-100") << 1e-100 << std::string("1.000000E-100");
        QTest::newRow("one") << 1.0 << std::string("1.000000E+00");
        QTest::newRow("small") << 1.2345e-7 << std::string("1.234500E-07");
        // Exact ties go to the even digit.
        QTest::newRow("tie up to even") << 1234567.5 << std::string("1.234568E+06");
        // Both values end in .5, which is exact in binary: 1.2345675 lies halfway and goes up to
        // the even 8, 1.2345685 lies halfway and stays at 8.
        QTest::newRow("tie stays even") << 1234568.5 << std::string("1.234568E+06");
        // Rounding carries through all the nines, so the exponent has to go up by one.
        QTest::newRow("rounds to ten") << 9.9999996 << std::string("1.000000E+01");
        QTest::newRow("max") << std::numeric_limits<double>::max() << std::string("1.797693E+308");
        QTest::newRow("denormal") << 5e-324 << std::string("4.940656E-324");
        QTest::newRow("nan") << kNan << std::string("NAN");
        // The sign of a NaN is dropped here, while fixed2 and sci2 keep it.
        QTest::newRow("negative nan") << -kNan << std::string("NAN");
        QTest::newRow("inf") << kInf << std::string("INF");
        QTest::newRow("minus inf") << -kInf << std::string("-INF");
    }
    void csv_value() {
        QFETCH(double, value);
        QFETCH(std::string, expected);
        QCOMPARE(text::csv_value(value), expected);
        // The appending form must keep the text already there and write the same characters as
        // csv_value.
        std::string appended = "x,";
        text::append_csv_value(appended, value);
        QCOMPARE(appended, "x," + expected);
        if (std::isfinite(value)) QCOMPARE(text::csv_value(value), printf_oracle("%.6E", value));
    }

    void live_formats_data() {
        QTest::addColumn<double>("value");
        QTest::newRow("zero") << 0.0;
        QTest::newRow("negative zero") << -0.0;
        QTest::newRow("tie 0.125") << 0.125;
        QTest::newRow("tie 0.375") << 0.375;
        // 0.125 and 0.375 are exact in binary and so true ties at two decimals; 2.675 is stored
        // slightly below its typed value and rounds down.
        QTest::newRow("not a tie 2.675") << 2.675;
        // Rounds to zero at two decimals but keeps its minus sign: -0.00.
        QTest::newRow("tiny negative") << -0.001;
        QTest::newRow("current") << 1.2345e-9;
        QTest::newRow("large") << 1e300;
        QTest::newRow("max") << std::numeric_limits<double>::max();
        QTest::newRow("inf") << kInf;
        QTest::newRow("minus inf") << -kInf;
        QTest::newRow("nan") << kNan;
        QTest::newRow("negative nan") << -kNan;
    }
    void live_formats() {
        QFETCH(double, value);
        if (std::isnan(value)) {
            // C libraries disagree on a NaN's sign (glibc keeps it, mingw-w64 drops
            // it); the program writes it the same everywhere.
            const std::string expected = std::signbit(value) ? "-nan" : "nan";
            QCOMPARE(text::fixed2(value), expected);
            QCOMPARE(text::sci2(value), expected);
            return;
        }
        QCOMPARE(text::fixed2(value), printf_oracle("%.2f", value));
        QCOMPARE(text::sci2(value), printf_oracle("%.2e", value));
    }

    // Every finite double class (normal, subnormal, both signs, every exponent).
    void printf_formats_on_random_bits() {
        // A fixed seed gives the same values on every run, so a failure can be repeated.
        std::mt19937_64 rng(12345);
        for (int i = 0; i < 100000; ++i) {
            const double v = from_bits(rng());
            if (!std::isfinite(v)) continue;
            const std::string csv = text::csv_value(v);
            if (csv != printf_oracle("%.6E", v)) QFAIL(qPrintable(QString::fromStdString(csv)));
            if (text::sci2(v) != printf_oracle("%.2e", v)) QFAIL(qPrintable(QString::fromStdString(text::sci2(v))));
            // Fixed notation is checked only below 1e20, since random exponents reach 1e308 and
            // texts of 309 digits; the rows "large" and "max" of live_formats cover that end.
            if (std::fabs(v) < 1e20 && text::fixed2(v) != printf_oracle("%.2f", v))
                QFAIL(qPrintable(QString::fromStdString(text::fixed2(v))));
        }
    }

    void round_places_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("places");
        QTest::addColumn<double>("expected");
        // The double's exact value decides, not the typed digits.
        QTest::newRow("1.00005 above half") << 1.00005 << 4 << 1.0001;
        QTest::newRow("2.00005 below half") << 2.00005 << 4 << 2.0;
        QTest::newRow("10.00005 below half") << 10.00005 << 4 << 10.0;
        QTest::newRow("100.00005") << 100.00005 << 4 << 100.0001;
        // 1/32 and 3/32 are exact, so these are real ties at the fourth decimal: 0.03125 stays at
        // the even 0.0312 and 0.09375 goes up to the even 0.0938.
        QTest::newRow("exact tie to even down") << 0.03125 << 4 << 0.0312;
        QTest::newRow("exact tie to even up") << 0.09375 << 4 << 0.0938;
        QTest::newRow("0.00995") << 0.00995 << 4 << 0.01;
        QTest::newRow("0.00004") << 0.00004 << 4 << 0.0;
        QTest::newRow("sum 0.1+0.2") << 0.1 + 0.2 << 4 << 0.3;
        QTest::newRow("whole") << 12.0 << 4 << 12.0;
        QTest::newRow("huge") << 1e300 << 4 << 1e300;
        QTest::newRow("two places") << 2.675 << 2 << 2.67;
        QTest::newRow("inf") << kInf << 4 << kInf;
    }
    void round_places() {
        QFETCH(double, value);
        QFETCH(int, places);
        QFETCH(double, expected);
        const double got = text::round_places(value, places);
        QCOMPARE(got, expected);
        // Zero compares equal to minus zero, so the sign is compared separately.
        QCOMPARE(std::signbit(got), std::signbit(expected));
    }

    void round_places_edge_signs() {
        // A small negative value rounds to minus zero, not to plain zero; round4 must also pass
        // NaN and infinity through.
        const double z = text::round4(-0.00001);
        QCOMPARE(z, 0.0);
        QVERIFY(std::signbit(z));
        QVERIFY(std::isnan(text::round4(kNan)));
        QCOMPARE(text::round4(-kInf), -kInf);
    }

    void number_text_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<std::string>("expected");
        QTest::newRow("zero") << 0.0 << std::string("0.0");
        QTest::newRow("negative zero") << -0.0 << std::string("-0.0");
        QTest::newRow("whole") << 12.0 << std::string("12.0");
        QTest::newRow("negative whole") << -1.0 << std::string("-1.0");
        QTest::newRow("eleven") << 11.0 << std::string("11.0");
        QTest::newRow("half") << -10.5 << std::string("-10.5");
        QTest::newRow("rounded") << 10.0001 << std::string("10.0001");
        QTest::newRow("rounded 100") << 100.0001 << std::string("100.0001");
        QTest::newRow("step") << 0.0099 << std::string("0.0099");
        // Fixed notation runs from 1e-4 up to but not including 1e16; outside it the exponent has
        // a sign and at least two digits. Whole numbers get .0 only in fixed notation.
        QTest::newRow("lower fixed bound") << 1e-4 << std::string("0.0001");
        QTest::newRow("below fixed") << 1e-5 << std::string("1e-05");
        QTest::newRow("below fixed digits") << 1.5e-5 << std::string("1.5e-05");
        // The largest double below 1e16, as neighbours are 2 apart there.
        QTest::newRow("last fixed") << 9999999999999998.0 << std::string("9999999999999998.0");
        QTest::newRow("upper bound") << 1e16 << std::string("1e+16");
        QTest::newRow("long digits") << 1.2345678901234568e+17 << std::string("1.2345678901234568e+17");
        QTest::newRow("1e20") << 1e20 << std::string("1e+20");
        QTest::newRow("1e100") << 1e100 << std::string("1e+100");
        // The digits are the fewest that name this double and no neighbour; 0.3 would name another
        // one.
        QTest::newRow("shortest sum") << 0.1 + 0.2 << std::string("0.30000000000000004");
        QTest::newRow("span") << 0.3 - 0.1 << std::string("0.19999999999999998");
        QTest::newRow("denormal") << 5e-324 << std::string("5e-324");
        QTest::newRow("max") << std::numeric_limits<double>::max() << std::string("1.7976931348623157e+308");
        QTest::newRow("inf") << kInf << std::string("inf");
        QTest::newRow("minus inf") << -kInf << std::string("-inf");
        QTest::newRow("nan") << kNan << std::string("nan");
    }
    void number_text() {
        QFETCH(double, value);
        QFETCH(std::string, expected);
        QCOMPARE(text::number_text(value), expected);
        if (std::isfinite(value)) {
            const auto back = text::parse_double(expected);
            QVERIFY(back.has_value());
            QCOMPARE(*back, value);
        }
    }

    void integer_text() {
        QCOMPARE(text::integer_text(10001), std::string("10001"));
        QCOMPARE(text::integer_text(-3), std::string("-3"));
        QCOMPARE(text::integer_text(0), std::string("0"));
        // The smallest value has no positive counterpart, so negating it before writing the digits
        // would overflow.
        QCOMPARE(text::integer_text(std::numeric_limits<long long>::min()), std::string("-9223372036854775808"));
    }

    void parse_double_data() {
        QTest::addColumn<std::string>("input");
        QTest::addColumn<std::optional<double>>("expected");
        const std::optional<double> none;
        QTest::newRow("whole") << std::string("12") << std::optional<double>(12.0);
        QTest::newRow("blanks and sign") << std::string("  -1.5\t") << std::optional<double>(-1.5);
        QTest::newRow("plus") << std::string("+3") << std::optional<double>(3.0);
        QTest::newRow("trailing point") << std::string("1.") << std::optional<double>(1.0);
        QTest::newRow("leading point") << std::string(".5") << std::optional<double>(0.5);
        QTest::newRow("exponent") << std::string("1e5") << std::optional<double>(1e5);
        QTest::newRow("nearest double") << std::string("0.1") << std::optional<double>(0.1);
        // Too large for a double is not an error: 400 ones are about 1.1e399, above the maximum
        // near 1.8e308, and give infinity. Too small gives zero, as 1e-400 does.
        QTest::newRow("overflow") << std::string(400, '1') << std::optional<double>(kInf);
        QTest::newRow("negative overflow") << "-" + std::string(400, '9') << std::optional<double>(-kInf);
        QTest::newRow("exponent overflow") << std::string("1e999") << std::optional<double>(kInf);
        QTest::newRow("underflow") << std::string("1e-400") << std::optional<double>(0.0);
        QTest::newRow("long fraction underflow") << "0." + std::string(400, '0') + "1" << std::optional<double>(0.0);
        QTest::newRow("inf") << std::string("inf") << std::optional<double>(kInf);
        QTest::newRow("empty") << std::string("") << none;
        QTest::newRow("blank") << std::string("   ") << none;
        QTest::newRow("lone point") << std::string(".") << none;
        QTest::newRow("lone sign") << std::string("-") << none;
        QTest::newRow("two signs") << std::string("+-1") << none;
        QTest::newRow("double minus") << std::string("--1") << none;
        // Blanks may surround a number but not split it, and any leftover character refuses the
        // whole text instead of returning the part before it.
        QTest::newRow("two numbers") << std::string("1 2") << none;
        QTest::newRow("comma") << std::string("12,") << none;
        QTest::newRow("decimal comma") << std::string("1,5") << none;
        QTest::newRow("two points") << std::string("1.2.3") << none;
        QTest::newRow("letters") << std::string("abc") << none;
        QTest::newRow("hex") << std::string("0x10") << none;
    }
    void parse_double() {
        QFETCH(std::string, input);
        QFETCH(std::optional<double>, expected);
        const auto got = text::parse_double(input);
        // Compared first, as a failed QCOMPARE leaves the function; past this line a value in got
        // means there is one in expected to dereference.
        QCOMPARE(got.has_value(), expected.has_value());
        if (got) {
            QCOMPARE(*got, *expected);
            QCOMPARE(std::signbit(*got), std::signbit(*expected));
        }
    }

    void parse_double_negative_zero_and_nan() {
        const auto z = text::parse_double("-0");
        QVERIFY(z && *z == 0.0 && std::signbit(*z));
        // Underflow to zero still keeps the minus sign.
        const auto tiny = text::parse_double("-1e-400");
        QVERIFY(tiny && *tiny == 0.0 && std::signbit(*tiny));
        const auto n = text::parse_double(" nan ");
        // NaN equals nothing, itself included, so isnan decides.
        QVERIFY(n && std::isnan(*n));
    }

    void parse_integer_data() {
        QTest::addColumn<std::string>("input");
        QTest::addColumn<std::optional<long long>>("expected");
        const std::optional<long long> none;
        QTest::newRow("count") << std::string("10000") << std::optional<long long>(10000);
        QTest::newRow("blanks and minus") << std::string(" -3 ") << std::optional<long long>(-3);
        QTest::newRow("plus") << std::string("+5") << std::optional<long long>(5);
        QTest::newRow("max") << std::string("9223372036854775807") << std::optional<long long>(std::numeric_limits<long long>::max());
        // One further from zero than the maximum, so reading the digits as a positive number and
        // negating it would overflow.
        QTest::newRow("min") << std::string("-9223372036854775808") << std::optional<long long>(std::numeric_limits<long long>::min());
        // Past the range the result is empty; parse_double gives infinity instead.
        QTest::newRow("too big") << std::string("9223372036854775808") << none;
        QTest::newRow("fraction") << std::string("2.5") << none;
        // Refused here although parse_double accepts "1." as a number.
        QTest::newRow("trailing point") << std::string("2.") << none;
        QTest::newRow("empty") << std::string("") << none;
        QTest::newRow("lone sign") << std::string("-") << none;
        QTest::newRow("two signs") << std::string("+-1") << none;
        QTest::newRow("inner blank") << std::string("1 0") << none;
    }
    void parse_integer() {
        QFETCH(std::string, input);
        QFETCH(std::optional<long long>, expected);
        // Two empty optionals compare equal, so refused input needs no branch.
        QCOMPARE(text::parse_integer(input), expected);
    }
};

// Needs no window system: this main creates a QCoreApplication only. The moc include is needed
// because a Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestText)
#include "test_text.moc"
