/*
 * Checks the register table and the conversions built on it: physical values to raw words and
 * back, display text, lookup by name, and the container that holds words read from the board.
 * Conversion does not limit its result, so a value too large for a register comes out as it is and
 * is only turned away when it is put into RawWords. The table tests tie lookup, index and groups
 * to the same entries.
 */
#include "link/registers.h"

#include <QTest>

#include <set>

using namespace kelvra;

class TestRegisters : public QObject {
    Q_OBJECT
private slots:
    void to_raw_data() {
        QTest::addColumn<double>("physical");
        QTest::addColumn<qint64>("raw");
        // ties go to the even neighbour on the double product
        QTest::newRow("0.25 A") << 0.25 << qint64(2);
        QTest::newRow("0.35 A") << 0.35 << qint64(4);
        QTest::newRow("0.45 A") << 0.45 << qint64(4);
        QTest::newRow("2.05 A") << 2.05 << qint64(20);
        QTest::newRow("12.3 A") << 12.3 << qint64(123);
        QTest::newRow("0.05 A") << 0.05 << qint64(0);
        // 70000 does not fit a 16-bit word; to_raw passes it on so that the caller can see it is
        // out of range.
        QTest::newRow("no clamping above") << 7000.0 << qint64(70000);
        QTest::newRow("no clamping below") << -1.0 << qint64(-10);
    }
    void to_raw() {
        QFETCH(double, physical);
        QFETCH(qint64, raw);
        QCOMPARE(qint64(regs::setpoint.to_raw(physical)), raw);
    }

    // None of these has an integer equivalent, and converting them directly is undefined in C++. A
    // negative result lets an ordinary range check reject them.
    void to_raw_of_nonsense_is_out_of_range() {
        QVERIFY(regs::setpoint.to_raw(qQNaN()) < 0);
        QVERIFY(regs::setpoint.to_raw(qInf()) < 0);
        QVERIFY(regs::setpoint.to_raw(1e300) < 0);
    }

    void physical_and_text() {
        QCOMPARE(regs::cell_current.to_physical(123), 12.3);
        QCOMPARE(regs::uptime.to_physical(123), 123.0);
        QCOMPARE(regs::direction.fmt(5), QStringLiteral("5"));
        QCOMPARE(regs::breakthrough.fmt(60), QStringLiteral("6.0"));
        QCOMPARE(regs::cell_current.fmt(123), QStringLiteral("12.3"));
    }

    void table_is_complete_and_consistent() {
        QCOMPARE(ALL_REGS.size(), std::size_t(27));
        std::set<std::string_view> names;
        std::set<int> addrs;
        for (const Reg& r : ALL_REGS) {
            names.insert(r.name);
            addrs.insert(r.addr);
            QVERIFY(r.scale == 1 || r.scale == 10);
            QVERIFY(r.access == "r" || r.access == "rw");
            // Compares addresses: the lookup must return the table's own entry, not an equal copy.
            QCOMPARE(BY_NAME.find(r.name), &ALL_REGS[std::size_t(reg_index(r.name))]);
        }
        // A set drops duplicates, so 27 entries here mean that no name and no address occurs
        // twice.
        QCOMPARE(names.size(), std::size_t(27));
        QCOMPARE(addrs.size(), std::size_t(27));
        QVERIFY(!BY_NAME.find(std::string_view("power")));
        QVERIFY(!BY_NAME.contains("t"));
        QCOMPARE(BY_NAME.find(QStringLiteral("slave_addr"))->addr, 0x2A);
        QCOMPARE(PROCESS_REGS.front().addr, 0x01);
        QCOMPARE(DIAG_REGS.back(), regs::reg_phase);
        QCOMPARE(TUNE_REGS.back().addr, 0x24);
        QCOMPARE(regs::tune_step.qdesc(), QStringLiteral("Approach-Sprunghöhe"));
    }

    void constants() {
        QCOMPARE(STATUS_SAFETY_HOLD, 0x180);
        // Together these two lines pin FW_SUPERVISION to exactly 0x0103.
        QVERIFY(0x0103 >= FW_SUPERVISION);
        QVERIFY(0x0102 < FW_SUPERVISION);
        QCOMPARE(phase_name(PHASE_REGULATE), QStringLiteral("Regelung"));
        QCOMPARE(phase_name(7), QString());
        QCOMPARE(store_status_text(1), QStringLiteral("speichert…"));
        QCOMPARE(store_status_text(3), QStringLiteral("Fehler beim Speichern"));
    }

    void raw_words() {
        RawWords w;
        QVERIFY(w.empty());
        w.insert(regs::status, 0x180);
        QVERIFY(w.insert("cell_current", 30));
        // An unknown name is reported by the return value and leaves the container as it was.
        QVERIFY(!w.insert("power", 1));
        w.insert(regs::setpoint, 70000); // not a word: stays absent
        QCOMPARE(w.size(), 2);
        QCOMPARE(w.value(regs::status), 0x180);
        QCOMPARE(w.value("cell_current"), 30);
        QCOMPARE(w.value(regs::reg_phase, -1), -1);
        QVERIFY(!w.get(regs::setpoint));
        // The order is not that of insertion: status went in first but comes second.
        QCOMPARE(w.names(), QStringList({"cell_current", "status"}));
        // a register that is not on the board never lands anywhere
        const Reg stranger{"stranger", 0x7F, "", 1, "r", ""};
        w.insert(stranger, 5);
        QVERIFY(!w.contains(stranger));
        QCOMPARE(w.size(), 2);
    }
};

QTEST_APPLESS_MAIN(TestRegisters)
#include "test_registers.moc"
