// The window laid out offscreen at its default size and on a full-HD screen, in both faces
// and every state of the banner: no word, lamp, label or button text is cut, with the fonts
// this machine resolves.

#include "runs/history.h"
#include "support/fit_check.h"
#include "view/banner.h"
#include "view/recording.h"
#include "window_fixture.h"

#include <QTest>

using namespace kelvra;
using kelvra::testing::cut_texts;
using kelvra::testing::WindowFixture;

namespace {

// One sample as the board reports it, with the phase register (or none) and a status word.
void show_state(StateBanner* banner, std::optional<int> phase, int status) {
    RawWords w;
    w.insert(regs::cell_voltage, 28);
    w.insert(regs::cell_current, 20);
    w.insert(regs::setpoint, 20);
    w.insert(regs::breakthrough, 25);
    w.insert(regs::ctrl_voltage, 30);
    w.insert(regs::status, status);
    if (phase) w.insert(regs::reg_phase, *phase);
    Recording rec;
    banner->show_sample(rec.append(0.0, w), w);
}

} // namespace

class TestFit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        qunsetenv("TUNLOK_TOKEN");
        qputenv("TUNLOK_TOKEN_FILE", QByteArray("/nonexistent/kelvra-test-token"));
    }

    void nothing_is_cut_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("expert");
        QTest::addColumn<QString>("state");
        const QStringList states{"offline",         "ready",       "approach", "regulation",
                                 "measuring fault", "overcurrent", "manual",   "no phase register"};
        for (QSize size : {QSize(1240, 840), QSize(1920, 1080)})
            for (bool expert : {true, false})
                for (const QString& state : states)
                    QTest::addRow("%dx%d %s %s", size.width(), size.height(), expert ? "expert" : "simple",
                                  qPrintable(state))
                        << size << expert << state;
    }
    void nothing_is_cut() {
        QFETCH(QSize, size);
        QFETCH(bool, expert);
        QFETCH(QString, state);
        WindowFixture f;
        MainWindow& w = f.open(std::nullopt, 1, 0.04, expert);
        w.resize(size);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const int lit =
            STATUS_K3_ON | STATUS_DIR_B | STATUS_DIR_FAULT | STATUS_COMMS_LOST | STATUS_BREAKTHROUGH_INERT;
        if (state == "ready")
            show_state(w.state, PHASE_IDLE, 0);
        else if (state == "approach")
            show_state(w.state, PHASE_APPROACH, STATUS_K3_ON);
        else if (state == "regulation")
            show_state(w.state, PHASE_REGULATE, lit);
        else if (state == "measuring fault")
            show_state(w.state, PHASE_REGULATE, lit | STATUS_MEAS_FAULT);
        else if (state == "overcurrent")
            show_state(w.state, PHASE_REGULATE, lit | STATUS_OVERCURRENT);
        else if (state == "manual")
            show_state(w.state, PHASE_IDLE, STATUS_MANUAL | STATUS_K3_ON);
        else if (state == "no phase register")
            show_state(w.state, std::nullopt, 0);
        // The record button at its longest counter: a day at 25 Hz.
        w.history->tick(24 * 3600 - 1, 24 * 3600 * 25 - 25);
        QTRY_COMPARE_WITH_TIMEOUT(w.size(), size, 5000);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const QStringList cut = cut_texts(&w);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        // The check looks at what the window shows: the banner's word is among it.
        QVERIFY(w.state->word_label()->isVisible());
    }

    // The face switched at run time: a button whose checked look is heavier keeps room for it.
    void nothing_is_cut_after_switching_the_face() {
        WindowFixture f;
        MainWindow& w = f.open(std::nullopt, 1, 0.04, false);
        w.resize(1240, 840);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.expert_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.expert_btn->isChecked(), 5000);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const QStringList cut = cut_texts(&w);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        // The style sheet draws a checked segment button semi-bold, which the widget's own
        // font does not show: its text must fit in that weight too.
        for (const QPushButton* b : w.findChildren<QPushButton*>()) {
            if (!b->property("seg").toBool() || !b->isChecked() || !b->isVisible()) continue;
            QFont heavy = b->font();
            heavy.setWeight(std::max(heavy.weight(), QFont::DemiBold));
            QStyleOptionButton option;
            option.initFrom(b);
            option.text = b->text();
            const int room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b).width();
            const int need = QFontMetrics(heavy).horizontalAdvance(b->text());
            QVERIFY2(need <= room,
                     qPrintable(QStringLiteral("%1: needs %2, has %3")
                                    .arg(b->text(), QString::number(need), QString::number(room))));
        }
    }

    // The check itself finds a cut text: a button narrower than its text.
    void a_cut_text_is_found() {
        QWidget root;
        auto* button = new QPushButton(QStringLiteral("Als Tabelle speichern"), &root);
        auto* label = new QLabel(QStringLiteral("Durchbr. unwirksam"), &root);
        root.resize(400, 100);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        button->setGeometry(0, 0, 400, 30);
        label->setGeometry(0, 40, 400, 30);
        QVERIFY(cut_texts(&root).isEmpty());
        button->setGeometry(0, 0, 60, 30);
        label->setGeometry(350, 40, 200, 30); // fits its rectangle, cut by its parent
        const QStringList cut = cut_texts(&root);
        QCOMPARE(cut.size(), 2);
        QVERIFY2(cut[0].contains("Als Tabelle speichern") && cut[1].contains("cut sideways"),
                 qPrintable(cut.join('\n')));
    }

    // A label that shortens its text is still found cut below the room of its shortest form,
    // or where its parent cuts it off.
    void a_cut_short_label_is_found() {
        QWidget root;
        auto* label = new ShortLabel(&root);
        label->setText(
            QStringLiteral("Verbunden: /dev/serial/by-id/usb-Velmora_Regelplatine_A17-if00-port0"));
        root.resize(800, 100);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        label->setGeometry(QRect(QPoint(0, 0), label->minimumSizeHint()));
        QVERIFY(cut_texts(&root).isEmpty());
        label->setGeometry(0, 0, label->minimumSizeHint().width() / 2, label->minimumSizeHint().height());
        QStringList cut = cut_texts(&root);
        QCOMPARE(cut.size(), 1);
        QVERIFY2(cut[0].contains("ShortLabel"), qPrintable(cut[0]));
        label->setGeometry(QRect(QPoint(780, 0), label->minimumSizeHint()));
        cut = cut_texts(&root);
        QCOMPARE(cut.size(), 1);
        QVERIFY2(cut[0].contains("cut sideways"), qPrintable(cut[0]));
    }
};

QTEST_MAIN(TestFit)
#include "test_fit.moc"
