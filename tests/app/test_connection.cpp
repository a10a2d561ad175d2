// Connecting as the operator meets it, offscreen: where the tunnel key comes from when
// several sources disagree, a connection attempt that waits for the credential store, the
// inline key kept off the screen, the old clear-text key, the port search and a start-up
// error nobody would see on a terminal.
#include "app/entry.h"
#include "link/client.h"
#include "link/registers.h"
#include "link/rtu.h"
#include "operation/panel.h"
#include "support/sim_process.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace kelvra;
using kelvra::testing::answer_dialog;
using kelvra::testing::SimProcess;
using kelvra::testing::WindowFixture;

namespace {

// A credential store that is slow to answer, like a locked keyring whose unlock question is
// open: read() waits in a nested event loop (as the real store does) until the test lets it
// answer. While it waits, `during_read` runs once, from the event loop.
class SlowTokenStore final : public TokenStore {
public:
    std::optional<QString> key;
    std::function<void()> during_read;
    int reads = 0;
    bool answer = false;

    std::optional<QString> read() override {
        ++reads;
        if (reads > 1) return key; // a second read meanwhile is what the window must avoid
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (answer) loop.quit();
        });
        poll.start(10);
        if (during_read) QTimer::singleShot(0, &loop, during_read);
        // Never answered within the test's time: the read ends with no key, as a store that
        // gave up would.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        return key;
    }
    bool write(const QString& value) override {
        key = value;
        return true;
    }
};

// Answers the next key question with `key`.
void enter_key(const QString& key) {
    answer_dialog([key](QWidget* d) {
        if (auto* input = qobject_cast<QInputDialog*>(d)) {
            input->setTextValue(key);
            input->accept();
        } else {
            d->close();
        }
    });
}

QString key_file_path() {
    return QDir::temp().filePath(
        QStringLiteral("kelvra-test-connection-%1.key").arg(QCoreApplication::applicationPid()));
}

void write_key_file(const QString& text) {
    QFile file(key_file_path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

} // namespace

class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        qunsetenv("TUNLOK_TOKEN");
        // The key file's place is read once per program run: this suite owns it.
        qputenv("TUNLOK_TOKEN_FILE", key_file_path().toUtf8());
        QFile::remove(key_file_path());
        QCOMPARE(token_path(), key_file_path());
    }
    void cleanup() {
        qunsetenv("TUNLOK_TOKEN");
        QFile::remove(key_file_path());
    }

    // A key typed by the operator holds for every connection of this program run, ahead of
    // a stale key in the environment or the key file, and says once whose key it replaces.
    void entered_key_wins_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("named");
        QTest::newRow("environment") << "env"
                                     << "TUNLOK_TOKEN";
        QTest::newRow("key file") << "file"
                                  << "der Schlüsseldatei";
    }
    void entered_key_wins() {
        QFETCH(QString, source);
        QFETCH(QString, named);
        const QString right = QStringLiteral("right-key-%1");
        SimProcess sim({"--tunnel", "127.0.0.1:0", "--key", right});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        if (source == "env")
            qputenv("TUNLOK_TOKEN", QByteArray("stale-key"));
        else
            write_key_file(QStringLiteral("stale-key\n"));
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("127.0.0.1:%1").arg(sim.tunnel_port()));

        enter_key(right);
        w.token_btn->click();
        w.connect_now();
        QTRY_VERIFY_WITH_TIMEOUT(w.rec.size() >= 2, 10000);
        const QString told =
            QStringLiteral("Eingegebener Zugangsschlüssel gilt statt des Schlüssels aus %1.").arg(named);
        QCOMPARE(f.texts().count(told), 1);

        // Disconnected and connected again ("Erneut verbinden" takes the same road): the
        // typed key still holds, and it is not said again.
        w.connect_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w.client, 5000);
        const qsizetype before = w.rec.size();
        w._toggle_connection();
        QTRY_VERIFY_WITH_TIMEOUT(w.rec.size() >= before + 2 && w.client, 10000);
        QCOMPARE(f.texts().count(told), 1);
        QVERIFY(!f.posted_starting(QStringLiteral("Verbindung verloren")));
        w.close();
    }

    // Without a typed key the environment's key is used as before, and nothing is said.
    void environment_key_without_typed_key() {
        const QString key = QStringLiteral("env-key");
        SimProcess sim({"--tunnel", "127.0.0.1:0", "--key", key});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        qputenv("TUNLOK_TOKEN", key.toUtf8());
        WindowFixture f;
        MainWindow& w = f.open(QStringLiteral("127.0.0.1:%1").arg(sim.tunnel_port()));
        f.tokens->write(QStringLiteral("store-key"));
        w.connect_now();
        QTRY_VERIFY_WITH_TIMEOUT(w.rec.size() >= 2, 10000);
        QVERIFY(!f.posted_starting(QStringLiteral("Eingegebener Zugangsschlüssel")));
        w.close();
    }

    // While the credential store is being read, the attempt is one state: the button is off,
    // a second click or the reconnect action starts nothing, and one client results.
    void second_click_while_the_store_is_read() {
        const QString key = QStringLiteral("slow-store-key");
        SimProcess sim({"--tunnel", "127.0.0.1:0", "--key", key});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        QTemporaryDir dir;
        auto* store = new SlowTokenStore;
        store->key = key;
        MainWindow w(QStringLiteral("127.0.0.1:%1").arg(sim.tunnel_port()), 1, 0.04, std::nullopt,
                     new QSettings(dir.filePath("settings.ini"), QSettings::IniFormat), store);
        bool ran = false;
        bool button_off = false;
        bool busy = false;
        Client* started_meanwhile = nullptr;
        store->during_read = [&] {
            ran = true;
            button_off = !w.connect_btn->isEnabled();
            busy = w.connecting();
            w.connect_btn->click();
            w._toggle_connection();
            w.connect_now();
            started_meanwhile = w.client;
            store->answer = true;
        };
        w.connect_btn->click();
        QVERIFY(ran);
        QVERIFY(button_off);
        QVERIFY(busy);
        QCOMPARE(started_meanwhile, nullptr);
        QCOMPARE(store->reads, 1);
        QVERIFY(w.client);
        QVERIFY(!w.connecting());
        Client* const first = w.client;
        QTRY_VERIFY_WITH_TIMEOUT(w.rec.size() >= 2, 10000);
        QCOMPARE(w.client, first);
        w.close();
    }

    // A store that gives up without a key leaves the window ready for the next attempt.
    void store_without_answer_gives_the_button_back() {
        QTemporaryDir dir;
        auto* store = new SlowTokenStore; // holds no key
        MainWindow w(QStringLiteral("bench.invalid"), 1, 0.04, std::nullopt,
                     new QSettings(dir.filePath("settings.ini"), QSettings::IniFormat), store);
        store->during_read = [&] { store->answer = true; };
        answer_dialog([](QWidget* d) { d->close(); }); // the key question: cancelled
        w.connect_btn->click();
        QVERIFY(!w.client);
        QVERIFY(!w.connecting());
        QVERIFY(w.connect_btn->isEnabled());
    }

    // The key of "tunlok://KEY@host:port" is used for the connection and shown nowhere but
    // in the port box, where it was typed.
    void inline_key_is_not_shown() {
        const QString key = QStringLiteral("Geheim-%1-Schlüssel");
        SimProcess sim({"--tunnel", "127.0.0.1:0", "--key", key});
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        WindowFixture f;
        const QString typed =
            QStringLiteral("tunlok://%1@127.0.0.1:%2").arg(key, QString::number(sim.tunnel_port()));
        const QString shown = QStringLiteral("tunlok://•••@127.0.0.1:%1").arg(sim.tunnel_port());
        MainWindow& w = f.open(typed, 1, 0.04, true);
        w.connect_now();
        QTRY_VERIFY_WITH_TIMEOUT(w.rec.size() >= 2, 10000);
        QCOMPARE(w.conn_label->text(), QStringLiteral("Verbunden: %1").arg(shown));
        QVERIFY(f.posted(QStringLiteral("Verbunden mit %1.").arg(shown)));

        emit w.panel->write_requested(regs::slave_addr, 5);
        QTRY_COMPARE_WITH_TIMEOUT(w.slave_spin->value(), 5, 5000);
        QCOMPARE(w.conn_label->text(), QStringLiteral("Verbunden: %1, Adresse 5").arg(shown));

        sim.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!w.client, 10000);

        QStringList seen = f.texts();
        for (QWidget* widget : w.findChildren<QWidget*>()) {
            seen << widget->toolTip();
            if (auto* label = qobject_cast<QLabel*>(widget)) seen << label->text();
            if (auto* list = qobject_cast<QListWidget*>(widget))
                for (int i = 0; i < list->count(); ++i)
                    seen << list->item(i)->text() << list->item(i)->toolTip();
        }
        seen << w.statusBar()->currentMessage() << w.windowTitle();
        for (const QString& text : seen)
            QVERIFY2(!text.contains(QStringLiteral("Geheim")), qPrintable(text));
        QCOMPARE(w.port_box->currentText(), typed);
    }

    void shown_port_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("shown");
        QTest::newRow("inline key") << "tunlok://k3y@bench:5502"
                                    << "tunlok://•••@bench:5502";
        QTest::newRow("key with an at sign in the host part") << "tunlok://a@b@c:1"
                                                              << "tunlok://•••@b@c:1";
        QTest::newRow("empty key") << "tunlok://@bench:5502"
                                   << "tunlok://•••@bench:5502";
        QTest::newRow("no key") << "tunlok://bench:5502"
                                << "tunlok://bench:5502";
        QTest::newRow("bare host") << "bench"
                                   << "bench";
        QTest::newRow("socket form") << "socket://user@host:1"
                                     << "socket://user@host:1";
        QTest::newRow("device") << "/dev/pts/3"
                                << "/dev/pts/3";
    }
    void shown_port() {
        QFETCH(QString, port);
        QTEST(kelvra::shown_port(port), "shown");
    }

    // The clear-text key of older versions leaves the settings as soon as the credential
    // store holds a key, whichever; only when no store answers it stays, as the only copy.
    void clear_text_key_leaves_the_settings_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("keychain");
        QTest::addColumn<QString>("kept_in_store");
        QTest::addColumn<bool>("in_settings");
        QTest::newRow("store empty: moved") << "" << true << "legacy" << false;
        QTest::newRow("store holds a newer key") << "newer" << true << "newer" << false;
        QTest::newRow("store holds the same key") << "legacy" << true << "legacy" << false;
        QTest::newRow("no store: stays") << "" << false << "" << true;
    }
    void clear_text_key_leaves_the_settings() {
        QFETCH(QString, stored);
        QFETCH(bool, keychain);
        QFETCH(QString, kept_in_store);
        QFETCH(bool, in_settings);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.ini");
        {
            QSettings s(path, QSettings::IniFormat);
            s.setValue("tunlok_token", " legacy ");
        }
        auto* tokens = new MemoryTokenStore(keychain);
        if (!stored.isEmpty()) tokens->write(stored);
        MainWindow w(std::nullopt, 1, 0.04, std::nullopt, new QSettings(path, QSettings::IniFormat), tokens);
        QCOMPARE(tokens->read().value_or(""), kept_in_store);
        QSettings after(path, QSettings::IniFormat);
        QCOMPARE(after.contains("tunlok_token"), in_settings);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().contains("legacy"), in_settings);
    }

    // "Suchen" offers serial adapters and pseudo-terminals; case matters, as in the file
    // system, so Linux's root-only /dev/ttyS* never stand in for the macOS /dev/ttys*.
    void port_search_is_case_sensitive() {
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath("dev/pts"));
        for (const char* name :
             {"dev/ttyS0", "dev/ttyS1", "dev/ttys004", "dev/ttyUSB0", "dev/TTYUSB9", "dev/cu.usbserial-A1",
              "dev/CU.USBSERIAL-B2", "dev/cu.usbmodem3", "dev/pts/3", "dev/pts/ptmx"}) {
            QFile file(root.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(candidate_ports(root.path()), (QStringList{"/dev/cu.usbserial-A1", "/dev/cu.usbmodem3",
                                                            "/dev/ttyUSB0", "/dev/ttys004", "/dev/pts/3"}));
        for (const QString& port : candidate_ports())
            QVERIFY2(!port.startsWith(QStringLiteral("/dev/ttyS")), qPrintable(port));
    }

    // A setting that stops the program at start: where no terminal shows the error output,
    // the operator sees the same message in a box (plain text: it quotes the environment).
    void start_error_in_a_box_data() {
        QTest::addColumn<bool>("in_box");
        QTest::newRow("no terminal: box") << true;
        QTest::newRow("terminal: error output only") << false;
    }
    void start_error_in_a_box() {
        QFETCH(bool, in_box);
        const QString message =
            QStringLiteral("TUNLOK_DEFAULT_PORT must be a whole number from 1 to 65535, not '<b>%1</b>'");
        bool seen = false;
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        bool done = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (done) return;
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen = true;
                text = box->text();
                format = box->textFormat();
                box->accept();
            }
        });
        watch.start(20);
        kelvra::report_start_error(message, in_box);
        done = true;
        watch.stop();
        QCOMPARE(seen, in_box);
        if (in_box) {
            QCOMPARE(text, message);
            QCOMPARE(format, Qt::PlainText);
        }
    }
};

QTEST_MAIN(TestConnection)
#include "test_connection.moc"
