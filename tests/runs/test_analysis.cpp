/*
 * Runs the knee analysis and the step-response evaluation on small synthetic recordings and
 * compares numbers, errors and German texts with values worked out by hand. For the knee tests,
 * sample lists become a Recording through one shared builder and then go to analyse or to its
 * index helpers; the step tests pass plain time and current lists. Qt Test calls a slot named with
 * the suffix _data first and then runs the matching slot once for each row it added. A randomised
 * test ties analyse to the index helpers, so a change to the splitting rule has to be made in
 * both.
 */
#include "runs/analysis.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace kelvra;

namespace {

// One sample of a test buffer: control voltage, cell voltage, cell current.
struct S {
    // The order matters because the tests fill it by position: S{1.0, u, i} is a driven sample and
    // S{0.0, ...} an undriven one.
    double ctrl, u, i;
};
using Samples = QList<S>;

// A buffer of the given samples, half a second apart, starting at t = 10 s.
Recording buffer(const Samples& samples) {
    // The rows go in through load_rows, so each sample's position in the list is also its index in
    // the recording, which the index tests depend on.
    Table table;
    table.columns = QStringList{"t", "ctrl_voltage", "cell_voltage", "cell_current"};
    for (qsizetype k = 0; k < samples.size(); ++k) {
        const S& s = samples[k];
        // The values follow the order of the column names above. Steps of 0.5 s are exact in
        // binary, so durations come out without rounding: five samples span 4 * 0.5 = 2.0 s.
        table.add_row(std::array<Value, 4>{Value::real(10.0 + 0.5 * double(k)), Value::real(s.ctrl),
                                           Value::real(s.u), Value::real(s.i)});
    }
    Recording rec(std::max<qsizetype>(samples.size(), 1)); // room for all, and no more
    rec.load_rows(table);
    return rec;
}

// Driven samples (control voltage 1.0) at the given voltage/current pairs.
Samples driven(const QList<std::pair<double, double>>& pairs) {
    // The samples get no times here. Their spacing comes from their position once the list is
    // passed to buffer, so lists can be joined with idle() to form pauses.
    Samples out;
    for (const auto& [u, i] : pairs)
        out << S{1.0, u, i};
    return out;
}

// Gives n undriven samples. The control voltage of 0.0 is what makes them a pause; the small cell
// voltage of 0.05 must not count as driving.
Samples idle(int n) {
    return Samples(n, S{0.0, 0.05, 0.0});
}

// Which of the five notes a result holds, by their openings.
QList<int> note_numbers(const QStringList& notes) {
    // The position in this list plus one is the note's number in the expected lists, so the order
    // must stay in step with the rows of knee_data. Openings are enough here because note_texts
    // compares full wording.
    const QStringList openings{"In diesem Lauf ist nie Strom geflossen", "Der Lauf beginnt bereits mit Strom",
                               "Knie zwischen", "Achtung: ", "Zwischen den beiden Messpunkten"};
    QList<int> out;
    // Numbers come out in the order of the notes, so the order is tested too. A note with an
    // unknown opening adds nothing, which is why knee() also compares the number of notes.
    for (const QString& n : notes)
        for (int k = 0; k < openings.size(); ++k)
            if (n.startsWith(openings[k])) out << k + 1;
    return out;
}

using Opt = std::optional<double>;

} // namespace

// Lets the sample list serve as a test data column. The macro specialises a Qt template and
// therefore has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Samples)

class TestAnalysis : public QObject {
    Q_OBJECT
private slots:
    void last_stretch_data() {
        QTest::addColumn<QList<qsizetype>>("indices");
        QTest::addColumn<QList<qsizetype>>("stretch");
        // Neighbouring indices belong together while they differ by at most 2. Here 3 to 7 differs
        // by 4 and starts a new stretch, while 9 to 11 differs by 2 and stays joined, leaving 7,
        // 8, 9, 11, 12.
        QTest::newRow("gap of four splits")
            << QList<qsizetype>{0, 1, 2, 3, 7, 8, 9, 11, 12} << QList<qsizetype>{7, 8, 9, 11, 12};
        QTest::newRow("single gaps stay whole")
            << QList<qsizetype>{5, 6, 8, 9} << QList<qsizetype>{5, 6, 8, 9};
        // The smallest gap that splits: 2 to 5 differs by 3, so samples 3 and 4 are undriven and
        // only 5, 6 remain.
        QTest::newRow("two undriven samples split") << QList<qsizetype>{1, 2, 5, 6} << QList<qsizetype>{5, 6};
        QTest::newRow("one index") << QList<qsizetype>{4} << QList<qsizetype>{4};
        QTest::newRow("none") << QList<qsizetype>{} << QList<qsizetype>{};
    }
    void last_stretch() {
        QFETCH(QList<qsizetype>, indices);
        QFETCH(QList<qsizetype>, stretch);
        const std::vector<qsizetype> got =
            _last_stretch(std::span<const qsizetype>(indices.constData(), indices.size()));
        QCOMPARE(QList<qsizetype>(got.begin(), got.end()), stretch);
    }

    void driven_selects_by_control_voltage() {
        Samples s = idle(2);
        // After the two idle samples these have indices 2, 3 and 4. Index 3 has cell voltage and
        // current but no control voltage and must be left out; index 2 is driven at only 0.1 and
        // must be kept.
        s << S{0.1, 0.0, 0.0} << S{0.0, 3.0, 1.0} << S{2.0, 0.0, 0.0};
        const std::vector<qsizetype> got = _driven(buffer(s));
        QCOMPARE(QList<qsizetype>(got.begin(), got.end()), (QList<qsizetype>{2, 4}));
    }

    void knee_data() {
        QTest::addColumn<Samples>("samples");
        QTest::addColumn<Opt>("dry");
        QTest::addColumn<Opt>("wet");
        QTest::addColumn<Opt>("current");
        QTest::addColumn<Opt>("knee");
        QTest::addColumn<Opt>("proposal");
        QTest::addColumn<QList<int>>("notes");

        // The basic rule in numbers: the highest voltage without current is 3.0, the lowest with
        // current is 3.3, the knee is their mean 3.15, and the proposal is 3.0 - 0.2 = 2.8.
        QTest::newRow("slow ramp") << driven({{2.0, 0}, {2.5, 0}, {2.8, 0}, {3.0, 0}, {3.3, 0.3}, {3.5, 0.9}})
                                   << Opt(3.0) << Opt(3.3) << Opt(0.3) << Opt(3.15) << Opt(2.8)
                                   << QList<int>{3};
        // Two extra notes at once: 2.5 - 0.2 = 2.3 is not above 2.4, which brings note 4, and the
        // bounds are 3.8 - 2.5 = 1.3 V apart, which brings note 5.
        QTest::newRow("coarse ramp") << driven({{1.5, 0}, {2.0, 0}, {2.5, 0}, {3.8, 1.2}, {4.6, 2.5}})
                                     << Opt(2.5) << Opt(3.8) << Opt(1.2) << Opt(3.15) << Opt(2.3)
                                     << QList<int>{3, 4, 5};
        // 0.1 - 0.2 would be negative, so the proposal stops at 0.0 and still carries the warning
        // of note 4.
        QTest::newRow("proposal clamped at 0")
            << driven({{0.0, 0}, {0.1, 0}, {0.4, 0.2}, {0.6, 0.5}, {0.8, 1.0}}) << Opt(0.1) << Opt(0.4)
            << Opt(0.2) << Opt(0.25) << Opt(0.0) << QList<int>{3, 4};
        QTest::newRow("never conducted") << driven({{1.0, 0}, {2.0, 0}, {3.0, 0}, {4.0, 0}, {5.0, 0}})
                                         << Opt() << Opt() << Opt() << Opt() << Opt() << QList<int>{1};
        // Without a dry sample there is no lower bound: the knee falls back to the lowest wet
        // voltage and no proposal is made. Of the two samples at 3.6 V the earlier one supplies
        // the current, 0.2 A.
        QTest::newRow("conducting from the start")
            << driven({{3.9, 0.5}, {3.6, 0.2}, {3.6, 0.4}, {4.0, 1.0}, {4.2, 2.0}}) << Opt() << Opt(3.6)
            << Opt(0.2) << Opt(3.6) << Opt() << QList<int>{2};
        QTest::newRow("0.1 A is wet, 0.09 A dry")
            << driven({{2.0, 0}, {2.9, 0.09}, {3.0, 0.1}, {3.2, 0.5}, {3.4, 1.0}}) << Opt(2.9) << Opt(3.0)
            << Opt(0.1) << Opt(2.95) << Opt(2.7) << QList<int>{3};
        // The limit belongs to the warning: a proposal of exactly 2.4 V already gets note 4.
        QTest::newRow("2.6 V gives 2.4, no use on this supply")
            << driven({{2.0, 0}, {2.6, 0}, {2.9, 0.5}, {3.1, 1.0}, {3.3, 1.5}}) << Opt(2.6) << Opt(2.9)
            << Opt(0.5) << Opt(2.75) << Opt(2.4) << QList<int>{3, 4};
        // A distance of exactly 1 V does not bring note 5; the next row, at 1.1 V, does. Note 4
        // appears in both because 2.0 - 0.2 = 1.8.
        QTest::newRow("bounds exactly 1 V apart")
            << driven({{1.0, 0}, {2.0, 0}, {3.0, 0.4}, {3.2, 1}, {3.4, 2}}) << Opt(2.0) << Opt(3.0)
            << Opt(0.4) << Opt(2.5) << Opt(1.8) << QList<int>{3, 4};
        QTest::newRow("bounds 1.1 V apart")
            << driven({{1.0, 0}, {2.0, 0}, {3.1, 0.4}, {3.2, 1}, {3.4, 2}}) << Opt(2.0) << Opt(3.1)
            << Opt(0.4) << Opt(2.55) << Opt(1.8) << QList<int>{3, 4, 5};
        // The dry bound may lie above the wet one. The bounds are the maximum of the dry and the
        // minimum of the wet voltages over the whole run, so 3.4 and 3.2 give a knee of 3.3 and a
        // proposal of 3.2.
        QTest::newRow("extremes, not neighbours in time")
            << driven({{3.4, 0}, {3.5, 0.6}, {2.0, 0}, {3.2, 0.2}, {3.3, 0}}) << Opt(3.4) << Opt(3.2)
            << Opt(0.2) << Opt(3.3) << Opt(3.2) << QList<int>{3};
        QTest::newRow("earliest of equal lowest wet voltages")
            << driven({{2.0, 0}, {3.0, 0}, {3.2, 0.7}, {3.2, 0.3}, {3.5, 1.0}}) << Opt(3.0) << Opt(3.2)
            << Opt(0.7) << Opt(3.1) << Opt(2.8) << QList<int>{3};

        // If the older run leaked in, its dry 8.0 V would become the lower bound instead of 2.4.
        // The two idle samples are just enough to separate the runs, since indices 4 and 7 differ
        // by 3.
        Samples two_runs = driven({{5.0, 0}, {6.0, 0}, {6.5, 3.0}, {7.0, 0}, {8.0, 0}});
        two_runs << idle(2) << driven({{2.0, 0}, {2.4, 0}, {2.7, 0.3}, {2.9, 0.8}, {3.0, 1.0}});
        QTest::newRow("older run left out")
            << two_runs << Opt(2.4) << Opt(2.7) << Opt(0.3) << Opt(2.55) << Opt(2.2) << QList<int>{3, 4};
    }
    void knee() {
        QFETCH(Samples, samples);
        QFETCH(Opt, dry);
        QFETCH(Opt, wet);
        QFETCH(Opt, current);
        QFETCH(Opt, knee);
        QFETCH(Opt, proposal);
        QFETCH(QList<int>, notes);
        const Analysis a = analyse(buffer(samples));
        // Comparing two optionals uses plain equality, so the bounds must be the recorded values
        // themselves, not recalculated ones.
        QCOMPARE(a.dry_voltage, dry);
        QCOMPARE(a.wet_voltage, wet);
        QCOMPARE(a.wet_current, current);
        QCOMPARE(a.knee_voltage().has_value(), knee.has_value());
        // The value is unwrapped so that QCOMPARE uses its tolerant comparison for doubles. The
        // mean of two bounds need not equal the literal bit for bit.
        if (knee) QCOMPARE(*a.knee_voltage(), *knee);
        // Comparing the whole map also proves that there is no entry beside breakthrough. Its
        // values are compared exactly, so the proposal must be the double nearest to the decimal
        // written in the row.
        if (proposal)
            QCOMPARE(a.recommendation, (QMap<QString, double>{{QStringLiteral("breakthrough"), *proposal}}));
        else
            QVERIFY(a.recommendation.isEmpty());
        QCOMPARE(note_numbers(a.notes), notes);
        QCOMPARE(a.notes.size(), notes.size());
    }

    void proposal_is_exact_for_the_register() {
        // 3.0 - 0.2 is 2.8 only after rounding; the register then takes 28.
        const Analysis a = analyse(buffer(driven({{2.0, 0}, {2.5, 0}, {2.8, 0}, {3.0, 0}, {3.3, 0.3}})));
        QCOMPARE(a.recommendation.value(QStringLiteral("breakthrough")), 2.8);
        QCOMPARE(regs::breakthrough.to_raw(a.recommendation.value(QStringLiteral("breakthrough"))),
                 std::int64_t(28));
        // 0.18 - 0.2 is slightly negative and must end as plain 0.0. Since -0.0 compares equal to
        // 0.0, only the sign bit can tell them apart.
        QVERIFY(!std::signbit(analyse(buffer(driven({{0.18, 0}, {0.4, 0.2}, {0.5, 1}, {0.6, 2}, {0.7, 3}})))
                                  .recommendation.value(QStringLiteral("breakthrough"))));
    }

    void note_texts() {
        const Analysis slow = analyse(buffer(driven({{2.0, 0}, {2.5, 0}, {2.8, 0}, {3.0, 0}, {3.3, 0.3}})));
        QCOMPARE(slow.notes,
                 QStringList{QStringLiteral(
                     "Knie zwischen 3.0 V (letzte Spannung ohne Strom) und 3.3 V (erste mit 0.3 A). "
                     "Der Vorschlag liegt 0.2 V darunter, damit die Anfahrphase kurz vor dem Knie "
                     "an die Regelung übergibt.")});
        QCOMPARE(slow.samples, qsizetype(5));
        // Measured from the first to the last sample: four gaps of 0.5 s between five samples.
        QCOMPARE(slow.duration, 2.0);

        const Analysis coarse =
            analyse(buffer(driven({{1.5, 0}, {2.0, 0}, {2.5, 0}, {3.8, 1.2}, {4.6, 2.5}})));
        // value(1) returns an empty string if the note is absent, so a missing note shows up as a
        // failed comparison rather than an out-of-range access.
        QCOMPARE(
            coarse.notes.value(1),
            QStringLiteral("Achtung: 2.3 V liegt bei oder unter der kleinsten Spannung, die das Netzteil "
                           "liefern kann (2.4 V). Die Anfahrphase wird dann sofort verlassen — die Firmware "
                           "meldet das als „Durchbruch unwirksam“."));
        QCOMPARE(
            coarse.notes.value(2),
            QStringLiteral("Zwischen den beiden Messpunkten liegt mehr als 1 V — der Lauf ist zu grob durch "
                           "das Knie gefahren. Mit kleinerer Sprunghöhe wiederholen, dann wird der Wert "
                           "genauer."));

        const Analysis wet =
            analyse(buffer(driven({{3.9, 0.5}, {3.6, 0.2}, {3.7, 0.4}, {4.0, 1.0}, {4.2, 2}})));
        QCOMPARE(wet.notes,
                 QStringList{QStringLiteral(
                     "Der Lauf beginnt bereits mit Strom, das Knie liegt also unter 3.6 V. Für eine "
                     "Messung von unten anfahren — mit kleiner Sprunghöhe und langer Sprungpause.")});

        const Analysis dry = analyse(buffer(driven({{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}})));
        QCOMPARE(dry.notes,
                 QStringList{QStringLiteral(
                     "In diesem Lauf ist nie Strom geflossen — ohne Stromfluss ist kein Knie messbar. "
                     "Steuerspannung höher fahren, und Polung, Verdrahtung und Stromrichtung prüfen.")});
    }

    void stretch_and_errors_data() {
        QTest::addColumn<Samples>("samples");
        QTest::addColumn<QString>("error"); // empty: analysed
        QTest::addColumn<qsizetype>("count");
        const Samples five = driven({{2.0, 0}, {2.5, 0}, {2.8, 0}, {3.0, 0}, {3.3, 0.3}});
        // The buffer has more than enough samples, but none is driven, so the message is the one
        // for an empty buffer and not the one for a short run.
        QTest::newRow("nothing driven")
            << idle(8)
            << QStringLiteral("Keine Aufzeichnung mit anliegender Steuerspannung im "
                              "Puffer.")
            << qsizetype(0);
        QTest::newRow("empty buffer")
            << Samples{}
            << QStringLiteral("Keine Aufzeichnung mit anliegender Steuerspannung im "
                              "Puffer.")
            << qsizetype(0);
        // One sample below the minimum of five; the next row is exactly at it.
        QTest::newRow("four driven samples")
            << Samples(five.mid(0, 4)) << QStringLiteral("Der letzte Lauf ist zu kurz für eine Auswertung.")
            << qsizetype(0);
        QTest::newRow("five driven samples") << five << QString() << qsizetype(5);
        Samples split = five;
        // The older run has five samples and would be long enough, but the newest has four. The
        // analysis must report the short run and not fall back to the older one.
        split << idle(2) << five.mid(0, 4);
        QTest::newRow("short newest run after a pause")
            << split << QStringLiteral("Der letzte Lauf ist zu kurz für eine Auswertung.") << qsizetype(0);
        Samples bridged = five.mid(0, 3);
        // Three driven samples, one pause sample, then the remaining two. The count of 5 shows
        // that the run is joined across the pause and that the pause sample itself is not counted.
        bridged << idle(1) << five.mid(3);
        QTest::newRow("one undriven sample does not split") << bridged << QString() << qsizetype(5);
    }
    void stretch_and_errors() {
        QFETCH(Samples, samples);
        QFETCH(QString, error);
        QFETCH(qsizetype, count);
        // Both outcomes are checked: a result where an error was expected fails at QVERIFY2, and
        // an error where none was expected fails because its text differs from the empty string.
        // The count matters only for rows that are analysed.
        try {
            const Analysis a = analyse(buffer(samples));
            QVERIFY2(error.isEmpty(), "expected NotEnoughData");
            QCOMPARE(a.samples, count);
        } catch (const NotEnoughData& e) {
            QCOMPARE(e.text(), error);
        }
    }

    void stretch_matches_the_index_helpers() {
        // analyse walks back without index lists; it must pick the same samples as
        // _last_stretch(_driven(...)) on any pattern of driven and undriven samples.
        QRandomGenerator rng(20240605);
        // The fixed seed makes all 500 patterns the same on each run, so a failure can be
        // reproduced. Lengths go from 0 to 39, which includes the empty buffer and runs that are
        // too short.
        for (int round = 0; round < 500; ++round) {
            Samples s;
            const int n = int(rng.bounded(40));
            // About two thirds of the samples are driven, so single gaps and longer pauses both
            // occur. The current cycles through roughly 0, 0.1, 0.2 and 0.3 A, mixing samples
            // below and at or above the wet limit.
            for (int k = 0; k < n; ++k)
                s << (rng.bounded(3) ? S{1.0, 2.0 + 0.1 * k, double(k % 4) * 0.1} : S{0.0, 0.0, 0.0});
            const Recording rec = buffer(s);
            const std::vector<qsizetype> driven_idx = _driven(rec);
            const std::vector<qsizetype> stretch = _last_stretch(driven_idx);
            // Covers the empty stretch as well, so front() and back() below are reached only with
            // at least five indices.
            if (stretch.size() < 5) {
                QVERIFY_THROWS_EXCEPTION(NotEnoughData, analyse(rec));
                continue;
            }
            const Analysis a = analyse(rec);
            QCOMPARE(a.samples, qsizetype(stretch.size()));
            // The time between the ends includes any single undriven samples inside the stretch,
            // although they do not add to the sample count. Equal count and duration together
            // stand in for comparing the indices.
            QCOMPARE(a.duration, rec[CH_T][stretch.back()] - rec[CH_T][stretch.front()]);
        }
    }

    void knee_voltage_of_partial_results() {
        // A fresh result has no bounds and thus no knee. With one bound set, either one, the knee
        // is that bound; the mean is taken only when both exist.
        Analysis a;
        QVERIFY(!a.knee_voltage());
        a.wet_voltage = 3.6;
        QCOMPARE(a.knee_voltage(), Opt(3.6));
        a.wet_voltage.reset();
        a.dry_voltage = 2.0;
        QCOMPARE(a.knee_voltage(), Opt(2.0));
        QCOMPARE(a.samples, qsizetype(0));
        QCOMPARE(a.duration, 0.0);
    }

    void step_data() {
        QTest::addColumn<QList<double>>("times");
        QTest::addColumn<QList<double>>("currents");
        QTest::addColumn<double>("target");
        QTest::addColumn<int>("direction"); // 0: not given
        QTest::addColumn<Opt>("settle");
        QTest::addColumn<double>("overshoot");
        QTest::addColumn<double>("peak");
        QTest::addColumn<QString>("text");

        // Sample times 0.04 s apart, the first 0.04 s after the step at 10.0 s. Settling times are
        // relative to the step, so 10.16 becomes 0.16.
        const QList<double> six{10.04, 10.08, 10.12, 10.16, 10.20, 10.24};
        // 3.4 A is outside the band and 3.1 A is the first value after which all stay inside,
        // giving 0.16 s. Overshoot is 3.4 - 3.0 = 0.4, while the peak error is 2.0 from the first
        // sample, 1.0 A.
        QTest::newRow("settles after an overshoot")
            << six << QList<double>{1.0, 2.2, 3.4, 3.1, 2.95, 3.0} << 3.0 << 1 << Opt(0.16) << 0.4 << 2.0
            << QStringLiteral("Sprung auf 3.0 A: eingeschwungen nach 0.16 s, Überschwingen 0.4 A.");
        QTest::newRow("settles without overshoot")
            << six.mid(0, 3) << QList<double>{1.0, 2.9, 3.15} << 3.0 << 1 << Opt(0.08) << 0.0 << 2.0
            << QStringLiteral("Sprung auf 3.0 A: eingeschwungen nach 0.08 s, kein Überschwingen.");
        QTest::newRow("not settled") << six.mid(0, 3) << QList<double>{1.0, 1.5, 2.0} << 3.0 << 1 << Opt()
                                     << 0.0 << 2.0
                                     << QStringLiteral(
                                            "Sprung auf 3.0 A: nach 3 Punkten nicht eingeschwungen "
                                            "(zuletzt 2.0 A, größte Abweichung 2.0 A).");
        // The current is already inside the band at 0.04 s but leaves it with 3.5 A at 0.12 s.
        // Settling therefore counts from the return at 0.16 s, not from the first entry.
        QTest::newRow("settle counts from the last entry")
            << six.mid(0, 4) << QList<double>{2.9, 3.0, 3.5, 3.1} << 3.0 << 1 << Opt(0.16) << 0.5 << 0.5
            << QStringLiteral("Sprung auf 3.0 A: eingeschwungen nach 0.16 s, Überschwingen 0.5 A.");
        // With direction -1, overshoot is measured below the target: 2.0 - 1.5 = 0.5. It is
        // reported as a positive number, just as for a step up.
        QTest::newRow("step down undershoots")
            << six.mid(0, 3) << QList<double>{3.0, 1.5, 2.0} << 2.0 << -1 << Opt(0.12) << 0.5 << 1.0
            << QStringLiteral("Sprung auf 2.0 A: eingeschwungen nach 0.12 s, "
                              "Überschwingen 0.5 A.");
        QTest::newRow("wrong-way deviation on a step down is no overshoot")
            << six.mid(0, 2) << QList<double>{2.5, 2.5} << 2.0 << -1 << Opt() << 0.0 << 0.5
            << QStringLiteral("Sprung auf 2.0 A: nach 2 Punkten nicht eingeschwungen (zuletzt 2.5 A, größte "
                              "Abweichung 0.5 A).");
        // 3.15 A is beyond the target by 0.15 but still inside the tolerance band, so the
        // overshoot stays 0.0 instead of 0.15.
        QTest::newRow("past the target inside the band")
            << six.mid(0, 2) << QList<double>{2.0, 3.15} << 3.0 << 1 << Opt(0.08) << 0.0 << 1.0
            << QStringLiteral("Sprung auf 3.0 A: eingeschwungen nach "
                              "0.08 s, kein Überschwingen.");
        // The first current, 5.0, is above the target of 3.0, so the step is taken as downward and
        // 2.5 A overshoots by 0.5. Taken as upward, the same data would give 2.0.
        QTest::newRow("direction from the first current")
            << six.mid(0, 2) << QList<double>{5.0, 2.5} << 3.0 << 0 << Opt() << 0.5 << 2.0
            << QStringLiteral("Sprung auf 3.0 A: nach 2 Punkten nicht "
                              "eingeschwungen (zuletzt 2.5 A, größte "
                              "Abweichung 2.0 A).");
        QTest::newRow("no samples") << QList<double>{} << QList<double>{} << 3.0 << 1 << Opt() << 0.0 << 0.0
                                    << QStringLiteral("Sprung auf 3.0 A: keine Messwerte.");
    }
    void step() {
        QFETCH(QList<double>, times);
        QFETCH(QList<double>, currents);
        QFETCH(double, target);
        QFETCH(int, direction);
        QFETCH(Opt, settle);
        QFETCH(double, overshoot);
        QFETCH(double, peak);
        QFETCH(QString, text);
        // The column's 0 becomes an empty optional here, which makes step_response work out the
        // direction itself.
        const StepResult r =
            step_response(std::span<const double>(times.constData(), times.size()),
                          std::span<const double>(currents.constData(), currents.size()), 10.0, target,
                          TOLERANCE, direction ? std::optional<int>(direction) : std::nullopt);
        QCOMPARE(r.samples, times.size());
        QCOMPARE(r.settled(), settle.has_value());
        // 10.16 - 10.0 is not exactly 0.16 in binary, so the settling time is compared as a double
        // with tolerance, not as an optional.
        if (settle) QCOMPARE(*r.settle, *settle);
        QCOMPARE(r.overshoot, overshoot);
        QCOMPARE(r.peak_error, peak);
        QCOMPARE(r.final, currents.isEmpty() ? Opt() : Opt(currents.last()));
        QCOMPARE(r.text(target), text);
    }

    void step_with_lists_of_unequal_length() {
        const QList<double> times{10.1, 10.2, 10.3};
        const QList<double> currents{2.9};
        const StepResult r =
            step_response(std::span<const double>(times.constData(), times.size()),
                          std::span<const double>(currents.constData(), currents.size()), 10.0, 3.0);
        // Only complete pairs count: three times and one current give one sample. This call also
        // leaves tolerance and direction to their defaults.
        QCOMPARE(r.samples, qsizetype(1));
        QCOMPARE(r.final, Opt(2.9));
    }
};

// Creates main with a QCoreApplication, so the tests need no display. The generated moc code is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAnalysis)
#include "test_analysis.moc"
