// The update check and download against a real local HTTPS server with its own CA.

#include "https_fixture.h"
#include "update/update.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace kelvra;
using namespace std::chrono_literals;

namespace {

// Sets an environment variable for one scope and puts the old state back.
class EnvGuard {
public:
    // Two states are told apart: std::nullopt removes the variable, while an empty string leaves
    // it set but empty. The old state is recorded before either change.
    EnvGuard(const char* name, const std::optional<QString>& value) : name_(name) {
        if (qEnvironmentVariableIsSet(name)) old_ = qEnvironmentVariable(name);
        if (value)
            qputenv(name, value->toUtf8());
        else
            qunsetenv(name);
    }
    ~EnvGuard() {
        if (old_)
            qputenv(name_, old_->toUtf8());
        else
            qunsetenv(name_);
    }

private:
    // The pointer is kept, not the text, so the name must outlive the guard; string literals do.
    const char* name_;
    std::optional<QString> old_;
};

// Runs `operation` and turns its UpdateError into the message, so that tests can compare texts.
// Success gives "(no error)", which then shows up in the failed comparison. Other exceptions pass
// through.
QString error_of(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const UpdateError& error) {
        return error.message();
    }
    return QStringLiteral("(no error)");
}

// Hidden entries are listed too, so that a leftover partial file with a leading dot would be
// noticed. A folder that does not exist gives an empty list.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    // A marker instead of an empty array, so a missing file cannot pass for an empty one.
    if (!file.open(QIODevice::ReadOnly)) return QByteArray("(missing)");
    return file.readAll();
}

// Creates missing parent folders and replaces an existing file. QVERIFY and QCOMPARE return from
// this helper alone: the test is marked as failed, but its caller runs on.
void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

// Checks versions, update check, download and file browser command against two servers that
// initTestCase starts once for the whole run. Qt Test calls each _data slot just before the slot
// it belongs to, hence after initTestCase, so the rows may use ports, certificate paths and the
// package's checksum. Tests share the web root and the temporary directory and stay apart through
// numbered names. The servers are declared after the directory, so they are stopped before it is
// deleted.
class TestUpdate : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    test::Pki pki_;
    test::HttpsServer server_;  // certificate from CA A, which the tests trust
    test::HttpsServer foreign_; // certificate from CA B
    QString root_;
    QByteArray package_; // served as docs/builds/app-0.3.4.zip and evil/app.zip
    QString sha_;        // its SHA-256 in lower case
    // One counter for both documents and download folders; it is raised before use, so a number is
    // not given out twice.
    int serial_ = 0;

    // Turns a path as used in an address into the file behind it; both servers serve this root.
    QString www(const QString& path) const { return QDir(root_).filePath(path); }
    // Publishes a version document and returns its address on the trusted server.
    QString document(const QByteArray& json) {
        // A new name for each call, docs/1.json for the first. Documents lie in docs/, so a
        // relative "builds/app-0.3.4.zip" in one of them leads to docs/builds/app-0.3.4.zip.
        const QString path = QStringLiteral("docs/%1.json").arg(++serial_);
        write_file(www(path), json);
        return server_.url(path);
    }
    // Returns a path without creating it, so the downloads also show that the target folder is
    // made on demand.
    QString fresh_folder() { return tmp_.filePath(QStringLiteral("downloads-%1").arg(++serial_)); }
    // Builds the record by hand, so download can be tested without a version document. Size keeps
    // its default, and the checksum is empty unless given.
    Release package_release(const QString& url, const QString& sha256 = QString()) const {
        Release release;
        release.version = QStringLiteral("0.3.4");
        release.name = QStringLiteral("app-0.3.4.zip");
        release.url = url;
        release.sha256 = sha256;
        return release;
    }

private slots:
    void initTestCase();

    void parse_version_data();
    void parse_version();
    void is_newer_data();
    void is_newer();

    void check_release_data();
    void check_release();
    void check_refused_data();
    void check_refused();
    void check_accepted_data();
    void check_accepted();
    void check_unreachable_data();
    void check_unreachable();
    void update_url_from_the_environment();
    void user_agent_names_the_version();

    void safe_file_names_data();
    void safe_file_names();
    void download_lands_in_the_folder();
    void parent_components_stay_in_the_folder();
    void download_refused_data();
    void download_refused();
    void wrong_checksum_keeps_the_older_file();
    void upper_case_checksum_replaces_the_older_file();
    void progress_total_data();
    void progress_total();

    void reveal_commands_data();
    void reveal_commands();
};

// Builds everything the other slots rely on. When it fails, Qt Test skips the remaining tests.
void TestUpdate::initTestCase() {
    QVERIFY(tmp_.isValid());
    // The fixture reports trouble, such as a missing openssl or python, by exception; turned into
    // QFAIL, its text reaches the test log.
    try {
        pki_ = test::make_pki(tmp_.path());
        root_ = tmp_.filePath(QStringLiteral("www"));
        QVERIFY(QDir().mkpath(root_));
        // Both servers serve the same files and differ in their certificate, so a failure at
        // foreign_ comes down to trust and not to content.
        server_.start(pki_.cert_a, pki_.key_a, root_);
        foreign_.start(pki_.cert_b, pki_.key_b, root_);
    } catch (const std::exception& error) {
        QFAIL(error.what());
    }
    // Holds for the whole run; tests that need another bundle change it through EnvGuard, which
    // restores this value.
    qputenv("KELVRA_CA_BUNDLE", pki_.ca_a.toUtf8());

    // A few reads' worth and a partial last read.
    package_.resize(3 * _CHUNK + 12345);
    // The fixed seed gives the same package, and so the same checksum, in every run. The upper
    // bound of bounded() is exclusive, so the bytes run from 0 to 255.
    QRandomGenerator rng(7);
    for (char& c : package_)
        c = char(rng.bounded(256));
    // 64 lower-case hex digits; one test passes them in upper case.
    sha_ = QString::fromLatin1(QCryptographicHash::hash(package_, QCryptographicHash::Sha256).toHex());
    // The second copy lies outside docs/, where file names with ".." components lead.
    write_file(www(QStringLiteral("docs/builds/app-0.3.4.zip")), package_);
    write_file(www(QStringLiteral("evil/app.zip")), package_);
    write_file(www(QStringLiteral("empty.bin")), QByteArray());
    // Valid JSON with a usable macos entry, so nothing but its length can be the reason for a
    // refusal. The notes alone fill the limit; the text around them exceeds it.
    write_file(www(QStringLiteral("docs/long.json")), R"({"notes": ")" + QByteArray(MAX_DOCUMENT_SIZE, 'x') +
                                                          R"(", "files": {"macos": {"file": "a"}}})");
    // The well-behaved document for tests about the connection rather than the content.
    write_file(www(QStringLiteral("docs/ok.json")),
               R"({"version": "0.3.4", "files": {"macos": {"file": "builds/app-0.3.4.zip"}}})");
}

// ---- versions -----------------------------------------------------------------------

void TestUpdate::parse_version_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::vector<std::uint64_t>>("numbers");
    QTest::newRow("plain") << "1.2.3" << std::vector<std::uint64_t>{1, 2, 3};
    // Digits count up to the first other character of a piece: "3-beta" gives 3.
    QTest::newRow("suffix") << "0.3.3-beta" << std::vector<std::uint64_t>{0, 3, 3};
    // A piece that does not begin with a digit counts as 0, so "V1.2" becomes {0, 2} and not {1,
    // 2}.
    QTest::newRow("letter first") << "V1.2" << std::vector<std::uint64_t>{0, 2};
    QTest::newRow("empty piece") << "1..2" << std::vector<std::uint64_t>{1, 0, 2};
    // Even an empty text yields one number, not an empty list.
    QTest::newRow("empty text") << "" << std::vector<std::uint64_t>{0};
    QTest::newRow("two digits") << "1.10" << std::vector<std::uint64_t>{1, 10};
    QTest::newRow("blanks around") << "  0.4\n" << std::vector<std::uint64_t>{0, 4};
    // A number beyond 64 bits is clamped to the largest value instead of wrapping round to a small
    // one; the piece after it is read as usual.
    QTest::newRow("too large") << "99999999999999999999999.1"
                               << std::vector<std::uint64_t>{std::numeric_limits<std::uint64_t>::max(), 1};
}

void TestUpdate::parse_version() {
    QFETCH(QString, text);
    QFETCH(std::vector<std::uint64_t>, numbers);
    // The namespace must be written out: the slot of the same name hides the function inside this
    // class.
    QVERIFY(kelvra::parse_version(text) == numbers);
}

void TestUpdate::is_newer_data() {
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("local");
    QTest::addColumn<bool>("newer");
    // Compared as numbers, 10 is above 3; compared as text, "0.3.10" would sort before "0.3.3".
    QTest::newRow("two-digit patch") << "0.3.10"
                                     << "0.3.3" << true;
    QTest::newRow("same") << "0.3.3"
                          << "0.3.3" << false;
    QTest::newRow("major") << "1"
                           << "0.9.9" << true;
    QTest::newRow("shorter") << "0.4"
                             << "0.3.3" << true;
    QTest::newRow("trailing zero") << "0.3.3.0"
                                   << "0.3.3" << false;
    QTest::newRow("older") << "0.3.2"
                           << "0.3.3" << false;
    // "?" is what check reports for a document without a version; such a document must not be
    // offered as an update.
    QTest::newRow("missing version") << "?"
                                     << "0.3.3" << false;
    // The suffix is ignored, so a pre-release of the installed version is not an update.
    QTest::newRow("suffix is not newer") << "0.3.3-rc1"
                                         << "0.3.3" << false;
    // Both numbers are far above the 64-bit maximum and differ in the last digit. The clamped
    // values of parse_version would be equal here, so is_newer has to tell them apart by other
    // means.
    QTest::newRow("beyond 64 bits") << "100000000000000000000001"
                                    << "100000000000000000000000" << true;
    QTest::newRow("leading zeros") << "0.3.04"
                                   << "0.3.3" << true;
}

void TestUpdate::is_newer() {
    QFETCH(QString, offered);
    QFETCH(QString, local);
    QFETCH(bool, newer);
    QCOMPARE(kelvra::is_newer(offered, local), newer);
}

// ---- check --------------------------------------------------------------------------

void TestUpdate::check_release_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("released");
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url"); // a path on the test server, or a full address
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("sha256");
    QTest::addColumn<bool>("newer");

    // Shared by several rows. The macos entry has size and checksum, the windows entry neither, so
    // picking the wrong platform shows in more than the name.
    const QByteArray both = R"("files": {"macos": {"file": "builds/app-0.3.4.zip", "size": 12345678,
                                                   "sha256": "ABCDEF"},
                                         "windows": {"file": "kelvra-0.3.4.exe"}})";
    // The relative file is resolved against the document's own address, hence the added docs/. The
    // checksum comes back as written, in upper case.
    QTest::newRow("newer, macos")
        << R"({"version": "0.3.4", "released": "2024-05-02", "notes": "Neue Kennlinie.", )" + both + "}"
        << "macos"
        << "0.3.4"
        << "2024-05-02"
        << "Neue Kennlinie."
        << "app-0.3.4.zip"
        << "docs/builds/app-0.3.4.zip" << qint64(12345678) << "ABCDEF" << true;
    // Nothing is published under this .exe name, so check has to describe a package without
    // needing it to be there. Missing fields become empty texts and a size of 0.
    QTest::newRow("equal, windows") << R"({"version": "0.3.3", )" + both + "}"
                                    << "windows"
                                    << "0.3.3"
                                    << ""
                                    << ""
                                    << "kelvra-0.3.4.exe"
                                    << "docs/kelvra-0.3.4.exe" << qint64(0) << "" << false;
    // A null for the notes is treated like a missing field, and an older version is still
    // reported; judging it is left to is_newer.
    QTest::newRow("older") << R"({"version": "0.3.2", "notes": null, )" + both + "}"
                           << "macos"
                           << "0.3.2"
                           << ""
                           << ""
                           << "app-0.3.4.zip"
                           << "docs/builds/app-0.3.4.zip" << qint64(12345678) << "ABCDEF" << false;
    // A full address is taken over unchanged, and the name is its last path component.
    QTest::newRow("absolute address")
        << QByteArray(
               R"({"version": "1.0", "files": {"macos": {"file": "https://cdn.example.org/k/app.zip"}}})")
        << "macos"
        << "1.0"
        << ""
        << ""
        << "app.zip"
        << "https://cdn.example.org/k/app.zip" << qint64(0) << "" << true;
    // From docs/ the first ".." already reaches the root and the remaining ones have no further
    // effect, which leaves evil/app.zip on the same server.
    QTest::newRow("parent components")
        << QByteArray(R"({"version": "1.0", "files": {"macos": {"file": "../../../../evil/app.zip"}}})")
        << "macos"
        << "1.0"
        << ""
        << ""
        << "app.zip"
        << "evil/app.zip" << qint64(0) << "" << true;
    // Optional fields of the wrong type do not spoil the document: size "big" becomes 0 and the
    // null checksum an empty text.
    QTest::newRow("no version, odd size and checksum")
        << QByteArray(R"({"files": {"macos": {"file": "a.zip", "size": "big", "sha256": null}}})") << "macos"
        << "?"
        << ""
        << ""
        << "a.zip"
        << "docs/a.zip" << qint64(0) << "" << false;
    // A version given as a JSON number is read as its text, "0.4", and a negative size becomes 0.
    QTest::newRow("numeric version, negative size")
        << QByteArray(R"({"version": 0.4, "files": {"macos": {"file": "a.zip", "size": -5}}})") << "macos"
        << "0.4"
        << ""
        << ""
        << "a.zip"
        << "docs/a.zip" << qint64(0) << "" << true;
}

void TestUpdate::check_release() {
    QFETCH(QByteArray, json);
    QFETCH(QString, platform);
    QFETCH(QString, url);
    QFETCH(bool, newer);
    Release release;
    // Without the catch an unexpected refusal would leave the slot as an exception; this way the
    // log shows its message.
    try {
        release = kelvra::check(document(json), 10s, platform);
    } catch (const UpdateError& error) {
        QFAIL(qPrintable(error.message()));
    }
    // QTEST compares with the column of that name in the current row, so these columns need no
    // QFETCH.
    QTEST(release.version, "version");
    QTEST(release.released, "released");
    QTEST(release.notes, "notes");
    QTEST(release.name, "name");
    // Rows give a plain path for files on the trusted server, as its port changes from run to run.
    QCOMPARE(release.url, url.startsWith(QLatin1String("https:")) ? url : server_.url(url));
    QTEST(release.size, "size");
    QTEST(release.sha256, "sha256");
    // With one argument the comparison is against the program's own version. The rows expect that
    // to be 0.3.3, so raising it means adjusting the "newer" column.
    QCOMPARE(kelvra::is_newer(release.version), newer);
}

void TestUpdate::check_refused_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("platform"); // empty: a system without a key
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("prefix"); // the message is only the start of the text

    const QString none_mac = QStringLiteral("Der Server hält keine Fassung für macos bereit.");
    const QString unreachable = QStringLiteral("Der Downloadbereich ist nicht erreichbar: ");
    // Puts raw JSON in as the value of the macos entry, so a row can supply an object, a text or
    // something broken.
    const auto entry = [](const char* macos) {
        return QByteArray(R"({"version": "0.4", "files": {"macos": )") + macos + "}}";
    };
    QTest::newRow("no entry for macos")
        << QByteArray(R"({"version": "0.4", "files": {"windows": {"file": "a.exe"}}})") << "macos" << none_mac
        << false;
    QTest::newRow("no entry for windows")
        << QByteArray(R"({"version": "0.4", "files": {"macos": {"file": "a.zip"}}})") << "windows"
        << "Der Server hält keine Fassung für windows bereit." << false;
    // A missing "files", one of the wrong type and an unusable entry all end in the same message
    // as a missing platform: the user learns that there is nothing for this system.
    QTest::newRow("no files") << QByteArray(R"({"version": "0.4"})") << "macos" << none_mac << false;
    QTest::newRow("files not an object")
        << QByteArray(R"({"version": "0.4", "files": ["a.zip"]})") << "macos" << none_mac << false;
    QTest::newRow("empty entry") << entry("{}") << "macos" << none_mac << false;
    QTest::newRow("entry not an object") << entry(R"("a.zip")") << "macos" << none_mac << false;
    QTest::newRow("empty file") << entry(R"({"file": ""})") << "macos" << none_mac << false;
    QTest::newRow("file not a text") << entry(R"({"file": 5})") << "macos" << none_mac << false;
    // The path ends in a slash, so no file name remains to save under.
    QTest::newRow("file is a folder") << entry(R"({"file": "builds/"})") << "macos" << none_mac << false;
    QTest::newRow("file is ..") << entry(R"({"file": "a/.."})") << "macos" << none_mac << false;
    QTest::newRow("file is .") << entry(R"({"file": "."})") << "macos" << none_mac << false;
    // After the JSON escape the text is x\.. with a blank at its end. The backslash has to count
    // as a separator and the blank must not disguise the dots.
    QTest::newRow("file is .. with blank") << entry(R"({"file": "x\\.. "})") << "macos" << none_mac << false;
    // On Windows such a name refers to the current folder of drive C and not to the download
    // folder.
    QTest::newRow("drive-relative name") << entry(R"({"file": "C:app.zip"})") << "macos" << none_mac << false;
    QTest::newRow("system without a key") << entry(R"({"file": "a.zip"})") << ""
                                          << "Für dieses Betriebssystem gibt es keine fertige App." << false;
    // The reason that follows comes from the JSON parser, so only the fixed start of the message
    // is compared.
    QTest::newRow("not JSON") << QByteArray("{\"version\": ") << "macos" << unreachable << true;
    // The bytes 0xFF and 0xFE cannot occur in UTF-8; they must lead to an error and not to a
    // version with replacement characters.
    QTest::newRow("not UTF-8") << QByteArray("{\"version\": \"\xff\xfe\"}") << "macos" << unreachable << true;
    // Well-formed JSON, but the top level is an array, which has its own message.
    QTest::newRow("not an object") << QByteArray("[1, 2]") << "macos"
                                   << unreachable + "das Versionsdokument ist kein JSON-Objekt" << false;
    // The expected text spells out the limit, so it has to follow a change of MAX_DOCUMENT_SIZE.
    QTest::newRow("too long") << QByteArray(R"({"notes": ")") + QByteArray(MAX_DOCUMENT_SIZE, 'x') + "\"}"
                              << "macos" << unreachable + "das Versionsdokument ist länger als 1048576 Bytes"
                              << false;
}

void TestUpdate::check_refused() {
    QFETCH(QByteArray, json);
    QFETCH(QString, platform);
    QFETCH(QString, message);
    QFETCH(bool, prefix);
    const std::optional<QString> key = platform.isEmpty() ? std::nullopt : std::optional<QString>(platform);
    // Published outside error_of, so that the text below can stem from check alone.
    const QString url = document(json);
    const QString text = error_of([&] { kelvra::check(url, 10s, key); });
    // In prefix mode the text must also be longer than the prefix: a message that breaks off
    // before its reason fails.
    if (prefix)
        QVERIFY2(text.startsWith(message) && text.size() > message.size(), qPrintable(text));
    else
        QCOMPARE(text, message);
}

void TestUpdate::check_accepted_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("bundle");
    // The scheme of an address is not case-sensitive, so the https rule must not depend on its
    // spelling.
    QTest::newRow("HTTPS in capitals")
        << QStringLiteral("HTTPS://localhost:%1/docs/ok.json").arg(server_.port()) << pki_.ca_a;
    // Redirects as such are followed; the refusal of one to http is tested with the unreachable
    // addresses.
    QTest::newRow("redirect to https")
        << server_.url("_redirect?to=" + server_.url("docs/ok.json")) << pki_.ca_a;
    // The second server is refused under the run's default bundle and accepted with CA B, so trust
    // follows the variable at the time of the call.
    QTest::newRow("the bundle decides whom to trust") << foreign_.url("docs/ok.json") << pki_.ca_b;
}

void TestUpdate::check_accepted() {
    QFETCH(QString, url);
    QFETCH(QString, bundle);
    // Lives until the end of the slot, so the bundle holds during the check and the default
    // returns afterwards, also when the test fails early.
    const EnvGuard env("KELVRA_CA_BUNDLE", bundle);
    try {
        QCOMPARE(kelvra::check(url, 10s, QStringLiteral("macos")).name, QStringLiteral("app-0.3.4.zip"));
    } catch (const UpdateError& error) {
        QFAIL(qPrintable(error.message()));
    }
}

void TestUpdate::check_unreachable_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("bundle"); // empty: no bundle, the system's trust store
    QTest::addColumn<int>("timeout_ms");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("prefix");

    const QString unreachable = QStringLiteral("Der Downloadbereich ist nicht erreichbar: ");
    // The same host, port and file as the accepted address, with only the scheme changed. The
    // expected text names the rule, not a failed connection.
    const QString http = QStringLiteral("http://localhost:%1/docs/ok.json").arg(server_.port());
    QTest::newRow("http") << http << pki_.ca_a << 10000 << "Nur https:// wird geladen, nicht '" + http + "'"
                          << false;
    QTest::newRow("empty address") << QString() << pki_.ca_a << 10000
                                   << QStringLiteral("Nur https:// wird geladen, nicht ''") << false;
    // The rule applies to the redirect's target as well, and the message names that target instead
    // of the address first asked for.
    QTest::newRow("redirect to http") << server_.url("_redirect?to=" + http) << pki_.ca_a << 10000
                                      << "Nur https:// wird geladen, nicht '" + http + "'" << false;
    QTest::newRow("not found") << server_.url("docs/none.json") << pki_.ca_a << 10000
                               << unreachable + "HTTP 404 File not found" << false;
    // Without an announced length the limit can only be noticed by counting what arrives.
    QTest::newRow("too long, without Content-Length")
        << server_.url("_nolength/docs/long.json") << pki_.ca_a << 10000
        << unreachable + "das Versionsdokument ist länger als 1048576 Bytes" << false;
    // The message shows the time-out in seconds: 300 ms become 0.3 s.
    QTest::newRow("silent server") << server_.url("_stall") << pki_.ca_a << 300
                                   << unreachable + "Zeitüberschreitung, 0.3 s lang keine Antwort" << false;
    // A byte every 0.05 s never lets a single wait run out; the whole has a deadline of three
    // time-outs.
    QTest::newRow("trickling server")
        << server_.url("_trickle/docs/ok.json") << pki_.ca_a << 300
        << unreachable + "Zeitüberschreitung, nach 0.9 s noch nicht vollständig" << false;
    // The wording after the prefix is left open, as it depends on the TLS library.
    QTest::newRow("certificate of another CA")
        << foreign_.url("docs/ok.json") << pki_.ca_a << 10000 << unreachable << true;
    // The server does listen on this address and its CA is trusted, so the missing name in the
    // certificate is what must stop the connection.
    QTest::newRow("host name not in the certificate")
        << QStringLiteral("https://127.0.0.1:%1/docs/ok.json").arg(server_.port()) << pki_.ca_a << 10000
        << unreachable << true;
    // With the variable removed the system's store applies, and a CA made minutes ago is not in
    // it.
    QTest::newRow("system store does not know the test CA")
        << server_.url("docs/ok.json") << QString() << 10000 << unreachable << true;
    // A readable file without a certificate must be reported by name, not quietly replaced by the
    // system's store. It is written here because the rows are built before the test runs.
    const QString empty = tmp_.filePath(QStringLiteral("empty.pem"));
    write_file(empty, "no certificates here\n");
    QTest::newRow("bundle without certificates")
        << server_.url("docs/ok.json") << empty << 10000
        << unreachable + "keine CA-Zertifikate in '" + empty + "'" << false;
}

void TestUpdate::check_unreachable() {
    QFETCH(QString, url);
    QFETCH(QString, bundle);
    QFETCH(int, timeout_ms);
    QFETCH(QString, message);
    QFETCH(bool, prefix);
    // QTest columns hold plain texts, so an empty one stands for removing the variable.
    const EnvGuard env("KELVRA_CA_BUNDLE", bundle.isEmpty() ? std::nullopt : std::optional<QString>(bundle));
    const QString text =
        error_of([&] { kelvra::check(url, std::chrono::milliseconds(timeout_ms), QStringLiteral("macos")); });
    if (prefix)
        QVERIFY2(text.startsWith(message) && text.size() > message.size(), qPrintable(text));
    else
        QCOMPARE(text, message);
}

void TestUpdate::update_url_from_the_environment() {
    // Compared before any guard is in place, in the environment the test process was started with.
    QCOMPARE(DEFAULT_URL, update_url_from_environment());
    {
        // With the variable removed the built-in address applies. Only its scheme and ending are
        // checked, so the host may change without touching this test.
        const EnvGuard env("KELVRA_UPDATE_URL", std::nullopt);
        const QString builtin = update_url_from_environment();
        QVERIFY(builtin.startsWith(QLatin1String("https://")));
        QVERIFY(builtin.endsWith(QLatin1String("/version.json")));
    }
    {
        // An override is taken as it is and gets no exemption from the https rule. The refusal
        // quotes the address, which proves that the override reached check.
        const EnvGuard env("KELVRA_UPDATE_URL", QStringLiteral("http://downloads.example.org/version.json"));
        QCOMPARE(
            error_of([] { kelvra::check(update_url_from_environment()); }),
            QStringLiteral("Nur https:// wird geladen, nicht 'http://downloads.example.org/version.json'"));
    }
    {
        // Set but empty still counts as set: the result is a refusal and not a return to the
        // built-in address.
        const EnvGuard env("KELVRA_UPDATE_URL", QString());
        QCOMPARE(error_of([] { kelvra::check(update_url_from_environment()); }),
                 QStringLiteral("Nur https:// wird geladen, nicht ''"));
    }
}

void TestUpdate::user_agent_names_the_version() {
    // The server answers with the client's User-Agent in the notes, which makes the header visible
    // here. The expected text contains the program's version and changes with it.
    QCOMPARE(kelvra::check(server_.url("_agent.json"), 10s, QStringLiteral("macos")).notes,
             QStringLiteral("kelvra/0.3.3"));
}

// ---- download -----------------------------------------------------------------------

void TestUpdate::safe_file_names_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");
    QTest::newRow("package") << "app-0.3.4.zip" << true;
    QTest::newRow("hidden") << ".app" << true;
    QTest::newRow("trailing dot") << "app." << true;
    // Windows reserves COM1 to COM9; COM10 is an ordinary name, so a check for the mere start
    // "COM" would be too strict.
    QTest::newRow("COM10") << "COM10.zip" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow(".") << "." << false;
    QTest::newRow("..") << ".." << false;
    // Names made of dots alone are refused whatever their number, while a dot at the end of a real
    // name, as in "app.", is accepted.
    QTest::newRow("...") << "..." << false;
    // Windows drops blanks at the end of a name, which would turn this one into "..".
    QTest::newRow(".. with blank") << ".. " << false;
    QTest::newRow("slash") << "../app.zip" << false;
    QTest::newRow("backslash") << "..\\app.zip" << false;
    QTest::newRow("drive") << "C:app.zip" << false;
    QTest::newRow("control character") << "app\n.zip" << false;
    // Windows takes a device name for the device even with an extension and in lower case.
    QTest::newRow("device") << "nul.zip" << false;
    QTest::newRow("numbered device") << "LPT1" << false;
}

void TestUpdate::safe_file_names() {
    QFETCH(QString, name);
    QTEST(is_safe_file_name(name), "safe");
}

void TestUpdate::download_lands_in_the_folder() {
    // Size and checksum are those of the real package, so this test follows the whole way from the
    // document through check to the verified file.
    const QString url =
        document(R"({"version": "0.3.4", "files": {"macos": {"file": "builds/app-0.3.4.zip",
                                   "size": )" +
                 QByteArray::number(package_.size()) + R"(, "sha256": ")" + sha_.toLatin1() + R"("}}})");
    const Release release = kelvra::check(url, 10s, QStringLiteral("macos"));
    // Neither the folder nor its parent exists yet; download has to create both.
    const QString folder = fresh_folder() + QStringLiteral("/nested");
    QList<QPair<qint64, qint64>> steps;
    const QString path = kelvra::download(release, folder, [&](qint64 read, qint64 total) {
        steps.append({read, total});
    });

    QCOMPARE(path, QDir(folder).absoluteFilePath(QStringLiteral("app-0.3.4.zip")));
    // Exactly one entry: a temporary file left beside the package would fail here.
    QCOMPARE(entries(folder), QStringList{QStringLiteral("app-0.3.4.zip")});
    QVERIFY(read_file(path) == package_);
    // Read by read, never more than one chunk at a time, against the document's size.
    QVERIFY(steps.size() >= 4);
    // Starts at zero, so the first report is measured too. The package is three chunks and 12345
    // bytes long, which takes at least four reads.
    qint64 before = 0;
    for (const auto& [read, total] : steps) {
        // Each report must grow, by one chunk at most; a repeated or skipped count fails.
        QVERIFY(read > before && read - before <= _CHUNK);
        QCOMPARE(total, qint64(package_.size()));
        before = read;
    }
    // The last report must reach the full size, so that a progress display ends at 100 %.
    QCOMPARE(before, qint64(package_.size()));
}

void TestUpdate::parent_components_stay_in_the_folder() {
    const QString url =
        document(R"({"version": "0.3.4", "files": {"macos": {"file": "../../../../../../evil/app.zip"}}})");
    const Release release = kelvra::check(url, 10s, QStringLiteral("macos"));
    // The download goes one level deeper, so a file that climbed out by a single ".." would appear
    // in `outer` and be noticed.
    const QString outer = fresh_folder();
    const QString folder = outer + QStringLiteral("/inner");
    const QString path = kelvra::download(release, folder);
    QCOMPARE(path, QDir(folder).absoluteFilePath(QStringLiteral("app.zip")));
    QCOMPARE(entries(outer), QStringList{QStringLiteral("inner")});
    QCOMPARE(entries(folder), QStringList{QStringLiteral("app.zip")});

    // A release record made by hand gets the same rule.
    for (const QString& name :
         {QStringLiteral(".."), QStringLiteral("../app.zip"), QStringLiteral("..\\app.zip")}) {
        // Skips check, which would have cut the name down to its last component, so download has
        // to test the name itself. The refusal quotes the name as given.
        Release bad = release;
        bad.name = name;
        QCOMPARE(error_of([&] { kelvra::download(bad, folder); }),
                 "Der Download ist gescheitert: unzulässiger Dateiname '" + name + "'");
    }
    // Looked at again, since the refused names must not have left anything in either folder.
    QCOMPARE(entries(outer), QStringList{QStringLiteral("inner")});
    QCOMPARE(entries(folder), QStringList{QStringLiteral("app.zip")});
}

void TestUpdate::download_refused_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("sha256");
    QTest::addColumn<int>("timeout_ms");
    QTest::addColumn<int>("cancel_after"); // -1: never; 0: before the first read; n: after n reads
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("prefix");

    const QString failed = QStringLiteral("Der Download ist gescheitert: ");
    const QString package = QStringLiteral("docs/builds/app-0.3.4.zip");
    const QString http = QStringLiteral("http://localhost:%1/%2").arg(server_.port()).arg(package);
    // Right in length but not the package's checksum, so the whole file is loaded before the
    // refusal.
    QTest::newRow("wrong checksum")
        << server_.url(package) << QString(64, QLatin1Char('0')) << 10000 << -1
        << "Die geladene Datei stimmt nicht mit der Prüfsumme überein und wurde verworfen." << false;
    QTest::newRow("http") << http << sha_ << 10000 << -1 << "Nur https:// wird geladen, nicht '" + http + "'"
                          << false;
    // The package really is offered at the end of the redirect, yet only https is followed.
    QTest::newRow("redirect to http") << server_.url("_redirect?to=" + http) << sha_ << 10000 << -1
                                      << "Nur https:// wird geladen, nicht '" + http + "'" << false;
    QTest::newRow("not found") << server_.url("docs/none.zip") << sha_ << 10000 << -1
                               << failed + "HTTP 404 File not found" << false;
    QTest::newRow("certificate of another CA")
        << foreign_.url(package) << sha_ << 10000 << -1 << failed << true;
    QTest::newRow("silent server") << server_.url("_stall") << sha_ << 300 << -1
                                   << failed + "Zeitüberschreitung, 0.3 s lang keine Antwort" << false;
    // Unlike the row before, the answer begins and then stops, so the time-out must also watch the
    // body and not just the wait for the first byte.
    QTest::newRow("server falls silent") << server_.url("_stallbody/" + package) << sha_ << 300 << -1
                                         << failed + "Zeitüberschreitung, 0.3 s lang keine Antwort" << false;
    // A download has no overall deadline as check has, because a large file may take long. Instead
    // it must bring at least 65536 bytes per time-out, which a trickle of single bytes does not.
    QTest::newRow("trickling server")
        << server_.url("_trickle/" + package) << sha_ << 300 << -1
        << failed + "Zeitüberschreitung, in 0.3 s weniger als 65536 Bytes erhalten" << false;
    // The time-out of 30 s keeps the rate rule out of the way, so the cancellation after three
    // small reads is what ends the transfer.
    QTest::newRow("cancel while the server trickles") << server_.url("_trickle/" + package) << sha_ << 30000
                                                      << 3 << QStringLiteral("Abgebrochen.") << false;
    QTest::newRow("cancel before the first read")
        << server_.url(package) << sha_ << 10000 << 0 << QStringLiteral("Abgebrochen.") << false;
    // The package takes at least four reads, so one read leaves the transfer unfinished and
    // cancelling still matters.
    QTest::newRow("cancel after a read")
        << server_.url(package) << sha_ << 10000 << 1 << QStringLiteral("Abgebrochen.") << false;
    // No further read comes, so the cancel callback has to be asked during the wait. Asked only
    // after reads, it would be too late and the time-out message would appear instead.
    QTest::newRow("cancel while the server is silent")
        << server_.url("_stallbody/" + package) << sha_ << 30000 << 1 << QStringLiteral("Abgebrochen.")
        << false;
}

void TestUpdate::download_refused() {
    QFETCH(QString, url);
    QFETCH(QString, sha256);
    QFETCH(int, timeout_ms);
    QFETCH(int, cancel_after);
    QFETCH(QString, message);
    QFETCH(bool, prefix);
    const QString folder = fresh_folder();
    // Links the two callbacks: progress raises it and the cancel callback compares it with
    // cancel_after. With -1 that callback always answers no, with 0 it answers yes from the start.
    int reads = 0;
    const QString text = error_of([&] {
        kelvra::download(
            package_release(url, sha256), folder, [&](qint64, qint64) { ++reads; },
            std::chrono::milliseconds(timeout_ms),
            [&] { return cancel_after >= 0 && reads >= cancel_after; });
    });
    if (prefix)
        QVERIFY2(text.startsWith(message) && text.size() > message.size(), qPrintable(text));
    else
        QCOMPARE(text, message);
    // Once cancelled, not one more read may be reported. Rows with -1 or 0 are left out, as they
    // set no count to reach.
    if (cancel_after > 0) QCOMPARE(reads, cancel_after);
    // No outcome may leave a file behind, partial or complete. The check holds whether or not the
    // folder was created.
    QCOMPARE(entries(folder), QStringList());
}

void TestUpdate::wrong_checksum_keeps_the_older_file() {
    const QString folder = fresh_folder();
    const QString older = QDir(folder).filePath(QStringLiteral("app-0.3.4.zip"));
    // Lies under the very name the download will want.
    write_file(older, "the older download");
    const QString text = error_of([&] {
        // The first 63 digits are right, so a comparison that stops short of the last one would
        // let the file pass.
        kelvra::download(package_release(server_.url("docs/builds/app-0.3.4.zip"), sha_.left(63) + "f"),
                         folder);
    });
    QCOMPARE(text, QStringLiteral(
                       "Die geladene Datei stimmt nicht mit der Prüfsumme überein und wurde verworfen."));
    QCOMPARE(entries(folder), QStringList{QStringLiteral("app-0.3.4.zip")});
    // The older content survives only if the new bytes are kept elsewhere until their checksum has
    // been verified.
    QCOMPARE(read_file(older), QByteArray("the older download"));
}

void TestUpdate::upper_case_checksum_replaces_the_older_file() {
    const QString folder = fresh_folder();
    const QString older = QDir(folder).filePath(QStringLiteral("app-0.3.4.zip"));
    write_file(older, "the older download");
    // sha_ is in lower case, so this passes only if the comparison ignores case.
    const QString path =
        kelvra::download(package_release(server_.url("docs/builds/app-0.3.4.zip"), sha_.toUpper()), folder);
    // Compared as QFileInfo, so it matters that both name the same file and not how the paths are
    // spelled.
    QCOMPARE(QFileInfo(path), QFileInfo(older));
    QCOMPARE(entries(folder), QStringList{QStringLiteral("app-0.3.4.zip")});
    QVERIFY(read_file(path) == package_);
}

void TestUpdate::progress_total_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("size");  // the document's size
    QTest::addColumn<qint64>("total"); // the total the progress reports
    QTest::addColumn<qint64>("bytes"); // what arrives
    const qint64 n = package_.size();
    const QString package = QStringLiteral("docs/builds/app-0.3.4.zip");
    QTest::newRow("size from the document") << package << n << n << n;
    // Size 0 means that the document named none; the total then comes from the Content-Length
    // header.
    QTest::newRow("size 0, Content-Length") << package << qint64(0) << n << n;
    // With neither source the total stays 0, and the file must still arrive in full.
    QTest::newRow("size 0, no Content-Length") << "_nolength/" + package << qint64(0) << qint64(0) << n;
    // The document's size takes precedence over Content-Length but is for display: with 5
    // announced, all n bytes are loaded without an error.
    QTest::newRow("a wrong size is only shown") << package << qint64(5) << qint64(5) << n;
    // An empty file is a valid download and not a broken connection.
    QTest::newRow("empty file") << QStringLiteral("empty.bin") << qint64(0) << qint64(0) << qint64(0);
}

void TestUpdate::progress_total() {
    QFETCH(QString, path);
    QFETCH(qint64, size);
    QFETCH(qint64, total);
    QFETCH(qint64, bytes);
    // No checksum is passed, so success here also shows that one is not required.
    Release release = package_release(server_.url(path));
    release.size = size;
    QList<qint64> totals;
    // Stays 0 when progress is never called, which is right for the empty file. In the other rows
    // it must reach the full size, so the loop over the totals cannot pass there for lack of
    // reports.
    qint64 last = 0;
    const QString file = kelvra::download(release, fresh_folder(), [&](qint64 read, qint64 t) {
        totals.append(t);
        last = read;
    });
    QCOMPARE(QFileInfo(file).size(), bytes);
    QCOMPARE(last, bytes);
    for (const qint64 t : totals)
        QCOMPARE(t, total);
}

// ---- file browser -------------------------------------------------------------------

void TestUpdate::reveal_commands_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    const QString path = QStringLiteral("/home/anna/Downloads/app-0.3.4.zip");
    // With -R, open shows the file selected in the Finder instead of opening it.
    QTest::newRow("macos") << "macos"
                           << "open" << QStringList{"-R", path};
    // toNativeSeparators turns slashes into backslashes on Windows and changes nothing elsewhere,
    // so the row holds on whichever system runs the test.
    QTest::newRow("windows") << "windows"
                             << "explorer"
                             << QStringList{"/select,", QDir::toNativeSeparators(QStringLiteral(
                                                            "C:/Users/anna/Downloads/app-0.3.4.zip"))};
    // xdg-open cannot select a file, so it gets the folder; given the path itself it would open
    // the package.
    QTest::newRow("other") << ""
                           << "xdg-open" << QStringList{"/home/anna/Downloads"};
}

void TestUpdate::reveal_commands() {
    QFETCH(QString, platform);
    QFETCH(QStringList, arguments);
    // Must be the same paths as in the rows, which contain the expected arguments but not the
    // input.
    const QString path = platform == QLatin1String("windows")
                             ? QStringLiteral("C:/Users/anna/Downloads/app-0.3.4.zip")
                             : QStringLiteral("/home/anna/Downloads/app-0.3.4.zip");
    // The command is only built and compared, not run, so the commands of every platform can be
    // tested on one machine.
    const BrowserCommand command =
        reveal_command(path, platform.isEmpty() ? std::nullopt : std::optional<QString>(platform));
    QTEST(command.program, "program");
    QCOMPARE(command.arguments, arguments);
}

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestUpdate)
#include "test_update.moc"
