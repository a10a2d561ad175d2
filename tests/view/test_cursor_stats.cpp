/*
 * Checks the charge, energy, gap and extremes read between two time cursors, and the file names
 * proposed for a range of a run. Samples go through load() into a Recording; a CursorIndex is
 * brought up to date by sync() or fed by append(), and read() then answers for two times. The
 * answers are held against values worked out by hand or against direct(), which integrates the raw
 * samples afresh. The index is kept apart from the recording, so both must hold the same rows
 * before a read.
 */
#include "view/cursor_stats.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace kelvra;

namespace {

// Stands both for a value that was not measured and for an expected mean that does not exist. NaN
// compares unequal to itself, so expectations holding it have to go through near().
constexpr double NONE = std::numeric_limits<double>::quiet_NaN();

struct Sample {
    double t, current, voltage, power;
};

// A recording of the given samples, as a stored run is loaded.
void load(Recording& rec, const std::vector<Sample>& samples) {
    Table table;
    table.columns = {"t", "cell_current", "cell_voltage", "ctrl_voltage", "power"};
    for (const Sample& s : samples) {
        // The values follow the order of the column names above, so the two lists have to change
        // together.
        for (double v : {s.t, s.current, s.voltage, 0.5 * s.voltage, s.power})
            table.push(Value::real(v));
        table.end_row();
    }
    rec.load_rows(table);
}

std::vector<Sample> shape(const QString& name) {
    std::vector<Sample> out;
    if (name == "constant") { // 2.0 A at 3 V for 10 s, every half second
        for (int k = 0; k <= 20; ++k)
            out.push_back({0.5 * k, 2.0, 3.0, 6.0});
    } else if (name == "ramp") { // 0 -> 3 A over 60 s; the power follows the current linearly
        // Power is twice the current, not current times voltage. It stays linear between samples,
        // so trapezoids give it exactly and the ramp's energies are twice its charges, as in 90 A
        // s and 180 J.
        for (int k = 0; k <= 60; ++k)
            out.push_back({double(k), k / 20.0, 2.0 + 0.5 * (k / 20.0), 2.0 * (k / 20.0)});
    } else if (name == "gap") { // 1 A, then 30 s without samples, then 1 A again
        for (int k = 0; k <= 30; ++k)
            out.push_back({double(k), 1.0, 2.0, 2.0});
        for (int k = 60; k <= 90; ++k)
            out.push_back({double(k), 1.0, 2.0, 2.0});
    } else if (name == "single") {
        out.push_back({5.0, 1.5, 2.0, 3.0});
    }
    return out;
}

// The tolerance is relative to the expected value b above 1 and absolute below it: 180 may be off
// by 1.8e-7, 0.5 by 1e-9. Two NaNs match, a single one does not.
bool near(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
}

// The integral of one channel between lo and hi, straight from the samples: every interval
// clipped to the stretch, intervals longer than three median spacings of the stretch left out.
struct Direct {
    double charge = 0, energy = 0, gap = 0, min_i = 0, max_i = 0;
};
Direct direct(const std::vector<Sample>& s, double lo, double hi) {
    // Cursors outside the samples move to the nearest end, so two cursors past the last sample
    // meet there. Needs at least one sample.
    lo = std::clamp(lo, s.front().t, s.back().t);
    hi = std::clamp(hi, s.front().t, s.back().t);
    if (lo > hi) std::swap(lo, hi);
    // Straight-line value between sample j and the next. It divides by their distance, so the loop
    // below skips intervals without a length before calling it.
    auto interp = [&](std::size_t j, double t, double Sample::*field) {
        const double f = (t - s[j].t) / (s[j + 1].t - s[j].t);
        return s[j].*field + f * (s[j + 1].*field - s[j].*field);
    };
    std::vector<double> spacing;
    for (std::size_t j = 0; j + 1 < s.size(); ++j)
        if (s[j + 1].t > lo && s[j].t < hi) spacing.push_back(s[j + 1].t - s[j].t);
    std::sort(spacing.begin(), spacing.end());
    // With an even count this is the upper of the two middle values, for instance the third of
    // four. The list is empty when both ends fall on one sample time; the clipped lengths are then
    // zero too, so no gap time arises.
    const double median = spacing.empty() ? 0.0 : spacing[spacing.size() / 2];
    Direct d;
    d.min_i = std::numeric_limits<double>::infinity();
    d.max_i = -d.min_i;
    for (std::size_t j = 0; j + 1 < s.size(); ++j) {
        const double a = std::max(s[j].t, lo), b = std::min(s[j + 1].t, hi);
        // An interval that merely touches the stretch (b equal to a) stays in: it has no area, but
        // its end value still counts for the extremes.
        if (b < a || s[j + 1].t <= s[j].t) continue;
        // On a straight line the extremes of a piece lie at its ends. They are taken before the
        // gap test, so the ends of a gap count as well.
        for (double t : {a, b}) {
            d.min_i = std::min(d.min_i, interp(j, t, &Sample::current));
            d.max_i = std::max(d.max_i, interp(j, t, &Sample::current));
        }
        // The whole interval decides whether this is a gap, but just the clipped part is added: in
        // the "gap" run from 20 to 50 s, the interval from 30 to 60 s adds 20 s.
        if (s[j + 1].t - s[j].t > 3.0 * median) {
            d.gap += b - a;
            continue;
        }
        d.charge += 0.5 * (interp(j, a, &Sample::current) + interp(j, b, &Sample::current)) * (b - a);
        d.energy += 0.5 * (interp(j, a, &Sample::power) + interp(j, b, &Sample::power)) * (b - a);
    }
    return d;
}

} // namespace

class TestCursorStats : public QObject {
    Q_OBJECT
private slots:
    void integrates_between_cursors_data();
    void integrates_between_cursors();
    void extremes_and_resistance();
    void follows_a_live_ring_and_a_reload();
    void a_missing_value_is_a_gap_data();
    void a_missing_value_is_a_gap();
    void file_name_proposal_data();
    void file_name_proposal();
    void file_name_proposal_fits_a_file_system_data();
    void file_name_proposal_fits_a_file_system();
};

// dt is signed and measured between the clamped cursors, while charge and energy do not depend on
// their order. The mean is the charge over the covered time, without the gap.
void TestCursorStats::integrates_between_cursors_data() {
    QTest::addColumn<QString>("shape");
    QTest::addColumn<double>("ta");
    QTest::addColumn<double>("tb");
    QTest::addColumn<double>("dt");
    QTest::addColumn<double>("charge");
    QTest::addColumn<double>("energy");
    QTest::addColumn<double>("gap");
    QTest::addColumn<double>("mean_current");
    QTest::addColumn<double>("min_current");
    QTest::addColumn<double>("max_current");

    QTest::newRow("constant 2 A for 10 s")
        << "constant" << 0.0 << 10.0 << 10.0 << 20.0 << 60.0 << 0.0 << 2.0 << 2.0 << 2.0;
    QTest::newRow("ramp 0-3 A over 60 s")
        << "ramp" << 0.0 << 60.0 << 60.0 << 90.0 << 180.0 << 0.0 << 1.5 << 0.0 << 3.0;
    // The current runs from 0.5125 to 1.0375 A, a mean of 0.775 A; over 10.5 s that is 8.1375 A s.
    QTest::newRow("cuts inside sample intervals")
        << "ramp" << 10.25 << 20.75 << 10.5 << 8.1375 << 16.275 << 0.0 << 0.775 << 0.5125 << 1.0375;
    QTest::newRow("cursors swapped") << "ramp" << 50.0 << 10.0 << -40.0 << 60.0 << 120.0 << 0.0 << 1.5 << 0.5
                                     << 2.5;
    // 30 s at 1 A on each side make 60 A s over 60 covered seconds, so the mean is 1.0 A and not
    // 60 / 90.
    QTest::newRow("30 s gap in the middle")
        << "gap" << 0.0 << 90.0 << 90.0 << 60.0 << 120.0 << 30.0 << 1.0 << 1.0 << 1.0;
    QTest::newRow("gap under one cursor's side")
        << "gap" << 20.0 << 70.0 << 50.0 << 20.0 << 40.0 << 30.0 << 1.0 << 1.0 << 1.0;
    QTest::newRow("cursor beyond the last sample")
        << "constant" << 5.0 << 100.0 << 5.0 << 10.0 << 30.0 << 0.0 << 2.0 << 2.0 << 2.0;
    QTest::newRow("cursor before the first sample")
        << "ramp" << -10.0 << 10.0 << 10.0 << 2.5 << 5.0 << 0.0 << 0.25 << 0.0 << 0.5;
    // Both cursors land on the sample at 10 s. No time is covered, so there is no mean, yet the
    // extremes still report the 2.0 A there.
    QTest::newRow("both beyond the data")
        << "constant" << 20.0 << 30.0 << 0.0 << 0.0 << 0.0 << 0.0 << NONE << 2.0 << 2.0;
    QTest::newRow("no sample between the cursors")
        << "ramp" << 10.2 << 10.8 << 0.6 << 0.315 << 0.63 << 0.0 << 0.525 << 0.51 << 0.54;
    QTest::newRow("a single sample") << "single" << 0.0 << 9.0 << 0.0 << 0.0 << 0.0 << 0.0 << NONE << 1.5
                                     << 1.5;
}

void TestCursorStats::integrates_between_cursors() {
    QFETCH(QString, shape);
    QFETCH(double, ta);
    QFETCH(double, tb);
    QFETCH(double, dt);
    QFETCH(double, charge);
    QFETCH(double, energy);
    QFETCH(double, gap);
    QFETCH(double, mean_current);
    QFETCH(double, min_current);
    QFETCH(double, max_current);
    Recording rec;
    // The fetched variable hides the function of the same name, hence the leading colons.
    load(rec, ::shape(shape));
    CursorIndex index;
    index.sync(rec);
    const auto r = index.read(rec, ta, tb);
    QVERIFY(r);
    // Gives an empty string on a match, so the joined text lists each wrong field of a row instead
    // of stopping at the first.
    auto check = [](const char* what, double got, double want) {
        return near(got, want) ? QString()
                               : QStringLiteral("%1: %2, expected %3\n")
                                     .arg(QLatin1String(what), QString::number(got, 'g', 12),
                                          QString::number(want, 'g', 12));
    };
    QString wrong;
    wrong += check("dt", r->dt, dt);
    wrong += check("charge", r->charge, charge);
    wrong += check("energy", r->energy, energy);
    wrong += check("gap", r->gap, gap);
    wrong += check("mean current", r->mean_current.value_or(NONE), mean_current);
    wrong += check("min current", r->min_current, min_current);
    wrong += check("max current", r->max_current, max_current);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // One mAh is 3.6 A s and one Wh is 3600 J: 90 A s are 25 mAh, 180 J are 0.05 Wh.
    QVERIFY(near(r->charge_mah(), charge / 3.6));
    QVERIFY(near(r->energy_wh(), energy / 3600.0));

    // Either order gives the same magnitudes.
    const auto swapped = index.read(rec, tb, ta);
    QVERIFY(swapped);
    QVERIFY(near(swapped->dt, -dt));
    QVERIFY(near(swapped->charge, charge));
    QVERIFY(near(swapped->energy, energy));
    QVERIFY(near(swapped->d_current, -r->d_current));
}

void TestCursorStats::extremes_and_resistance() {
    // 1000 samples, a spike of 9 A at t = 600 s: the extremes must come through the blocks.
    std::vector<Sample> s;
    for (int k = 0; k < 1000; ++k) {
        const double i = k == 600 ? 9.0 : 1.0 + 0.001 * k;
        // The voltage is 2 V plus half the current, so a change of voltage divided by the change
        // of current is 0.5.
        s.push_back({double(k), i, 2.0 + 0.5 * i, 0.0});
    }
    Recording rec;
    load(rec, s);
    CursorIndex index;
    index.sync(rec);
    const auto all = index.read(rec, 10.0, 990.0);
    QVERIFY(all);
    QCOMPARE(all->max_current, 9.0);
    QVERIFY(near(all->min_current, 1.01));
    QVERIFY(all->resistance);
    QVERIFY(near(*all->resistance, 0.5));
    const auto before = index.read(rec, 10.0, 599.5);
    // The cursor cuts half way up the flank between 1.599 A at 599 s and 9 A at 600 s, so the
    // maximum is the value at the cut, 5.2995 A.
    QVERIFY(near(before->max_current, 1.0 + 0.001 * 599 + 0.5 * (9.0 - 1.599)));
    const auto after = index.read(rec, 601.0, 990.0);
    QVERIFY(near(after->max_current, 1.99));
    // A change of current too small to divide by gives no resistance.
    const auto flat = index.read(rec, 100.0, 140.0);
    QVERIFY(!flat->resistance);
}

void TestCursorStats::follows_a_live_ring_and_a_reload() {
    // Irregular stamps with a few holes, appended a few at a time to a ring that wraps.
    std::vector<Sample> all;
    double t = 0.0;
    for (int k = 0; k < 3000; ++k) {
        // Steps run from 0.04 to 0.08 s, and the samples k = 500, 1497 and 2494 each follow a 25 s
        // hole. The last of these is among the final 700 samples, so the comparison below covers a
        // gap.
        t += (k % 997 == 500) ? 25.0 : 0.04 + 0.01 * ((k * 7) % 5);
        const double i = 2.0 + std::sin(k * 0.01);
        all.push_back({t, i, 3.0 + 0.2 * i, i * (3.0 + 0.2 * i)});
    }
    const qsizetype capacity = 700;
    Recording rec(capacity);
    CursorIndex index(capacity);
    std::vector<Sample> kept;
    for (std::size_t k = 0; k < all.size(); k += 37) {
        const std::size_t end = std::min(all.size(), k + 37);
        kept.assign(all.begin() + qsizetype(end > std::size_t(capacity) ? end - std::size_t(capacity) : 0),
                    all.begin() + qsizetype(end));
        load(rec, kept); // the same rows in place, as the live ring holds them
        index.sync(rec);
        // Once the ring is full, the index has to drop the oldest samples in step with the
        // recording.
        QCOMPARE(index.size(), rec.size());
    }
    // The index was appended to, not rebuilt each time.
    QVERIFY(index.appended() > capacity);
    const double t0 = kept.front().t, t1 = kept.back().t;
    // The whole ring, a start cut inside an interval, swapped cursors, and a start before the data
    // whose end stays inside the first interval, as 0.01 s is less than the shortest step.
    for (const auto& [a, b] : std::vector<std::pair<double, double>>{
             {t0, t1}, {t0 + 1.234, t1 - 2.5}, {t1 - 3.0, t0 + 5.0}, {t0 - 100, t0 + 0.01}}) {
        const auto r = index.read(rec, a, b);
        const Direct d = direct(kept, a, b);
        QVERIFY(r);
        QVERIFY2(std::fabs(r->charge - d.charge) < 1e-6, qPrintable(QString::number(r->charge - d.charge)));
        QVERIFY(std::fabs(r->energy - d.energy) < 1e-6);
        QVERIFY(std::fabs(r->gap - d.gap) < 1e-9);
        QVERIFY(near(r->min_current, d.min_i));
        QVERIFY(near(r->max_current, d.max_i));
    }
    QVERIFY(direct(kept, t0, t1).gap > 20.0); // the stretch holds a hole

    // Another run replaces the recording: the index starts over with it.
    load(rec, shape("constant"));
    // The new run starts at 0 s, before the times already indexed, so it cannot simply be appended
    // to them.
    index.sync(rec);
    const auto r = index.read(rec, 0.0, 10.0);
    QVERIFY(r);
    QVERIFY(near(r->charge, 20.0));
    rec.clear();
    index.sync(rec);
    // An empty recording gives no result at all, unlike a single sample, which gives one with a dt
    // of zero.
    QVERIFY(!index.read(rec, 0.0, 10.0));
}

void TestCursorStats::file_name_proposal_data() {
    QTest::addColumn<QString>("run");
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<QString>("expected");
    // The double nearest to 45.55 lies just below it, so one decimal gives 45.5.
    QTest::newRow("plain") << "Lauf 3" << 12.04 << 45.55 << "Lauf 3 12.0-45.5 s.xlsx";
    // A %1 in the run's name has to come through as text; a later arg() call on the finished name
    // would replace it.
    QTest::newRow("placeholder text") << "Lauf %1" << 0.0 << 1.0 << "Lauf %1 0.0-1.0 s.xlsx";
    QTest::newRow("dotted and umlauts")
        << "lauf-1.5A Größe" << 2.0 << 1.0 << "lauf-1.5A Größe 1.0-2.0 s.xlsx";
    QTest::newRow("folders and dots") << "../a/b\\c:d" << 0.0 << 1.0 << "_a_b_c_d 0.0-1.0 s.xlsx";
    QTest::newRow("quotes and controls") << "\"x\"\t<y>|*?" << 0.0 << 1.0 << "_x___y____ 0.0-1.0 s.xlsx";
    QTest::newRow("empty") << "" << 0.0 << 1.0 << "velmora 0.0-1.0 s.xlsx";
    QTest::newRow("255 bytes") << QString(255, QLatin1Char('x')) << 0.0 << 1.0
                               << QString(120, QLatin1Char('x')) + " 0.0-1.0 s.xlsx";
}

void TestCursorStats::file_name_proposal() {
    QFETCH(QString, run);
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(QString, expected);
    QCOMPARE(range_file_name(run, lo, hi), expected);
}

// A value that was not measured (NaN) is a hole like a lost connection: the two intervals
// around it add nothing and count as not covered, and everything after it still adds up,
// loaded at once or appended live past the point where the ring drops it again.
void TestCursorStats::a_missing_value_is_a_gap_data() {
    QTest::addColumn<double>("ta");
    QTest::addColumn<double>("tb");
    QTest::addColumn<double>("charge");
    QTest::addColumn<double>("gap");
    QTest::newRow("before it") << 0.0 << 4.0 << 8.0 << 0.0;
    QTest::newRow("after it") << 6.0 << 10.0 << 8.0 << 0.0;
    QTest::newRow("across it") << 0.0 << 10.0 << 18.0 << 1.0;
    QTest::newRow("swapped across it") << 10.0 << 0.0 << 18.0 << 1.0;
    // The missing sample leaves 4.5 to 5.5 s uncovered. From 4.75 s on that is 0.75 s of gap, then
    // 0.75 s at 2 A make 1.5 A s.
    QTest::newRow("cursors cutting its intervals") << 4.75 << 6.25 << 1.5 << 0.75;
    QTest::newRow("cursor on it") << 5.0 << 8.0 << 5.0 << 0.5;
}

void TestCursorStats::a_missing_value_is_a_gap() {
    QFETCH(double, ta);
    QFETCH(double, tb);
    QFETCH(double, charge);
    QFETCH(double, gap);
    // 2.0 A at 3 V for 10 s, every half second; at 5 s the current was not measured.
    std::vector<Sample> samples = shape("constant");
    samples[10].current = NONE;
    samples[10].power = NONE;
    Recording rec;
    load(rec, samples);
    CursorIndex index;
    index.sync(rec);
    // The first pass reads the synced index; its end swaps in the live index, a matching recording
    // and new expectations for the second pass.
    for (const bool live : {false, true}) {
        const auto r = index.read(rec, ta, tb);
        QVERIFY(r);
        QVERIFY2(near(r->charge, charge), qPrintable(QString::number(r->charge)));
        QVERIFY2(near(r->energy, 3.0 * charge), qPrintable(QString::number(r->energy)));
        QVERIFY2(near(r->gap, gap), qPrintable(QString::number(r->gap)));
        // The mean divides by the covered time: across the hole 18 A s over 9 s are 2.0 A, where
        // 10 s would give 1.8 A.
        QVERIFY(r->mean_current && near(*r->mean_current, 2.0));
        QVERIFY(r->mean_voltage && near(*r->mean_voltage, 3.0));
        QCOMPARE(r->min_current, 2.0);
        QCOMPARE(r->max_current, 2.0);
        if (live) break;
        // The same samples live in a ring of 16, then 16 more: the hole has left the ring,
        // and what is left must read as plain 2.0 A again.
        CursorIndex ring(16);
        // 21 samples pass through 16 places, so the first five drop out while the hole at sample
        // 10 is still held.
        for (const Sample& s : samples)
            ring.append(s.t, s.current, s.voltage, s.power);
        index = ring;
        samples.clear();
        // Sixteen samples from 10.5 to 18.0 s fill the ring exactly and push the hole out.
        for (int k = 0; k < 16; ++k)
            samples.push_back({10.5 + 0.5 * k, 2.0, 3.0, 6.0});
        for (const Sample& s : samples)
            index.append(s.t, s.current, s.voltage, s.power);
        Recording tail(16);
        std::vector<Sample> kept = shape("constant");
        kept.insert(kept.end(), samples.begin(), samples.end());
        kept.erase(kept.begin(), kept.end() - 16);
        load(tail, kept);
        rec = tail;
        ta = 10.5, tb = 17.5, charge = 14.0, gap = 0.0;
    }
}

// A file name holds at most 255 bytes of UTF-8, whatever the characters: a run named in
// umlauts or emoji must not make a proposal the file system refuses, nor one cut inside a
// character.
void TestCursorStats::file_name_proposal_fits_a_file_system_data() {
    QTest::addColumn<QString>("run");
    QTest::addColumn<double>("hi");
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    QTest::newRow("255 umlauts") << QString(255, QChar(0x00e4)) << 12.5;
    // A cut at 120 characters is not enough here: 240 bytes of name and 18 of times and suffix
    // make 258.
    QTest::newRow("120 umlauts") << QString(120, QChar(0x00e4)) << 7200.0;
    QTest::newRow("emoji") << emoji.repeated(100) << 1.0;
    // A cut at 120 would fall between the two halves of the first emoji.
    QTest::newRow("emoji across the cut") << QString(119, QLatin1Char('x')) + emoji.repeated(5) << 1.0;
    QTest::newRow("three-byte signs") << QString(200, QChar(0x20ac)) << 1.0;
}

void TestCursorStats::file_name_proposal_fits_a_file_system() {
    QFETCH(QString, run);
    QFETCH(double, hi);
    const QString name = range_file_name(run, 0.0, hi);
    const QByteArray utf8 = name.toUtf8();
    QVERIFY2(utf8.size() <= 255, qPrintable(QString::number(utf8.size())));
    QCOMPARE(QString::fromUtf8(utf8), name); // no half of a surrogate pair
    const QString tail = QStringLiteral(" 0.0-%1 s.xlsx").arg(QString::number(hi, 'f', 1));
    QVERIFY2(name.endsWith(tail), qPrintable(name));
    const QString kept = name.chopped(tail.size());
    // Keeps the byte limit from being met by throwing nearly the whole name away.
    QVERIFY(kept.size() >= 40);
    QVERIFY(run.startsWith(kept));
}

QTEST_GUILESS_MAIN(TestCursorStats)
#include "test_cursor_stats.moc"
