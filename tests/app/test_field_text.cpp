// Text from outside (a run's name, a port, a host) passed through the messages the window
// and the link build: it must come back exactly as it went in, never read as a format.
#include "link/client.h"
#include "link/registers.h"
#include "link/rtu.h"
#include "operation/panel.h"
#include "runs/runs.h"
#include "support/sim_process.h"
#include "window_fixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using namespace kelvra;
using kelvra::testing::SimProcess;
using kelvra::testing::WindowFixture;

namespace {

// The hostile names every message that takes operator text is fed.
void hostile_names() {
    QTest::addColumn<QString>("name");
    QTest::newRow("marker") << QStringLiteral("Lauf %1");
    QTest::newRow("markers out of order") << QStringLiteral("%2 vor %1");
    QTest::newRow("dotted") << QStringLiteral("lauf-1.5A");
    QTest::newRow("quotes") << QStringLiteral("Zelle „A“ 'b' \"c\"");
    QTest::newRow("umlauts") << QStringLiteral("Ölbad Größe Übergang");
    QTest::newRow("255 bytes") << QString(255, QLatin1Char('x'));
    QTest::newRow("percent at the end") << QStringLiteral("100 %");
}

} // namespace

class TestFieldText : public QObject {
    Q_OBJECT

    SimProcess sim_{QStringList{QStringLiteral("--pty")}};
    WindowFixture f_;
    MainWindow* w_ = nullptr;

private slots:
    void initTestCase() {
        qunsetenv("TUNLOK_TOKEN");
        qputenv("TUNLOK_TOKEN_FILE", QByteArray("/nonexistent/kelvra-test-token"));
        QVERIFY(RUNS_DIR.endsWith(QStringLiteral("runs-field-text")));
        QDir(RUNS_DIR).removeRecursively();
        QVERIFY2(sim_.start(), qPrintable(sim_.error()));
        w_ = &f_.open(sim_.pty(), 1, 0.02, true);
        w_->connect_now();
        QTRY_VERIFY_WITH_TIMEOUT(w_->rec.size() >= 3, 10000);
    }
    void cleanupTestCase() {
        if (w_) w_->close();
        QDir(RUNS_DIR).removeRecursively();
    }

    // "Aufnahme läuft: …" and "Gespeichert: … (n Punkte)" name the run as it was typed.
    void run_name_in_the_messages_data() { hostile_names(); }
    void run_name_in_the_messages() {
        QFETCH(QString, name);
        w_->_start_recording(name);
        QCOMPARE(f_.last_event()->text, QStringLiteral("Aufnahme läuft: ") + name);
        QTRY_VERIFY_WITH_TIMEOUT(w_->recorded_rows() >= 3, 10000);
        w_->_stop_recording();
        const std::vector<RunEntry> runs = list_runs();
        QVERIFY(!runs.empty());
        const RunEntry& newest = runs.front();
        QCOMPARE(newest.meta.name.value_or(QString()), name);
        QCOMPARE(f_.last_event()->text, QStringLiteral("Gespeichert: ") + name + QStringLiteral(" (") +
                                            QString::number(newest.meta.samples.value_or(-1)) +
                                            QStringLiteral(" Punkte)"));
    }

    // A bare host becomes host:default-port, whatever the host's text holds.
    void host_in_the_tunnel_address_data() { hostile_names(); }
    void host_in_the_tunnel_address() {
        QFETCH(QString, name);
        const QString host = QString(name).remove(QLatin1Char(' ')).remove(QLatin1Char(':'));
        if (needs_token(host)) {
            const ResolvedPort resolved = resolve_port(host, QStringLiteral("k"));
            QCOMPARE(resolved.address, QStringLiteral("socket://") + host + QLatin1Char(':') +
                                           QString::number(tunlok_default_port()));
        }
    }

    // The connection label after readdressing names the port as it is shown.
    void port_in_the_readdressing_label() {
        SimProcess sim({"--pty"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        QTemporaryDir dir;
        const QString port = dir.filePath(QStringLiteral("<u>Prüfstand<u> %1 „%2“"));
        QVERIFY(QFile::link(sim.pty(), port));
        WindowFixture f;
        MainWindow& w = f.open(port, 1, 0.04, true);
        w.connect_now();
        QTRY_VERIFY_WITH_TIMEOUT(w.rec.size() >= 3, 10000);
        QCOMPARE(w.conn_label->text(), QStringLiteral("Verbunden: ") + port);
        QVERIFY(f.posted(QStringLiteral("Verbunden mit ") + port + QLatin1Char('.')));
        emit w.panel->write_requested(regs::slave_addr, 5);
        QTRY_COMPARE_WITH_TIMEOUT(w.slave_spin->value(), 5, 5000);
        QCOMPARE(w.conn_label->text(), QStringLiteral("Verbunden: ") + port + QStringLiteral(", Adresse 5"));
        QCOMPARE(w.conn_label->textFormat(), Qt::PlainText);
        sim.ok(QStringLiteral("set setpoint 0"));
        w.close();
    }
};

QTEST_MAIN(TestFieldText)
#include "test_field_text.moc"
