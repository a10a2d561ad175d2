// Link health arithmetic: percentiles, rates over windows with gaps, the poll thread's
// fixed record, and the kind of each failed transaction.
#include "link/health.h"
#include "link/rtu.h"
#include "support/fake_transport.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace kelvra;
using kelvra::testing::FakeTransport;
using kelvra::testing::Script;

// QTest keeps data columns as QVariant, so a vector of doubles needs a metatype before addColumn
// and QFETCH can carry it.
Q_DECLARE_METATYPE(std::vector<double>)

namespace {

// Stamps every `step` seconds from `from` (inclusive) up to `to` (exclusive).
std::vector<double> every(double step, double from, double to) {
    std::vector<double> out;
    for (int i = 0;; ++i) {
        // Multiplying instead of adding keeps rounding from piling up over hundreds of stamps:
        // every(0.04, 100, 120) gives 500 of them, 100.00 to 119.96.
        const double t = from + i * step;
        // The tolerance drops a stamp that rounds to just under `to`, which would otherwise slip
        // in at the excluded end.
        if (t >= to - 1e-9) break;
        out.push_back(t);
    }
    return out;
}

// Appends without sorting, so callers pass the earlier stretch first to keep the stamps ascending.
std::vector<double> join(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// QTest runs the private slots in order of declaration; a slot ending in _data fills a table whose
// rows go one at a time to the slot without the suffix.
class TestHealth : public QObject {
    Q_OBJECT
private slots:
    void percentile_data() {
        QTest::addColumn<std::vector<double>>("values");
        QTest::addColumn<double>("p");
        QTest::addColumn<double>("expected");
        QTest::newRow("empty") << std::vector<double>{} << 50.0 << qQNaN();
        QTest::newRow("one value") << std::vector<double>{7.0} << 95.0 << 7.0;
        QTest::newRow("median of odd count, unsorted") << std::vector<double>{13, 11, 12} << 50.0 << 12.0;
        // An even count puts the middle between two ranks: sorted 10, 11, 12, 14 has rank 0.5 * 3
        // = 1.5, halfway from 11 to 12.
        QTest::newRow("median of even count") << std::vector<double>{10, 14, 11, 12} << 50.0 << 11.5;
        QTest::newRow("p95 between ranks")
            << std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}
            << 95.0 << 20.0;
        // The rank is p / 100 * (n - 1), here 0.95, so the result lies 95 % of the way from 10 to
        // 20. The 21 values above hit rank 19 exactly and need no interpolation.
        QTest::newRow("p95 interpolated") << std::vector<double>{10, 20} << 95.0 << 19.5;
        // Rank 0.95 * 19 = 18.05 falls between the last 11 and the 80: 11 + 0.05 * 69 = 14.45.
        QTest::newRow("one slow cycle in 20 lifts p95 only")
            << join(std::vector<double>(19, 11.0), {80.0}) << 95.0 << 14.45;
        QTest::newRow("one slow cycle in 20 leaves the median")
            << join(std::vector<double>(19, 11.0), {80.0}) << 50.0 << 11.0;
        QTest::newRow("p100 is the maximum") << std::vector<double>{3, 9, 1} << 100.0 << 9.0;
        QTest::newRow("p0 is the minimum") << std::vector<double>{3, 9, 1} << 0.0 << 1.0;
    }
    void percentile() {
        QFETCH(std::vector<double>, values);
        QFETCH(double, p);
        QFETCH(double, expected);
        // Qualified because the slot of the same name hides the function inside this class.
        const double got = kelvra::percentile(values, p);
        // NaN is unequal to itself, so the numeric comparison would fail even for a correct
        // result.
        if (std::isnan(expected))
            QVERIFY(std::isnan(got));
        else
            QVERIFY2(std::abs(got - expected) < 1e-9, qPrintable(QString::number(got)));
    }

    // Each expected rate is the number of stamps in the window over its length. The window ends at
    // `now` and starts at the latest of now - HEALTH_WINDOW_S, `since` and `oldest`.
    void rate_over_data() {
        QTest::addColumn<std::vector<double>>("stamps");
        QTest::addColumn<double>("now");
        QTest::addColumn<double>("since");
        QTest::addColumn<double>("oldest");
        QTest::addColumn<double>("expected");
        const std::vector<double> steady = every(0.04, 100.0, 120.0);
        QTest::newRow("25 Hz, full window") << steady << 119.99 << 100.0 << 100.0 << 25.0;
        QTest::newRow("3 s after connecting: the window is 3 s")
            << every(0.04, 100.0, 103.0) << 103.0 << 100.0 << 100.0 << 25.0;
        // A window of zero length must give 0, not a division by zero.
        QTest::newRow("no time since connecting") << std::vector<double>{} << 100.0 << 100.0 << 100.0 << 0.0;
        // 100 stamps before the gap and 100 after it, over the full 10 s, give 20 Hz: a gap lowers
        // the rate and is not cut out of the window.
        QTest::newRow("a 2 s gap in 10 s")
            << join(every(0.04, 100.0, 104.0), every(0.04, 106.0, 120.0)) << 110.0 << 100.0 << 100.0 << 20.0;
        QTest::newRow("gap at the end: nothing delivered lately")
            << every(0.04, 100.0, 105.0) << 110.0 << 100.0 << 100.0 << 12.5;
        QTest::newRow("gap at the start of the window")
            << join(every(0.04, 100.0, 101.0), every(0.04, 105.0, 110.0)) << 110.0 << 100.0 << 100.0 << 15.0;
        QTest::newRow("half the cycles lost")
            << every(0.08, 100.0, 120.0) << 119.99 << 100.0 << 100.0 << 12.5;
        // 125 stamps over the 5 s still on record give 25 Hz; dividing by the 10 s since
        // connecting would halve it.
        QTest::newRow("overwritten record: counted from the oldest kept")
            << every(0.04, 105.0, 110.0) << 110.0 << 100.0 << 105.0 << 25.0;
        QTest::newRow("stamps after now do not count")
            << every(0.04, 100.0, 120.0) << 105.0 << 100.0 << 100.0 << 25.0;
    }
    void rate_over() {
        QFETCH(std::vector<double>, stamps);
        QFETCH(double, now);
        QFETCH(double, since);
        QFETCH(double, oldest);
        QFETCH(double, expected);
        const double got = kelvra::rate_over(stamps, now, HEALTH_WINDOW_S, since, oldest);
        // One stamp more or less at the window's edge is rounding, not a fault.
        const double span = now - std::max({now - HEALTH_WINDOW_S, since, oldest});
        // One stamp is worth 1 / span: 0.1 Hz over 10 s, 0.33 Hz over 3 s. With an empty window
        // the result must match exactly.
        const double edge = span > 0.0 ? 1.0 / span + 1e-9 : 0.0;
        QVERIFY2(std::abs(got - expected) <= edge, qPrintable(QString::number(got)));
    }

    void meter_summary() {
        HealthMeter meter;
        meter.reset(1000.0, 0.04);
        // 12 s at 25 Hz, 11 ms cycles, with 1 s of failed 500 ms cycles (no reply) after 5 s.
        double t = 1000.0;
        while (t < 1012.0) {
            // A failed cycle moves the clock by 0.5 s, so two of them fill this second, even if
            // the summed 0.04 steps land slightly off 1005. That gives the two NO_REPLY failures
            // expected below.
            if (t >= 1005.0 && t < 1006.0) {
                meter.failure(t + 0.5, FailureKind::NO_REPLY);
                meter.cycle(t, t + 0.5, false);
                t += 0.5;
                continue;
            }
            meter.cycle(t, t + 0.011, true);
            t += 0.04;
        }
        // Reported without a cycle of its own: failures are counted by kind, apart from the cycle
        // record, and this one brings the total to 3.
        meter.failure(1011.5, FailureKind::BAD_CRC);
        const LinkHealth h = meter.summary(1012.0);
        QCOMPARE(h.set_hz, 25);
        QCOMPARE(h.window_s, 10.0);
        QVERIFY2(h.samples_1s >= 24 && h.samples_1s <= 26, qPrintable(QString::number(h.samples_1s)));
        // 9 s of 25 Hz in the last 10 s
        QVERIFY2(std::abs(h.rate - 22.5) < 0.2, qPrintable(QString::number(h.rate)));
        // About 225 good cycles and 2 failed ones lie in the window. The slow ones are under 1 %
        // of the total, too few to move the median or the p95 away from 11 ms.
        QVERIFY2(std::abs(h.cycle_median_ms - 11.0) < 0.01, qPrintable(QString::number(h.cycle_median_ms)));
        QVERIFY2(h.cycle_p95_ms < 12.0, qPrintable(QString::number(h.cycle_p95_ms)));
        QCOMPARE(h.failures_of(FailureKind::NO_REPLY), 2);
        QCOMPARE(h.failures_of(FailureKind::BAD_CRC), 1);
        QCOMPARE(h.failures_total(), 3);

        // A minute later the failures have aged out; nothing delivered for 60 s reads 0 Hz.
        const LinkHealth later = meter.summary(1072.0);
        QCOMPARE(later.failures_total(), 0);
        QCOMPARE(later.rate, 0.0);
        QCOMPARE(later.samples_1s, 0);
        QVERIFY(std::isnan(later.cycle_median_ms));
        // A new connection starts from nothing.
        meter.reset(2000.0, 0.2);
        // Half a second after the reset the window is 0.5 s, not 10 s, and the set rate follows
        // the new interval: 1 / 0.2 = 5 Hz.
        const LinkHealth fresh = meter.summary(2000.5);
        QCOMPARE(fresh.set_hz, 5);
        QCOMPARE(fresh.rate, 0.0);
        QCOMPARE(fresh.window_s, 0.5);
    }

    void meter_overwritten_keeps_the_rate() {
        // At interval 0 a fast line outruns the record; the rate is taken over what is kept.
        HealthMeter meter;
        // An interval of 0 means no set rate, so set_hz has to read 0 instead of coming from 1 /
        // 0.
        meter.reset(0.0, 0.0);
        double t = 0.0;
        // Three times the capacity makes sure old entries are overwritten. Steps of 5 ms make 200
        // Hz, and the kept entries must span less than HEALTH_WINDOW_S for the last check to hold.
        for (int i = 0; i < 3 * HealthMeter::CAPACITY; ++i, t += 0.005)
            meter.cycle(t, t + 0.004, true);
        const LinkHealth h = meter.summary(t);
        QCOMPARE(h.set_hz, 0);
        QVERIFY2(std::abs(h.rate - 200.0) < 1.0, qPrintable(QString::number(h.rate)));
        QVERIFY2(h.window_s < HEALTH_WINDOW_S, qPrintable(QString::number(h.window_s)));
    }

    void failure_kind_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("kind");
        const QByteArray words(16, 0);
        // A valid reply to a read of 8 registers: 3 header bytes, 16 data bytes (0x10) and 2 CRC
        // bytes, 21 in all. The other rows break one property of it at a time.
        const QByteArray good = with_crc(QByteArray::fromHex("010310") + words);
        QByteArray bad_crc = good;
        bad_crc[good.size() - 1] = char(bad_crc[good.size() - 1] ^ 0x5A);
        QTest::newRow("silence") << QByteArray() << int(FailureKind::NO_REPLY);
        QTest::newRow("bad crc") << bad_crc << int(FailureKind::BAD_CRC);
        // The CRC is recomputed for the changed address, so the slave check is what fails and not
        // the CRC check.
        QTest::newRow("other slave") << with_crc(QByteArray::fromHex("020310") + words)
                                     << int(FailureKind::WRONG_SLAVE);
        QTest::newRow("runt") << QByteArray::fromHex("010310") << int(FailureKind::MALFORMED);
        QTest::newRow("short") << good.left(12) << int(FailureKind::MALFORMED);
        QTest::newRow("function echo")
            << with_crc(QByteArray::fromHex("010410") + words) << int(FailureKind::MALFORMED);
        // An exception reply sets the top bit of the function code: 0x03 becomes 0x83, followed by
        // the code 2.
        QTest::newRow("exception") << with_crc(QByteArray::fromHex("018302")) << int(FailureKind::EXCEPTION);
    }
    void failure_kind() {
        QFETCH(QByteArray, reply);
        QFETCH(int, kind);
        auto script = std::make_shared<Script>();
        script->replies << reply;
        Master m(std::make_unique<FakeTransport>(script), 1, 0.5);
        try {
            m.read_regs(0x01, 8);
            QFAIL("the read succeeded");
        } catch (const LinkError& e) {
            QCOMPARE(int(kelvra::failure_kind(e)), kind);
        }
    }
};

QTEST_GUILESS_MAIN(TestHealth)
#include "test_health.moc"
