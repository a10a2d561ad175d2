// The link's health in the window: the footer part beside the board's counters line, and
// the warning of a slow line in the notice strip with its advice.
#include "link/client.h"
#include "support/sim_process.h"
#include "window_fixture.h"

#include <QLabel>
#include <QStatusBar>
#include <QTest>
#include <QTextDocument>

using namespace kelvra;
using kelvra::testing::SimProcess;
using kelvra::testing::WindowFixture;

class TestHealthWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        qunsetenv("TUNLOK_TOKEN");
        qputenv("TUNLOK_TOKEN_FILE", QByteArray("/nonexistent/kelvra-test-token"));
    }

    void footer_and_warning_of_a_slow_line() {
        SimProcess sim({"--pty", "--wire", "--latency", "40"});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        WindowFixture f;
        MainWindow& w = f.open(sim.pty(), 1, 0.04, true);
        QVERIFY(w.health_label);
        QVERIFY(w.statusBar()->isAncestorOf(w.health_label));
        QVERIFY(w.health_label->text().isEmpty());

        w.connect_now();
        QTRY_VERIFY_WITH_TIMEOUT(!w.health_label->text().isEmpty(), 20000);
        const QString line = w.health_label->text();
        QVERIFY2(line.startsWith(QStringLiteral("Abfrage ")) &&
                     line.contains(QStringLiteral(" Hz (eingestellt 25) · Zyklus ")) &&
                     line.contains(QStringLiteral(", p95 ")) && line.contains(QStringLiteral(" · Fehler ")),
                 qPrintable(line));
        QVERIFY2(w.health_label->toolTip().contains(QStringLiteral("Zyklus:")),
                 qPrintable(w.health_label->toolTip()));
        // The board's counters line comes and goes as the status bar's message beside it.
        QTRY_VERIFY_WITH_TIMEOUT(w.statusBar()->currentMessage().startsWith(QStringLiteral("Laufzeit ")),
                                 10000);
        QVERIFY(w.health_label->text().startsWith(QStringLiteral("Abfrage ")));

        const QString slow = QStringLiteral("Abfrage langsamer als eingestellt: ");
        QTRY_VERIFY_WITH_TIMEOUT(f.posted_starting(slow), 90000);
        const Event* warning = nullptr;
        for (const Event& e : f.events())
            if (e.text.startsWith(slow)) warning = &e;
        QVERIFY(warning);
        QCOMPARE(warning->level, Level::WARN);
        QVERIFY(warning->help.contains(QStringLiteral("Latenz-Timer")));
        if (f.last_event() == warning)
        {
            // The tooltip is escaped text: read it as the toolkit shows it.
            QTextDocument shown;
            shown.setHtml(w.notices->text_label()->toolTip());
            QVERIFY2(shown.toPlainText().contains(warning->help), qPrintable(shown.toPlainText()));
        }

        w.connect_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w.client, 10000);
        QVERIFY(w.health_label->text().isEmpty());
        QVERIFY(w.health_label->toolTip().isEmpty());
    }
};

QTEST_MAIN(TestHealthWindow)
#include "test_health_window.moc"
