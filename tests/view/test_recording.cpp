/*
 * Feeds raw register words or stored tables into a Recording and checks what comes back out
 * through its rings, rows, slices and time queries. Samples enter by append, which turns words
 * into physical values and counts time from the first accepted stamp, or by load_rows, which
 * replaces the contents with rows whose times are already relative. The helpers build those inputs
 * and flatten rings and rows into lists, so a failed comparison concerns plain numbers. The last
 * tests cover two free functions, channel_int and last_run, which work on channel values without a
 * Recording.
 */
#include "view/recording.h"

#include <QTest>

#include <limits>

using namespace kelvra;

namespace {

// A sample with the whole process block; reg_phase and status only when given (>= 0).
RawWords sample(int ctrl, int cell_v, int cell_i, int setp, int brk, int status = -1, int phase = -1) {
    // Process words are in tenths, as the tests show: 31 here reads back as 3.1. Status and phase
    // are stored unscaled. The parameters take status before phase, the reverse of their order in
    // a PhysRow, so swapping them in a call compiles and goes unnoticed.
    RawWords w;
    w.insert(regs::ctrl_voltage, ctrl);
    w.insert(regs::cell_voltage, cell_v);
    w.insert(regs::cell_current, cell_i);
    w.insert(regs::setpoint, setp);
    w.insert(regs::breakthrough, brk);
    if (status >= 0) w.insert(regs::status, status);
    if (phase >= 0) w.insert(regs::reg_phase, phase);
    return w;
}

QList<double> values(const Ring& r) {
    QList<double> out;
    for (double v : r)
        out << v;
    return out;
}

QList<double> as_list(const PhysRow& row) {
    return {row.begin(), row.end()};
}

// A stored table from variants: numbers as they are (int as integer), a string as a value
// that is no number, an invalid variant as a missing value.
Table table_of(const QList<QVariantList>& rows) {
    // The column names stay unset here. load_rows takes them as a separate argument, which lets a
    // case pair the same kind of rows with reordered, unknown or absent columns.
    Table t;
    for (const QVariantList& row : rows) {
        for (const QVariant& v : row) {
            // Has to be tested before the type: an invalid variant is neither int nor double, so
            // it would otherwise end up as Value::other() and the missing value would go untested.
            if (!v.isValid())
                t.push(Value{});
            else if (v.typeId() == QMetaType::Int)
                t.push(Value::integer(v.toInt()));
            else if (v.typeId() == QMetaType::Double)
                t.push(Value::real(v.toDouble()));
            else
                t.push(Value::other());
        }
        // Closes the row at whatever length it has reached, so short and overlong rows can be
        // built as given.
        t.end_row();
    }
    return t;
}

Recording with_stamps(const QList<double>& stamps, qsizetype capacity = BUFFER_LEN) {
    // The first stamp becomes the zero of time. Stamps 100, 101, 104 are therefore stored as 0, 1,
    // 4, and queries on the result must use those relative times.
    Recording rec(capacity);
    for (double s : stamps)
        rec.append(s, sample(0, 0, 0, 0, 0));
    return rec;
}

QList<double> stamps_from(double first, double step, int count) {
    QList<double> out;
    // Multiplies rather than adding the step repeatedly, so rounding errors do not pile up: 201
    // stamps at 0.5 end at exactly 100.0.
    for (int i = 0; i < count; ++i)
        out << first + step * i;
    return out;
}

} // namespace

// Qt Test runs a slot once for each row its partner with the suffix _data supplies. QFETCH looks a
// column up by the variable's name, so renaming a variable means renaming its column too.
class TestRecording : public QObject {
    Q_OBJECT
private slots:
    // An absent phase register must read -1, which is distinct from the idle phase 0, while an
    // absent status reads plain 0.
    void append_converts_a_sample_data() {
        QTest::addColumn<bool>("has_phase");
        QTest::addColumn<bool>("has_status");
        QTest::addColumn<double>("phase");
        QTest::addColumn<double>("status");
        QTest::newRow("full sample") << true << true << 2.0 << 2.0;
        QTest::newRow("firmware without phase register") << false << true << -1.0 << 2.0;
        QTest::newRow("no status either") << false << false << -1.0 << 0.0;
    }
    void append_converts_a_sample() {
        QFETCH(bool, has_phase);
        QFETCH(bool, has_status);
        QFETCH(double, phase);
        QFETCH(double, status);
        Recording rec;
        const RawWords w = sample(31, 28, 30, 30, 25, has_status ? 2 : -1, has_phase ? 2 : -1);
        const PhysRow first = rec.append(1000.0, w);
        // The first append fixes t0 at 1000.0, so its own time is 0 and the later stamps 1000.25
        // and 1002.5 give 0.25 and 2.5.
        QCOMPARE(first[CH_T], 0.0);
        QCOMPARE(rec.t0(), std::optional<double>(1000.0));

        const PhysRow row = rec.append(1000.25, w);
        // Values stand in channel order: time, cell current, setpoint, cell voltage, breakthrough,
        // control voltage, power, phase, status. Power is written as the product 3.0 * 2.8 because
        // the lists are compared exactly, and a literal 8.4 can differ from it in the last bit.
        const PhysRow expected{0.25, 3.0, 3.0, 2.8, 2.5, 3.1, 3.0 * 2.8, phase, status};
        QCOMPARE(as_list(row), as_list(expected));
        QCOMPARE(rec.size(), qsizetype(2));
        QCOMPARE(rec.row(1), row);
        QCOMPARE(rec.last(CH_POWER), std::optional<double>(3.0 * 2.8));

        QCOMPARE(rec.append(1002.5, w)[CH_T], 2.5);
    }

    // A refused sample must leave no trace. The first refusal comes before there is a t0 and must
    // not set one from stamp 5.0; the second comes after one good sample and must not lengthen a
    // single ring, or the channels would no longer line up by index.
    void append_refuses_an_incomplete_sample() {
        Recording rec(4);
        RawWords w = sample(1, 2, 3, 4, 5);
        w.remove(regs::breakthrough);
        QVERIFY_THROWS_EXCEPTION(IncompleteSample, rec.append(5.0, w));
        QVERIFY(!rec.t0());
        rec.append(7.0, sample(1, 2, 3, 4, 5));
        QVERIFY_THROWS_EXCEPTION(IncompleteSample, rec.append(8.0, w));
        for (std::size_t ch = 0; ch < CHANNEL_COUNT; ++ch)
            QCOMPARE(rec[Channel(ch)].size(), qsizetype(1));
        QCOMPARE(rec.t0(), std::optional<double>(7.0));
    }

    void full_rings_drop_the_oldest_sample_together() {
        Recording rec;
        // Runs one append past the capacity, so exactly the first sample is pushed out. The
        // channels repeat with different periods, which helps expose values that land in the wrong
        // channel or rings that drift apart.
        for (int i = 0; i <= BUFFER_LEN; ++i)
            rec.append(100.0 + 0.04 * i, sample(i % 50, i % 51, i % 52, i % 53, i % 54, i % 511, i % 3));
        QCOMPARE(rec.size(), BUFFER_LEN);
        for (std::size_t ch = 0; ch < CHANNEL_COUNT; ++ch)
            QCOMPARE(rec[Channel(ch)].size(), BUFFER_LEN);
        // 100.04 - 100.0 is not exactly 0.04 in doubles; QCOMPARE on two doubles tolerates that
        // small difference.
        QCOMPARE(rec[CH_T][0], 0.04);
        // t0 belongs to the first sample even after that sample has been dropped, so the oldest
        // remaining time is not moved back to zero.
        QVERIFY(rec[CH_T][0] != 0.0);
        // Looks at both ends and the middle. Index 1, for example, holds the sample with n = 2,
        // whose current is 2 / 10 = 0.2.
        for (qsizetype i : {qsizetype(0), qsizetype(1), BUFFER_LEN / 2, BUFFER_LEN - 1}) {
            const int n = int(i) + 1; // the sample appended n-th after the first
            QCOMPARE(rec[CH_CELL_CURRENT][i], (n % 52) / 10.0);
            QCOMPARE(rec[CH_STATUS][i], double(n % 511));
            QCOMPARE(rec[CH_REG_PHASE][i], double(n % 3));
        }
        QVERIFY(rec.bytes() < 16u * 1024 * 1024);
    }

    // Five samples go into three places, leaving those with i = 2, 3, 4. Reading must start at the
    // oldest of them, wherever it physically lies. The end index of slice is exclusive: 1 to 3
    // yields the second and third values.
    void small_ring_keeps_order_across_the_wrap() {
        Recording rec(3);
        for (int i = 0; i < 5; ++i)
            rec.append(10.0 + i, sample(i, 0, 0, 0, 0));
        QCOMPARE(values(rec[CH_T]), (QList<double>{2.0, 3.0, 4.0}));
        QCOMPARE(values(rec[CH_CTRL_VOLTAGE]), (QList<double>{0.2, 0.3, 0.4}));
        QCOMPARE(rec.tail(CH_T, 2), (QList<double>{3.0, 4.0}));
        QCOMPARE(rec.slice(CH_T, 1, 3), (QList<double>{3.0, 4.0}));
        QCOMPARE(rec[CH_T].front(), 2.0);
        QCOMPARE(rec[CH_T].back(), 4.0);
        // Clearing must forget t0 as well, otherwise the next sample at 50.0 would be stored as 40
        // seconds instead of 0.
        rec.clear();
        QVERIFY(rec.empty());
        QVERIFY(!rec.t0());
        QCOMPARE(rec.append(50.0, sample(0, 0, 0, 0, 0))[CH_T], 0.0);
        QCOMPARE(values(rec[CH_T]), QList<double>{0.0});
    }

    // The copy is taken while the rings are half full, so it must carry over the capacity of 4 and
    // not just the two values. It then receives five more samples, seven in total, and keeps the
    // last four, while the original stays at two.
    void a_copy_fills_and_wraps_on_its_own() {
        Recording original(4);
        for (int i = 0; i < 2; ++i)
            original.append(i, sample(0, 0, 0, 0, 0));
        Recording copy = original;
        for (int i = 2; i < 7; ++i)
            copy.append(i, sample(0, 0, 0, 0, 0));
        QCOMPARE(values(original[CH_T]), (QList<double>{0.0, 1.0}));
        QCOMPARE(values(copy[CH_T]), (QList<double>{3.0, 4.0, 5.0, 6.0}));
    }

    // Out-of-range requests are clamped, not refused: a tail of 9 gives the five values held, a
    // negative tail gives none, and a slice from -5 to 99 becomes 0 to 5. A reversed slice is
    // empty. Tail rows leave b unused.
    void tail_and_slice_data() {
        QTest::addColumn<bool>("is_tail");
        QTest::addColumn<qsizetype>("a");
        QTest::addColumn<qsizetype>("b");
        QTest::addColumn<QList<double>>("expected");
        const QList<double> all{1, 2, 3, 4, 5};
        QTest::newRow("tail 2") << true << qsizetype(2) << qsizetype(0) << QList<double>{4, 5};
        QTest::newRow("tail beyond length") << true << qsizetype(9) << qsizetype(0) << all;
        QTest::newRow("tail 0") << true << qsizetype(0) << qsizetype(0) << QList<double>{};
        QTest::newRow("tail negative") << true << qsizetype(-3) << qsizetype(0) << QList<double>{};
        QTest::newRow("slice inside") << false << qsizetype(1) << qsizetype(3) << QList<double>{2, 3};
        QTest::newRow("slice clamped both ends") << false << qsizetype(-5) << qsizetype(99) << all;
        QTest::newRow("slice empty after clamping")
            << false << qsizetype(4) << qsizetype(4) << QList<double>{};
        QTest::newRow("slice reversed") << false << qsizetype(3) << qsizetype(1) << QList<double>{};
        QTest::newRow("slice beyond the end") << false << qsizetype(7) << qsizetype(9) << QList<double>{};
    }
    void tail_and_slice() {
        QFETCH(bool, is_tail);
        QFETCH(qsizetype, a);
        QFETCH(qsizetype, b);
        QFETCH(QList<double>, expected);
        // Capacity 5 and six appends (t 0 .. 5): the ring has wrapped once.
        Recording rec(5);
        // The six times are 0 to 5 and the 0 is overwritten, which is why the expected lists start
        // at 1.
        for (int i = 0; i < 6; ++i)
            rec.append(i, sample(0, 0, 0, 0, 0));
        const QList<double> got = is_tail ? rec.tail(CH_T, a) : rec.slice(CH_T, a, b);
        QCOMPARE(got, expected);
    }

    void empty_recording_answers_without_error() {
        Recording rec;
        QCOMPARE(rec.size(), qsizetype(0));
        QVERIFY(!rec.last(CH_STATUS));
        // With a fallback argument, last returns a plain value instead of an optional.
        QCOMPARE(rec.last(CH_BREAKTHROUGH, 0.0), 0.0);
        QVERIFY(rec.tail(CH_T, 5).isEmpty());
        QVERIFY(rec.slice(CH_T, 0, 5).isEmpty());
        QCOMPARE(rec.visible_count(30.0), qsizetype(0));
        QCOMPARE(rec.visible_count(std::nullopt), qsizetype(0));
        QCOMPARE(rec.since(3.0), qsizetype(0));
        QVERIFY(!rec.nearest(3.0));
        // An empty recording still yields the column names, so a table made from it keeps its
        // header.
        const Table rows = rec.rows();
        QCOMPARE(rows.columns, channel_names());
        QCOMPARE(rows.row_count(), std::size_t(0));
    }

    void visible_count_data() {
        QTest::addColumn<QList<double>>("stamps");
        QTest::addColumn<std::optional<double>>("window");
        QTest::addColumn<qsizetype>("count");
        // The window counts back from the newest stamp and includes its far edge: with 30 s the
        // cut is at 70.0, and 70.0 to 100.0 in half-second steps makes 61 samples. A window of
        // zero, or one shorter than the last gap, still shows the newest sample.
        const QList<double> half_seconds = stamps_from(0.0, 0.5, 201); // 0.0 .. 100.0
        QTest::newRow("30 s window") << half_seconds << std::optional<double>(30.0) << qsizetype(61);
        QTest::newRow("no window") << half_seconds << std::optional<double>() << qsizetype(201);
        QTest::newRow("window wider than all")
            << half_seconds << std::optional<double>(1e6) << qsizetype(201);
        QTest::newRow("zero window") << half_seconds << std::optional<double>(0.0) << qsizetype(1);
        QTest::newRow("window shorter than a gap")
            << QList<double>{0, 10, 20} << std::optional<double>(5.0) << qsizetype(1);
        // The poll rate changed: 10 samples at 1 s, then 40 at 0.1 s. A 6 s window reaches back
        // into the slow part; the count follows the stamps, not an average rate.
        QList<double> mixed = stamps_from(0.0, 1.0, 10);
        // The newest stamp is 13.9, so a 6 s window starts at 7.9. That takes in 8 and 9 from the
        // slow part and the 40 fast samples, 42 together.
        mixed << stamps_from(10.0, 0.1, 40);
        QTest::newRow("changed poll rate") << mixed << std::optional<double>(6.0) << qsizetype(42);
    }
    void visible_count() {
        QFETCH(QList<double>, stamps);
        QFETCH(std::optional<double>, window);
        QFETCH(qsizetype, count);
        QCOMPARE(with_stamps(stamps).visible_count(window), count);
    }

    // since gives the index of the first stamp not before the time, or the size when there is
    // none, so 9.0 yields 6. nearest gives a valid index instead and stops at 5. For 1.4 it picks
    // index 3, the last of the repeated stamps, since 0.4 is less than 0.6; an exact hit on 1.0
    // picks the first of them.
    void since_and_nearest_data() {
        QTest::addColumn<double>("time");
        QTest::addColumn<qsizetype>("since");
        QTest::addColumn<qsizetype>("nearest");
        // stamps: 0, 1, 1, 1, 2, 4
        QTest::newRow("before the first") << -3.0 << qsizetype(0) << qsizetype(0);
        QTest::newRow("equal to the first") << 0.0 << qsizetype(0) << qsizetype(0);
        QTest::newRow("equal to a repeated stamp") << 1.0 << qsizetype(1) << qsizetype(1);
        QTest::newRow("closer to the earlier") << 1.4 << qsizetype(4) << qsizetype(3);
        QTest::newRow("closer to the later") << 1.6 << qsizetype(4) << qsizetype(4);
        QTest::newRow("midway takes the later") << 3.0 << qsizetype(5) << qsizetype(5);
        QTest::newRow("equal to the newest") << 4.0 << qsizetype(5) << qsizetype(5);
        QTest::newRow("after the newest") << 9.0 << qsizetype(6) << qsizetype(5);
    }
    void since_and_nearest() {
        QFETCH(double, time);
        QFETCH(qsizetype, since);
        QFETCH(qsizetype, nearest);
        const Recording rec = with_stamps({100, 101, 101, 101, 102, 104});
        QCOMPARE(rec.since(time), since);
        QCOMPARE(rec.nearest(time), std::optional<qsizetype>(nearest));
    }

    // Phase and status leave as integers, the other checked channels as reals. The unknown phase
    // -1 has to survive as an integer too.
    void rows_hold_every_sample_with_integer_channels() {
        Recording rec;
        rec.append(3.0, sample(31, 28, 30, 30, 25, 0x108, 2));
        rec.append(3.5, sample(0, 0, 0, 0, 0));
        const Table rows = rec.rows();
        QCOMPARE(rows.columns, channel_names());
        QCOMPARE(rows.row_count(), std::size_t(2));
        const auto first = rows.row(0);
        QCOMPARE(first.size(), CHANNEL_COUNT);
        QCOMPARE(first[CH_T], Value::real(0.0));
        QCOMPARE(first[CH_CTRL_VOLTAGE], Value::real(3.1));
        QCOMPARE(first[CH_REG_PHASE], Value::integer(2));
        QCOMPARE(first[CH_STATUS], Value::integer(0x108));
        QCOMPARE(rows.row(1)[CH_REG_PHASE], Value::integer(-1));
        QCOMPARE(rows.row(1)[CH_T], Value::real(0.5));
    }

    // Columns are matched by name and not by position. Whatever a row does not supply reads 0, and
    // this includes reg_phase, which append would instead set to -1.
    void load_rows_data() {
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QList<QVariantList>>("rows");
        QTest::addColumn<qsizetype>("capacity");
        QTest::addColumn<QList<QList<double>>>("expected"); // CHANNELS order, oldest first

        const QStringList all = channel_names();
        // Stored numbers are taken over as they stand: the first time remains 5.0 rather than
        // being shifted to 0, and power remains 9.5 although current times voltage would give 8.4.
        QTest::newRow("as recorded") << all
                                     << QList<QVariantList>{{5.0, 3.0, 3.0, 2.8, 2.5, 3.1, 9.5, 2, 2},
                                                            {5.5, 0.0, 0.0, 0.0, 2.5, 0.0, 0.0, 0, 0}}
                                     << BUFFER_LEN
                                     << QList<QList<double>>{{5.0, 3.0, 3.0, 2.8, 2.5, 3.1, 9.5, 2, 2},
                                                             {5.5, 0, 0, 0, 2.5, 0, 0, 0, 0}};
        QTest::newRow("short row reads 0") << all << QList<QVariantList>{{1.0, 0.4}} << BUFFER_LEN
                                           << QList<QList<double>>{{1.0, 0.4, 0, 0, 0, 0, 0, 0, 0}};
        QTest::newRow("surplus values ignored")
            << QStringList{"t", "status"} << QList<QVariantList>{{1.0, 8, 99.0, 7}} << BUFFER_LEN
            << QList<QList<double>>{{1.0, 0, 0, 0, 0, 0, 0, 0, 8}};
        QTest::newRow("unknown and reordered columns")
            << QStringList{"comment", "cell_voltage", "fw", "t"} << QList<QVariantList>{{7, 2.2, 259, 4.0}}
            << BUFFER_LEN << QList<QList<double>>{{4.0, 0, 0, 2.2, 0, 0, 0, 0, 0}};
        QTest::newRow("missing reg_phase reads idle")
            << QStringList{"t", "cell_current", "status"} << QList<QVariantList>{{0.0, 1.5, 2}} << BUFFER_LEN
            << QList<QList<double>>{{0.0, 1.5, 0, 0, 0, 0, 0, 0, 2}};
        QTest::newRow("values that are no number read 0")
            << QStringList{"t", "cell_current", "reg_phase"} << QList<QVariantList>{{QVariant(), "x", 1}}
            << BUFFER_LEN << QList<QList<double>>{{0, 0, 0, 0, 0, 0, 0, 1, 0}};
        // The range limit applies to the integer channels; power accepts the same 1e30 unchanged.
        QTest::newRow("integer channels beyond any word read 0")
            << QStringList{"status", "reg_phase", "power"} << QList<QVariantList>{{1e30, -1e12, 1e30}}
            << BUFFER_LEN << QList<QList<double>>{{0, 0, 0, 0, 0, 0, 1e30, 0, 0}};
        // The later of two equal columns wins where the row has a value for it, so the first row
        // gives 2.0. The second row stops after one value and keeps 3.0.
        QTest::newRow("a repeated column pairs like a map")
            << QStringList{"t", "t"} << QList<QVariantList>{{1.0, 2.0}, {3.0}} << BUFFER_LEN
            << QList<QList<double>>{{2.0, 0, 0, 0, 0, 0, 0, 0, 0}, {3.0, 0, 0, 0, 0, 0, 0, 0, 0}};
        QTest::newRow("more rows than capacity keeps the newest")
            << QStringList{"t"} << QList<QVariantList>{{1.0}, {2.0}, {3.0}, {4.0}} << qsizetype(2)
            << QList<QList<double>>{{3.0, 0, 0, 0, 0, 0, 0, 0, 0}, {4.0, 0, 0, 0, 0, 0, 0, 0, 0}};
        // A row still counts as a sample when no column matches, so the result is one row of zeros
        // and not an empty recording.
        QTest::newRow("no columns at all") << QStringList{} << QList<QVariantList>{{1.0, 2.0}} << BUFFER_LEN
                                           << QList<QList<double>>{{0, 0, 0, 0, 0, 0, 0, 0, 0}};
    }
    void load_rows() {
        QFETCH(QStringList, columns);
        QFETCH(QList<QVariantList>, rows);
        QFETCH(qsizetype, capacity);
        QFETCH(QList<QList<double>>, expected);
        Recording rec(capacity);
        // This sample sets t0 to 500.0, so the check for 0.0 below proves that loading resets the
        // origin and does not append to what was there.
        rec.append(500.0, sample(1, 1, 1, 1, 1, 1, 1)); // replaced by the load
        rec.load_rows(columns, table_of(rows));
        QCOMPARE(rec.t0(), std::optional<double>(0.0));
        QCOMPARE(rec.size(), qsizetype(expected.size()));
        for (qsizetype i = 0; i < expected.size(); ++i)
            QCOMPARE(as_list(rec.row(i)), expected[i]);
    }

    // Loading a table without rows still discards the old sample, and t0 ends up unset instead of
    // 0.0. This overload takes the column names from the table itself.
    void load_rows_without_rows_leaves_it_empty() {
        Recording rec;
        rec.append(500.0, sample(1, 1, 1, 1, 1));
        Table table;
        table.columns = channel_names();
        rec.load_rows(table);
        QVERIFY(rec.empty());
        QVERIFY(!rec.t0());
    }

    // Rows written out by one recording must load into another unchanged. The live times already
    // start at 0, so they agree even though t0 is 7.0 in one and 0.0 in the other.
    void loaded_rows_round_trip() {
        Recording live;
        for (int i = 0; i < 20; ++i)
            live.append(7.0 + 0.4 * i, sample(i, 2 * i, 3 * i, 30, 25, i % 3, i % 4));
        Recording loaded;
        loaded.load_rows(live.rows());
        QCOMPARE(loaded.size(), live.size());
        for (qsizetype i = 0; i < live.size(); ++i)
            QCOMPARE(loaded.row(i), live.row(i));
        QCOMPARE(loaded.rows().row(5)[CH_STATUS], live.rows().row(5)[CH_STATUS]);
    }

    void channel_access_by_name() {
        Recording rec;
        rec.append(1.0, sample(0, 20, 10, 0, 0));
        QVERIFY(rec.contains(QStringLiteral("power")));
        QVERIFY(!rec.contains(QStringLiteral("fw")));
        QVERIFY(!rec.find(QStringLiteral("uptime")));
        // find hands out the address of the recording's own ring, not a copy, and null for an
        // unknown name. Power here is 1.0 A times 2.0 V.
        QCOMPARE(rec.find(QStringLiteral("power")), &rec[CH_POWER]);
        QCOMPARE((*rec.find(QStringLiteral("power")))[0], 2.0);
    }

    // Converting a double outside the int range is undefined in C++, so channel_int must deal with
    // such values first: NaN becomes 0 and huge values stop at the int limits. load_rows differs
    // here, turning oversized integer channels into 0.
    void channel_int_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("whole");
        QTest::newRow("phase") << 2.0 << 2;
        QTest::newRow("unknown phase") << -1.0 << -1;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0;
        QTest::newRow("far too large") << 1e30 << std::numeric_limits<int>::max();
        QTest::newRow("far too small") << -1e30 << std::numeric_limits<int>::min();
    }
    void channel_int() {
        QFETCH(double, value);
        QFETCH(int, whole);
        // The namespace is spelled out because the slot of the same name hides the free function
        // inside this class.
        QCOMPARE(kelvra::channel_int(value), whole);
    }

    // The result is a half-open index range over the last unbroken stretch of phases above 0. In 0
    // 1 2 2 0 0 1 2 0 that is 6 to 8. Both 0 and -1 end a stretch, a stretch reaching the end has
    // the length as its upper bound, and without one the answer is 0, 0.
    void last_run_data() {
        QTest::addColumn<QList<double>>("phases");
        QTest::addColumn<qsizetype>("lo");
        QTest::addColumn<qsizetype>("hi");
        QTest::newRow("two runs, idle after")
            << QList<double>{0, 1, 2, 2, 0, 0, 1, 2, 0} << qsizetype(6) << qsizetype(8);
        QTest::newRow("run then idle") << QList<double>{1, 2, 2, 0, 0} << qsizetype(0) << qsizetype(3);
        QTest::newRow("energized throughout") << QList<double>{2, 2} << qsizetype(0) << qsizetype(2);
        QTest::newRow("idle throughout") << QList<double>{0, 0} << qsizetype(0) << qsizetype(0);
        QTest::newRow("no phase register") << QList<double>{-1, -1} << qsizetype(0) << qsizetype(0);
        QTest::newRow("empty") << QList<double>{} << qsizetype(0) << qsizetype(0);
        QTest::newRow("unknown phase ends a run")
            << QList<double>{2, -1, 1, 2, -1} << qsizetype(2) << qsizetype(4);
    }
    void last_run() {
        QFETCH(QList<double>, phases);
        QFETCH(qsizetype, lo);
        QFETCH(qsizetype, hi);
        const auto range = kelvra::last_run(std::span<const double>(phases.constData(), phases.size()));
        QCOMPARE(range, std::make_pair(lo, hi));
        // Repeats the case with whole numbers, so the double and int versions have to agree.
        std::vector<int> ints(phases.begin(), phases.end());
        QCOMPARE(kelvra::last_run(std::span<const int>(ints)), std::make_pair(lo, hi));
    }
};

// A core application suffices because no widgets are used. The moc include has to follow the
// class, since a Q_OBJECT class defined in a source file needs its generated code in the same
// file.
QTEST_GUILESS_MAIN(TestRecording)
#include "test_recording.moc"
