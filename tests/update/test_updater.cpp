// The updater's dialog flows, offscreen: every box it opens is found and answered by the
// test, and the download runs for real against the local HTTPS server.

#include "https_fixture.h"
#include "update/updater.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace kelvra;
using namespace std::chrono_literals;

namespace {

// Upper bound in milliseconds for each wait on the event loop. The waits return as soon as their
// condition holds, so the full ten seconds are spent only when a test is about to fail.
constexpr int WAIT_MS = 10000;

// Hidden boxes are skipped, because a box that was already answered may still exist as a widget.
// With several boxes visible, the first in Qt's list is returned, so tests answer one before
// expecting the next.
QMessageBox* visible_box() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    return nullptr;
}

// Waiting runs the event loop, which lets results from the updater's background work reach the
// GUI. Gives nullptr on timeout, so callers test the pointer before using it.
QMessageBox* wait_for_box() {
    if (!QTest::qWaitFor([] { return visible_box() != nullptr; }, WAIT_MS)) return nullptr;
    return visible_box();
}

// Sorted, so a comparison does not depend on the order in which the box lists its buttons.
QStringList button_texts(const QMessageBox* box) {
    QStringList texts;
    for (const QAbstractButton* button : box->buttons())
        texts << button->text();
    texts.sort();
    return texts;
}

// Matches the whole text exactly; "&Laden" would not count as "Laden". It returns right after the
// click, since the click may close the box. QFAIL records the failure but leaves only this helper,
// so the calling test carries on.
void click(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text) return button->click();
    QFAIL(qPrintable("no button " + text));
}

// Lists hidden files and subfolders too, so leftovers show up. A folder that does not exist also
// gives an empty list, so "empty" covers both nothing left behind and nothing ever created.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Each test builds an Updater through make_updater or start_download, with a backend whose
// callbacks count their calls and record results in the members below. The test then drives the
// dialogs from the GUI thread while check and download run elsewhere. The certificates, server and
// package are set up once and shared; window, updater and counters are renewed for each test
// function and data row.
class TestUpdater : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    test::Pki pki_;
    test::HttpsServer server_;
    QByteArray package_;
    QString sha_;
    // Never reset, so each updater gets a folder name not used before: downloads-1, downloads-2
    // and so on. One test's files cannot show up in another's listing.
    int serial_ = 0;

    std::unique_ptr<QWidget> window_;
    // Owned by window_ as its Qt parent. Whoever resets window_ must clear this pointer as well,
    // or it dangles.
    Updater* updater_ = nullptr;
    QString folder_;
    QStringList posted_;
    QStringList revealed_;
    // The three counters are atomic because the backend callbacks raise them off the GUI thread
    // while the test polls them.
    std::atomic<int> checks_{0};
    std::atomic<int> downloads_{0};
    std::atomic<int> reads_{0};
    QSemaphore gate_; // holds a check until the test lets it go

    // An updater on a fresh window whose check returns `release` (or throws `failure`), and
    // whose download is the real one into a fresh folder.
    void make_updater(const Release& release, const QString& failure = QString(), bool held = false,
                      std::chrono::milliseconds timeout = 10s) {
        window_ = std::make_unique<QWidget>();
        window_->resize(800, 600);
        window_->show();
        folder_ = tmp_.filePath(QStringLiteral("downloads-%1").arg(++serial_));
        UpdateBackend backend;
        // The release, failure text and flag are captured by value, as the callback runs after
        // make_updater has returned. It counts before blocking on the gate, so a held check is
        // already visible in checks_. A non-empty failure wins over the release.
        backend.check = [this, release, failure, held](const CancelQuery&) {
            ++checks_;
            if (held) gate_.acquire();
            if (!failure.isEmpty()) throw UpdateError(failure);
            return release;
        };
        backend.download = [this, timeout](const Release& r, const ProgressFn& progress,
                                           const CancelQuery& cancel) {
            ++downloads_;
            return kelvra::download(
                r, folder_,
                [&](qint64 read, qint64 total) {
                    progress(read, total);
                    // Counted only after the progress was passed on. Once a test sees reads_ at 1,
                    // the matching GUI update has already been handed over and processing events
                    // is enough to deliver it.
                    ++reads_;
                },
                timeout, cancel);
        };
        // Records the path instead of opening a file manager, so the test can compare it.
        backend.reveal = [this](const QString& path) { revealed_ << path; };
        updater_ = new Updater(
            window_.get(), [this](const QString& text) { posted_ << text; }, backend);
    }

    // A size of 0 stands for a release that states no size. The checksum is a parameter so that a
    // test can offer one that does not fit the file.
    Release offer(const QString& path, qint64 size, const QString& sha256) const {
        Release release;
        release.version = QStringLiteral("0.3.4");
        release.released = QStringLiteral("2024-05-02");
        release.name = QStringLiteral("app-0.3.4.zip");
        release.url = server_.url(path);
        release.size = size;
        release.sha256 = sha256;
        return release;
    }

    // Starts a check that offers `release` and answers the question with "Laden".
    QProgressDialog* start_download(const Release& release, std::chrono::milliseconds timeout = 10s) {
        make_updater(release, QString(), false, timeout);
        updater_->start();
        QMessageBox* box = wait_for_box();
        if (!box) return nullptr;
        click(box, QStringLiteral("Laden"));
        return progress_window();
    }

    QProgressDialog* progress_window() const {
        if (!window_) return nullptr;
        // Searches the window's children, so the dialog must be parented to window_ to be found.
        for (auto* dialog : window_->findChildren<QProgressDialog*>())
            if (dialog->isVisible()) return dialog;
        return nullptr;
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void two_clicks_start_one_check();
    // Qt Test pairs a slot ending in _data with the test of the same name and runs that test once
    // per row, with init and cleanup around each row.
    void question_text_data();
    void question_text();
    void failed_check_warns();
    void server_text_is_plain_data();
    void server_text_is_plain();
    void download_is_revealed_and_posted();
    void checksum_mismatch_warns();
    void cancel_during_the_download();
    void unknown_size_without_content_length();
    void closing_the_window_during_the_download();
    void closing_the_window_during_the_check();
};

void TestUpdater::initTestCase() {
    QVERIFY(tmp_.isValid());
    const QString root = tmp_.filePath(QStringLiteral("www"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/builds")));
    // Five whole chunks plus 999 bytes, so a single read can never deliver the complete file. The
    // cancel test depends on that.
    package_.resize(5 * _CHUNK + 999);
    // A repeatable pattern instead of random data: index 0 gives 0, index 1 gives 7919 >> 3 = 989,
    // stored as the low byte 0xDD. The checksum is computed from these same bytes.
    for (qsizetype i = 0; i < package_.size(); ++i)
        package_[i] = char((i * 7919) >> 3);
    sha_ = QString::fromLatin1(QCryptographicHash::hash(package_, QCryptographicHash::Sha256).toHex());
    QFile file(root + QStringLiteral("/builds/app-0.3.4.zip"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(package_);
    file.close();
    // An exception must not escape from a test slot. Failing here keeps the test functions from
    // running without a server.
    try {
        pki_ = test::make_pki(tmp_.path());
        server_.start(pki_.cert_a, pki_.key_a, root);
    } catch (const std::exception& error) {
        QFAIL(error.what());
    }
    // Set before the first test function, so the downloads in all of them find the generated CA
    // that goes with the server's certificate.
    qputenv("KELVRA_CA_BUNDLE", pki_.ca_a.toUtf8());
}

void TestUpdater::init() {
    posted_.clear();
    revealed_.clear();
    checks_ = 0;
    downloads_ = 0;
    reads_ = 0;
}

void TestUpdater::cleanup() {
    // A held check blocks in acquire() and does not look at its cancel query, so it must be let go
    // before the window and its updater are destroyed. 100 is simply more than the tests ever
    // hold.
    gate_.release(100);
    while (QMessageBox* box = visible_box())
        box->close();
    window_.reset();
    updater_ = nullptr;
    // Takes back the unused permits; after one blocked check, 99 are left. Otherwise the next held
    // check would run straight through. It comes after the reset, so that a late check can still
    // get its permit.
    gate_.acquire(gate_.available());
}

void TestUpdater::two_clicks_start_one_check() {
    Release same;
    same.version = CURRENT_VERSION;
    // The check is held so that the second start() surely arrives while the first is still
    // running.
    make_updater(same, QString(), true);
    updater_->start();
    updater_->start();
    QVERIFY(updater_->busy());
    gate_.release();

    QMessageBox* box = wait_for_box();
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("Kein Update"));
    // The expected texts spell out 0.3.3, so they need changing whenever the running version does.
    QCOMPARE(box->text(), QStringLiteral("Diese Fassung (0.3.3) ist die neueste."));
    // Busy covers the check itself, not the time the answer stays on screen.
    QVERIFY(!updater_->busy());
    QCOMPARE(checks_.load(), 1);
    click(box, QStringLiteral("OK"));
    QTRY_VERIFY(!visible_box());

    // A finished check makes room for the next.
    updater_->start();
    // The semaphore keeps the permit, so it does not matter whether the check reaches the gate
    // before or after this line.
    gate_.release();
    QVERIFY(wait_for_box());
    QCOMPARE(checks_.load(), 2);
}

void TestUpdater::question_text_data() {
    QTest::addColumn<QString>("released");
    QTest::addColumn<QString>("notes");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("text");
    const QString head =
        QStringLiteral("Fassung 0.3.4 vom 2024-05-02 steht bereit.\nAuf diesem Rechner läuft 0.3.3.");
    const QString tail =
        QStringLiteral("\n\nDie Datei landet im Ordner „Downloads“ und wird dort gezeigt. Die laufende "
                       "App bleibt, wie sie ist — die neue Fassung legst du selbst an ihren Platz.");
    // Megabytes are decimal: 12345678 bytes are 12.3 MB, while dividing by 1024 * 1024 would give
    // 11.8.
    QTest::newRow("notes and size") << "2024-05-02"
                                    << "Neue Kennlinie.\nSchnellere Abfrage." << qint64(12345678)
                                    << head +
                                           "\n\nNeue Kennlinie.\nSchnellere Abfrage.\n\nDownload: 12.3 MB" +
                                           tail;
    // Empty notes and a size of 0 drop their paragraphs entirely, leaving no extra blank lines
    // between head and tail.
    QTest::newRow("neither notes nor size") << "2024-05-02"
                                            << "" << qint64(0) << head + tail;
    // 950000 bytes are 0.95 MB and are expected as 0.9, not rounded up to 1.0.
    QTest::newRow("size only") << "2024-05-02"
                               << "" << qint64(950000) << head + "\n\nDownload: 0.9 MB" + tail;
    QTest::newRow("no date") << ""
                             << "" << qint64(0)
                             << "Fassung 0.3.4 vom ? steht bereit.\nAuf diesem Rechner läuft 0.3.3." + tail;
}

void TestUpdater::question_text() {
    QFETCH(QString, released);
    QFETCH(QString, notes);
    QFETCH(qint64, size);
    Release release = offer(QStringLiteral("builds/app-0.3.4.zip"), size, sha_);
    release.released = released;
    release.notes = notes;
    make_updater(release);
    updater_->start();

    QMessageBox* box = wait_for_box();
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("Update verfügbar"));
    // Compares with the "text" column of the current data row.
    QTEST(box->text(), "text");
    QCOMPARE(button_texts(box), (QStringList{QStringLiteral("Abbrechen"), QStringLiteral("Laden")}));
    QCOMPARE(box->defaultButton()->text(), QStringLiteral("Laden"));
    QVERIFY(!updater_->busy());

    click(box, QStringLiteral("Abbrechen"));
    QTRY_VERIFY(!visible_box());
    QVERIFY(!updater_->busy());
    // Declining must leave no trace: no progress window, and the download callback is never
    // called.
    QVERIFY(!progress_window());
    QCOMPARE(downloads_.load(), 0);
}

void TestUpdater::failed_check_warns() {
    // The empty release is never returned, because the failure text makes the check throw. The
    // same text must reach the box unchanged.
    make_updater(Release(), QStringLiteral("Der Downloadbereich ist nicht erreichbar: HTTP 503"));
    updater_->start();
    QMessageBox* box = wait_for_box();
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("Update"));
    QCOMPARE(box->icon(), QMessageBox::Warning);
    QCOMPARE(box->text(), QStringLiteral("Der Downloadbereich ist nicht erreichbar: HTTP 503"));
    QVERIFY(!updater_->busy());
}

// Whatever the version document or the server's replies hold is shown as the text it is:
// no links, no formatting chosen by whoever controls the server.
void TestUpdater::server_text_is_plain_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("markup");
    const QString markup =
        QStringLiteral("<a href=\"https://example.invalid/\">hier klicken</a> <b>fett</b>");
    QTest::newRow("release notes in the question") << "question" << markup;
    QTest::newRow("server reply in the warning") << "warning" << markup;
    QTest::newRow("file name in the progress window") << "progress" << markup;
}

void TestUpdater::server_text_is_plain() {
    QFETCH(QString, box);
    QFETCH(QString, markup);
    // Only the progress case requests this address. The other two stop at their box and download
    // nothing.
    Release release = offer(QStringLiteral("_stall"), 0, sha_);
    if (box == "question") {
        release.notes = markup;
        make_updater(release);
    } else if (box == "warning") {
        make_updater(Release(), "Der Downloadbereich ist nicht erreichbar: " + markup);
    } else {
        release.name = markup;
        QProgressDialog* dialog = start_download(release, 30s);
        QVERIFY(dialog);
        auto* label = dialog->findChild<QLabel*>();
        QVERIFY(label);
        // The format has to be checked as well as the text: a label's default, Qt::AutoText, would
        // render these tags, yet text() would still return the raw string.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(label->text().contains(markup));
        return;
    }
    updater_->start();
    QMessageBox* shown = wait_for_box();
    QVERIFY(shown);
    QVERIFY(shown->text().contains(markup));
    QCOMPARE(shown->textFormat(), Qt::PlainText);
}

void TestUpdater::download_is_revealed_and_posted() {
    QProgressDialog* dialog =
        start_download(offer(QStringLiteral("builds/app-0.3.4.zip"), package_.size(), sha_));
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Update"));
    QCOMPARE(dialog->labelText(), QStringLiteral("Lade app-0.3.4.zip …"));
    QCOMPARE(dialog->windowModality(), Qt::NonModal);
    // The release states its size, so the range is right from the start, before any byte has
    // arrived.
    QCOMPARE(dialog->maximum(), int(package_.size()));
    QVERIFY(updater_->busy());

    QTRY_VERIFY_WITH_TIMEOUT(!updater_->busy(), WAIT_MS);
    const QString path = QDir(folder_).absoluteFilePath(QStringLiteral("app-0.3.4.zip"));
    QCOMPARE(revealed_, QStringList{path});
    QCOMPARE(posted_, QStringList{"Update geladen: " + path});
    QVERIFY(!progress_window());
    QVERIFY(!visible_box());
    // Only the final name may remain; a left-over .part file would make this list longer.
    QCOMPARE(entries(folder_), QStringList{QStringLiteral("app-0.3.4.zip")});
}

void TestUpdater::checksum_mismatch_warns() {
    // 64 characters is the right length for a SHA-256 in hex, so the release looks well formed and
    // only the comparison with the downloaded bytes fails.
    QVERIFY(start_download(offer(QStringLiteral("builds/app-0.3.4.zip"), 0, QString(64, QLatin1Char('a')))));
    QMessageBox* box = wait_for_box();
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("Update"));
    QCOMPARE(
        box->text(),
        QStringLiteral("Die geladene Datei stimmt nicht mit der Prüfsumme überein und wurde verworfen."));
    QVERIFY(!updater_->busy());
    QVERIFY(!progress_window());
    QCOMPARE(entries(folder_), QStringList());
    QVERIFY(posted_.isEmpty() && revealed_.isEmpty());
}

void TestUpdater::cancel_during_the_download() {
    // The server sends one read's worth and then nothing: the download waits for more.
    QProgressDialog* dialog =
        start_download(offer(QStringLiteral("_stallbody/builds/app-0.3.4.zip"), 0, sha_), 30s);
    QVERIFY(dialog);
    // With no size in the release, the range starts at a placeholder maximum of 1.
    QCOMPARE(dialog->maximum(), 1);
    // The first progress brings the Content-Length as the range.
    QTRY_COMPARE_WITH_TIMEOUT(dialog->maximum(), int(package_.size()), WAIT_MS);
    QVERIFY(dialog->value() > 0 && dialog->value() <= int(_CHUNK));

    QPushButton* cancel = nullptr;
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Abbrechen")) cancel = button;
    QVERIFY(cancel);
    cancel->click();
    // The window must vanish within the click itself, while busy() may stay true until the
    // download has really stopped.
    QVERIFY(!progress_window());
    QTRY_VERIFY_WITH_TIMEOUT(!updater_->busy(), WAIT_MS);
    QCOMPARE(entries(folder_), QStringList());
    // Gives a late result still in the queue the chance to appear, so the checks for no box and no
    // message mean something.
    QCoreApplication::processEvents();
    QVERIFY(!visible_box());
    QVERIFY(posted_.isEmpty() && revealed_.isEmpty());

    // A later click starts a new check.
    updater_->start();
    QMessageBox* box = wait_for_box();
    QVERIFY(box);
    QCOMPARE(checks_.load(), 2);
    click(box, QStringLiteral("Abbrechen"));
}

void TestUpdater::unknown_size_without_content_length() {
    QProgressDialog* dialog =
        start_download(offer(QStringLiteral("_stallbody/builds/app-0.3.4.zip?nolength=1"), 0, sha_), 30s);
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(reads_.load() >= 1, WAIT_MS);
    QCoreApplication::processEvents(); // the queued progress
    // Bytes have arrived but the total is unknown, so the bar keeps its starting range and stays
    // at 0.
    QCOMPARE(dialog->maximum(), 1);
    QCOMPARE(dialog->value(), 0);
    QVERIFY(updater_->busy());
}

void TestUpdater::closing_the_window_during_the_download() {
    QVERIFY(start_download(offer(QStringLiteral("_stallbody/builds/app-0.3.4.zip"), 0, sha_), 30s));
    QTRY_VERIFY_WITH_TIMEOUT(reads_.load() >= 1, WAIT_MS);
    // Proves that a partial file exists; otherwise the empty folder at the end would show nothing
    // about tidying up.
    QVERIFY(QFileInfo::exists(QDir(folder_).filePath(QStringLiteral("app-0.3.4.zip.part"))));
    window_.reset(); // takes the updater with it; its destructor stops the download
    updater_ = nullptr;
    // Checked without any wait, so the updater's destructor must have stopped the download and
    // removed the partial file before it returned.
    QCOMPARE(entries(folder_), QStringList());
}

void TestUpdater::closing_the_window_during_the_check() {
    window_ = std::make_unique<QWidget>();
    window_->show();
    UpdateBackend backend = default_update_backend();
    const QString silent = server_.url(QStringLiteral("_stall"));
    // Uses the real check rather than the canned one, because this test needs the cancel query to
    // be honoured during a request that gets no answer.
    backend.check = [this, silent](const CancelQuery& cancel) {
        ++checks_;
        return kelvra::check(silent, CHECK_TIMEOUT, QStringLiteral("macos"), cancel);
    };
    updater_ = new Updater(
        window_.get(), [this](const QString& text) { posted_ << text; }, backend);
    updater_->start();
    // The count goes up just before the request, so this shows that the check has begun, not that
    // the server was reached.
    QTRY_COMPARE_WITH_TIMEOUT(checks_.load(), 1, WAIT_MS);
    window_.reset();
    updater_ = nullptr;
    // A result queued for the destroyed updater would surface here as a box or a posted text.
    QCoreApplication::processEvents();
    QVERIFY(!visible_box());
    QVERIFY(posted_.isEmpty());
}

// Supplies main() with a QApplication. Because the Q_OBJECT class is defined in this source file,
// its moc output has to be included below it.
QTEST_MAIN(TestUpdater)
#include "test_updater.moc"
