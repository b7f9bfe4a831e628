// Waits that never end early, the fine-timer requests a run makes and gives
// back, and the start-up opt-out from timer throttling being harmless.

#include "platform/timing.h"

#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const char* outcome_text(platform::ThrottlingOptOut outcome) {
    switch (outcome) {
        case platform::ThrottlingOptOut::NotApplicable: return "not applicable";
        case platform::ThrottlingOptOut::Unavailable: return "SetProcessInformation not found";
        case platform::ThrottlingOptOut::Refused: return "SetProcessInformation found, call failed";
        case platform::ThrottlingOptOut::Done: return "SetProcessInformation found, call succeeded";
    }
    // Reached only by a value outside the four enumerators, since each case above returns.
    return "?";
}

}  // namespace

class TestTiming : public QObject {
    Q_OBJECT

private slots:
    void sleep_lasts_as_asked_data() {
        QTest::addColumn<double>("seconds");
        QTest::newRow("1 ms") << 0.001;
        QTest::newRow("10 ms settle") << 0.010;
        QTest::newRow("50 ms pulse") << 0.050;
        // A sleep that dropped the fraction could end after 20 ms and would then miss the lower
        // bound of 20.4 ms.
        QTest::newRow("fractional 20.4 ms") << 0.0204;
    }
    // Never short; with the run's fine timer, the median not a coarse tick long.
    void sleep_lasts_as_asked() {
        QFETCH(double, seconds);
        // Held until the test returns, so all five sleeps are measured under the same fine-timer
        // request.
        const platform::FineTimerScope fine;
        std::vector<double> took;
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            platform::sleep_seconds(seconds);
            took.push_back(ms_since(start));
        }
        std::sort(took.begin(), took.end());
        // After the sort the front is the shortest sleep, so a single early wake-up among the five
        // fails the test.
        QVERIFY2(took.front() >= seconds * 1e3, qPrintable(QString::number(took.front())));
        // Index 2 is the median of five, so up to two sleeps may be delayed by a busy machine. For
        // 20.4 ms the limit is 23.4 ms.
        QVERIFY2(took[2] <= seconds * 1e3 + 3.0, qPrintable(QString::number(took[2])));
    }

    void sleep_returns_at_once_data() {
        QTest::addColumn<double>("seconds");
        QTest::newRow("zero") << 0.0;
        QTest::newRow("negative") << -1.0;
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
    }
    void sleep_returns_at_once() {
        QFETCH(double, seconds);
        const auto start = Clock::now();
        platform::sleep_seconds(seconds);
        platform::sleep_until(start - std::chrono::seconds(1));  // a deadline already past
        // One limit covers both calls. For the infinite row it also shows that infinity means no
        // wait rather than an endless one.
        QVERIFY(ms_since(start) < 50.0);
    }

    void sleep_until_reaches_its_deadline() {
        // No fine timer is held here, so the test checks only that the wait does not end early and
        // sets no upper limit.
        const auto deadline = Clock::now() + std::chrono::milliseconds(30);
        platform::sleep_until(deadline);
        QVERIFY(Clock::now() >= deadline);
    }

    // Overlapping requests are counted one by one and each is given back.
    void fine_timer_requests_are_given_back() {
        const int base = platform::active_fine_timer_requests();
        // A count other than 0 would mean a scope from an earlier test had not given its request
        // back.
        QCOMPARE(base, 0);
        {
            const platform::FineTimerScope outer;
            QVERIFY(outer.granted());
            QCOMPARE(platform::active_fine_timer_requests(), base + 1);
            {
                const platform::FineTimerScope inner;
                QCOMPARE(platform::active_fine_timer_requests(), base + 2);
            }
            // The inner scope has ended at its brace, and the outer request must still be in
            // force.
            QCOMPARE(platform::active_fine_timer_requests(), base + 1);
        }
        QCOMPARE(platform::active_fine_timer_requests(), base);
    }

    // Its outcome is reported, never fatal: fine timers and sleeps work after it,
    // also when asked twice.
    void throttling_opt_out_is_harmless() {
        const platform::ThrottlingOptOut first = platform::keep_timer_resolution_when_hidden();
        const platform::ThrottlingOptOut second = platform::keep_timer_resolution_when_hidden();
        qInfo("timer throttling opt-out: %s", outcome_text(first));
        QCOMPARE(second, first);
#if defined(Q_OS_WIN)
        // Unavailable and Refused pass as well: the test demands an attempt on Windows, not its
        // success.
        QVERIFY(first != platform::ThrottlingOptOut::NotApplicable);
#else
        QCOMPARE(first, platform::ThrottlingOptOut::NotApplicable);
#endif
        const platform::FineTimerScope fine;
        QVERIFY(fine.granted());
        const auto start = Clock::now();
        platform::sleep_seconds(0.005);
        QVERIFY(ms_since(start) >= 5.0);
    }
};

QTEST_GUILESS_MAIN(TestTiming)
#include "test_timing.moc"
