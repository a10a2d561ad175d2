// The state banner: which state wins, its word, colour and sub-line, the lamps and their
// tool tips.

#include "look/theme.h"
#include "look/widgets.h"
#include "view/banner.h"

#include <QLabel>
#include <QLayout>
#include <QtTest>

using namespace kelvra;

namespace {

// Unset channels stay at zero from the braces. The cell current is given the setpoint's value, so
// the row stands for a cell that has settled on its setpoint: row_of(2, 3.0, 3.1) is regulation at
// 3.0 A with 3.1 V of control voltage.
PhysRow row_of(int phase, double setpoint, double ctrl) {
    PhysRow row{};
    row[CH_REG_PHASE] = phase;
    row[CH_SETPOINT] = setpoint;
    row[CH_CTRL_VOLTAGE] = ctrl;
    row[CH_CELL_CURRENT] = setpoint;
    return row;
}

// Holds the status register and nothing else. Phase, setpoint and voltage reach the banner through
// the row alone, so a test can combine any status bits with any phase.
RawWords status_words(int status) {
    RawWords w;
    w.insert(regs::status, status);
    return w;
}

} // namespace

// Each test builds its own banner, feeds it a row and status words through show_sample, and reads
// the result back from the labels, the state and the lamps. No banner outlives its slot, so the
// tests don't depend on their order. The slots are found through the meta-object, and a slot named
// like a test with _data appended supplies its table.
class TestBanner : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs states() once for each row here. Values are streamed in column order, and their
    // types must match the columns and the QFETCH lines. The rows fix the ranking: a safety bit
    // beats manual operation, the regulator's phase and a missing phase register, and manual
    // operation beats regulation.
    void states_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("phase");
        QTest::addColumn<double>("setpoint");
        QTest::addColumn<double>("full_scale"); // 0: none
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("sub");
        const QString hold = QStringLiteral("%1. Die Platine hat abgeschaltet; „Stopp“ hebt die Sperre auf.");
        // 384 is 128 + 256, measurement fault and overcurrent together. Both lead to the same
        // word, so the sub-line shows which one is named: the measurement fault.
        QTest::newRow("both safety bits") << 384 << 2 << 3.0 << 0.0 << "Gesperrt"
                                          << "danger" << hold.arg("Messfehler");
        QTest::newRow("overcurrent") << 256 << 2 << 3.0 << 0.0 << "Gesperrt"
                                     << "danger" << hold.arg("Überstrom");
        QTest::newRow("measurement fault") << 128 << 1 << 3.0 << 0.0 << "Gesperrt"
                                           << "danger" << hold.arg("Messfehler");
        // Bit 32 wins although the phase says regulation. The 3.1 V in the sub-line is the control
        // voltage that states() puts into every row.
        QTest::newRow("manual over regulation")
            << 32 << 2 << 3.0 << 0.0 << "Handbetrieb"
            << "danger"
            << "Die Platine wird von außen von Hand gefahren (3.1 V), kein Regler";
        // 32 + 256 sets manual operation and overcurrent at once. The lock must win, or the
        // operator would not see that the board has switched off.
        QTest::newRow("manual with overcurrent") << 32 + 256 << 2 << 3.0 << 0.0 << "Gesperrt"
                                                 << "danger" << hold.arg("Überstrom");
        // A phase of -1 marks a board that doesn't report the register. It gets its own word
        // instead of passing for idle.
        QTest::newRow("no phase register") << 0 << -1 << 0.0 << 0.0 << "—"
                                           << "muted"
                                           << "Firmware ohne Phasen-Register (0x17) — Board neu flashen";
        QTest::newRow("hold without phase register") << 256 << -1 << 0.0 << 0.0 << "Gesperrt"
                                                     << "danger" << hold.arg("Überstrom");
        QTest::newRow("approach") << 2 << 1 << 3.0 << 6.0 << "Anfahren"
                                  << "approach"
                                  << "Der Strom wird aufgebaut";
        // 3.0 A of a 6.0 A full scale gives 50 %. The next row has no full scale, so the
        // percentage and its brackets drop out.
        QTest::newRow("regulation 50 %") << 2 << 2 << 3.0 << 6.0 << "Regelung"
                                         << "regulate"
                                         << "Die Zelle läuft mit 3.0 A (50 %)";
        QTest::newRow("regulation without full scale") << 2 << 2 << 3.0 << 0.0 << "Regelung"
                                                       << "regulate"
                                                       << "Die Zelle läuft mit 3.0 A";
        // 1.5 / 4.0 is 37.5 %, which is shown rounded to 38 %.
        QTest::newRow("regulation 38 %") << 2 << 2 << 1.5 << 4.0 << "Regelung"
                                         << "regulate"
                                         << "Die Zelle läuft mit 1.5 A (38 %)";
        QTest::newRow("idle") << 0 << 0 << 0.0 << 6.0 << "Bereit"
                              << "idle"
                              << "Zelle stromlos";
        // A phase number outside 0 to 2 falls back to the idle display, even with the K3 bit set.
        QTest::newRow("unknown phase 3") << 2 << 3 << 3.0 << 6.0 << "Bereit"
                                         << "idle"
                                         << "Zelle stromlos";
        // Bit 64 without bit 32 neither locks the banner nor counts as manual operation.
        QTest::newRow("manual trip bit alone") << 64 << 0 << 0.0 << 0.0 << "Bereit"
                                               << "idle"
                                               << "Zelle stromlos";
    }
    void states() {
        QFETCH(int, status);
        QFETCH(int, phase);
        QFETCH(double, setpoint);
        QFETCH(double, full_scale);
        QFETCH(QString, word);
        QFETCH(QString, token);
        QFETCH(QString, sub);
        StateBanner banner;
        // The table's 0 becomes an empty optional here. The full scale is set ahead of the sample
        // so that the sub-line made from that sample can use it.
        banner.set_full_scale(full_scale > 0 ? std::optional<double>(full_scale) : std::nullopt);
        banner.show_sample(row_of(phase, setpoint, 3.1), status_words(status));
        QCOMPARE(banner.word_label()->text(), word);
        // The token is handed over as pointer and length, so the conversion doesn't rely on a
        // terminating zero.
        QCOMPARE(QString::fromUtf8(banner.state().token.data(), qsizetype(banner.state().token.size())),
                 token);
        QCOMPARE(banner.sub_label()->text(), sub);
        // Ties the colour to the state: the word's style sheet must contain the hex value of the
        // very token that the state reports.
        QVERIFY(banner.word_label()->styleSheet().contains(hex(banner.state().token)));
    }

    // The direction text has a column of its own because it follows bit 1 even while the lamp is
    // dark.
    void lamps_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<int>>("lit");
        QTest::addColumn<QString>("direction");
        using B = StateBanner;
        QTest::newRow("none") << 0 << QList<int>{} << "Richtung A";
        QTest::newRow("K3 and direction B") << 3 << QList<int>{B::LAMP_K3, B::LAMP_DIRECTION} << "Richtung B";
        // The direction lamp lights with K3, not with the direction bit: status 1 changes the text
        // to B but leaves the lamp dark, while status 2 lights it with the text still at A.
        QTest::newRow("direction B alone stays dark") << 1 << QList<int>{} << "Richtung B";
        QTest::newRow("K3 direction A") << 2 << QList<int>{B::LAMP_K3, B::LAMP_DIRECTION} << "Richtung A";
        QTest::newRow("direction fault") << 4 << QList<int>{B::LAMP_DIR_FAULT} << "Richtung A";
        QTest::newRow("comms lost") << 8 << QList<int>{B::LAMP_COMMS_LOST} << "Richtung A";
        QTest::newRow("breakthrough inert") << 16 << QList<int>{B::LAMP_BREAKTHROUGH_INERT} << "Richtung A";
        // Manual operation shows in the banner's word, so its bits 32 and 64 must leave all lamps
        // dark.
        QTest::newRow("manual has no lamp") << 32 + 64 << QList<int>{} << "Richtung A";
        QTest::newRow("measurement fault") << 128 << QList<int>{B::LAMP_MEAS_FAULT} << "Richtung A";
        QTest::newRow("overcurrent") << 256 << QList<int>{B::LAMP_OVERCURRENT} << "Richtung A";
        // 511 is the sum of the nine bits from 1 to 256. Seven lamps light, as the two manual bits
        // have none.
        QTest::newRow("all") << 511 << QList<int>{B::LAMP_K3,
                                                  B::LAMP_DIRECTION,
                                                  B::LAMP_MEAS_FAULT,
                                                  B::LAMP_OVERCURRENT,
                                                  B::LAMP_COMMS_LOST,
                                                  B::LAMP_DIR_FAULT,
                                                  B::LAMP_BREAKTHROUGH_INERT}
                             << "Richtung B";
    }
    void lamps() {
        QFETCH(int, status);
        QFETCH(QList<int>, lit);
        QFETCH(QString, direction);
        StateBanner banner;
        banner.show_sample(row_of(2, 3.0, 3.1), status_words(status));
        // Compares every lamp in both directions, so one that lights without being listed fails as
        // well. The message carries the lamp's index.
        for (int k = 0; k < StateBanner::LAMP_COUNT; ++k)
            QVERIFY2(banner.lamp(StateBanner::Lamp(k))->active() == lit.contains(k),
                     qPrintable(QString::number(k)));
        QCOMPARE(banner.lamp(StateBanner::LAMP_DIRECTION)->text(), direction);
    }

    void lamps_sit_in_two_columns_with_their_tokens() {
        StateBanner banner;
        // Indexed by the Lamp value in the loop below, so the entries must keep the enum's order
        // and number LAMP_COUNT. No sample has been shown yet, hence the direction lamp's starting
        // text, A.
        const QList<QPair<QString, QString>> expected{{"K3", "regulate"},
                                                      {"Richtung A", "regulate"},
                                                      {"Messfehler", "danger"},
                                                      {"Überstrom", "danger"},
                                                      {"Komm.-Ausfall", "danger"},
                                                      {"Richtungsfehler", "danger"},
                                                      {"Durchbr. unwirksam", "pending"}};
        for (int k = 0; k < StateBanner::LAMP_COUNT; ++k) {
            Chip* lamp = banner.lamp(StateBanner::Lamp(k));
            QCOMPARE(lamp->text(), expected[k].first);
            QCOMPARE(QString::fromUtf8(lamp->token().data(), qsizetype(lamp->token().size())),
                     expected[k].second);
        }
    }

    void offline() {
        StateBanner banner;
        QCOMPARE(banner.word_label()->text(), QStringLiteral("Keine Verbindung"));
        QCOMPARE(banner.sub_label()->text(), QStringLiteral("Prüfstand einschalten und „Verbinden“ drücken"));
        // All status bits are set so that every lamp is lit before the connection drops; otherwise
        // the check for dark lamps below would prove nothing.
        banner.show_sample(row_of(2, 3.0, 3.1), status_words(511));
        QCOMPARE(banner.word_label()->text(), QStringLiteral("Gesperrt"));
        banner.show_offline(QStringLiteral("Verbindung verloren"));
        QCOMPARE(banner.word_label()->text(), QStringLiteral("Keine Verbindung"));
        QVERIFY(banner.word_label()->styleSheet().contains(hex("muted")));
        QCOMPARE(banner.sub_label()->text(), QStringLiteral("Verbindung verloren"));
        for (int k = 0; k < StateBanner::LAMP_COUNT; ++k)
            QVERIFY(!banner.lamp(StateBanner::Lamp(k))->active());
        // Without a reason the default hint must return, rather than the text of the previous call
        // staying in place.
        banner.show_offline();
        QCOMPARE(banner.sub_label()->text(), QStringLiteral("Prüfstand einschalten und „Verbinden“ drücken"));
        // The next sample sets the word again.
        banner.show_sample(row_of(0, 0.0, 0.0), status_words(0));
        QCOMPARE(banner.word_label()->text(), QStringLiteral("Bereit"));
    }

    // Begins without a call to set_supervised, so the first checks also fix the default: a banner
    // counts as supervised until told otherwise.
    void supervision_tool_tips() {
        StateBanner banner;
        Chip* meas = banner.lamp(StateBanner::LAMP_MEAS_FAULT);
        Chip* over = banner.lamp(StateBanner::LAMP_OVERCURRENT);
        QVERIFY(meas->toolTip().startsWith(
            QStringLiteral("Die Firmware bekommt keine vollständige Messung mehr")));
        QCOMPARE(over->toolTip(),
                 QStringLiteral("Der geregelte Lauf hat die Stromgrenze überschritten. Der Trip rastet "
                                "ein; zum Quittieren den Sollwert unter 0.2 A setzen."));
        // Firmware without this supervision never sets the two bits, so both lamps take the same
        // tip, which says that a dark lamp proves nothing.
        banner.set_supervised(false);
        const QString old =
            QStringLiteral("Diese Firmware ist älter als 1.03 und kennt diese Überwachung nicht — die "
                           "Lampe bleibt dunkel, was auch passiert.");
        QCOMPARE(meas->toolTip(), old);
        QCOMPARE(over->toolTip(), old);
        // Switching back must restore the original tip, since the same banner can meet another
        // board later.
        banner.set_supervised(true);
        QVERIFY(meas->toolTip().startsWith(QStringLiteral("Die Firmware bekommt")));
        QVERIFY(banner.lamp(StateBanner::LAMP_BREAKTHROUGH_INERT)
                    ->toolTip()
                    .contains(QStringLiteral("bei oder unter 2.4 V,")));
        QCOMPARE(banner.lamp(StateBanner::LAMP_K3)->toolTip(),
                 QStringLiteral(
                     "Zustand des Steuerspannungs-Relais K3. Anzeige, kein Schalter — geschlossen wird es "
                     "vom Regler im Lauf."));
    }

    void simple_face_hides_the_lamps() {
        StateBanner banner;
        // isVisible() is true only once the window itself is shown, so the visibility checks below
        // need this call.
        banner.show();
        banner.show_sample(row_of(2, 3.0, 3.1), status_words(2));
        banner.set_expert(false);
        QVERIFY(banner.lamp_grid()->isHidden());
        QVERIFY(banner.word_label()->isVisible());
        QVERIFY(banner.sub_label()->isVisible());
        // This sample arrives while the lamps are hidden and changes the direction from A to B.
        // The lamps must take it in all the same, or they would show the old direction when the
        // expert face returns.
        banner.show_sample(row_of(2, 3.0, 3.1), status_words(3));
        banner.set_expert(true);
        QVERIFY(banner.lamp_grid()->isVisible());
        QVERIFY(banner.lamp(StateBanner::LAMP_K3)->active());
        QCOMPARE(banner.lamp(StateBanner::LAMP_DIRECTION)->text(), QStringLiteral("Richtung B"));
    }

    void appearance() {
        StateBanner banner;
        // No fixed width: the banner's least width follows from the lamps' texts, the word
        // shrinks to what is left.
        banner.set_expert(true);
        QCOMPARE(banner.minimumWidth(), 0);
        // The 24 is the left and right margin of 12 px each, checked at the end of this test.
        // Below this width the lamp texts would be cut off.
        QVERIFY(banner.minimumSizeHint().width() >= banner.lamp_grid()->minimumSizeHint().width() + 24);
        QVERIFY(!banner.word_label()->wordWrap());
        QVERIFY(banner.sub_label()->wordWrap());
        QVERIFY(banner.word_label()->styleSheet().contains(QStringLiteral("34px")));
        QVERIFY(banner.styleSheet().contains(hex("card")));
        QCOMPARE(banner.layout()->contentsMargins(), QMargins(12, 10, 12, 10));
    }
};

// Creates the application object, which must exist before any widget is built, and then runs the
// slots.
QTEST_MAIN(TestBanner)
#include "test_banner.moc"
