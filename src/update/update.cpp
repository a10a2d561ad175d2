/*
 * Works out what a server offers for this platform: check() fetches a JSON version document with
 * read_document(), and read_release() turns the body into a Release after vetting the file name
 * and resolving its address. Transport and parsing errors are raised as exceptions such as
 * FetchError and are wrapped into one UpdateError sentence before they leave these two functions.
 * Version strings are compared by is_newer() as lists of digit strings, without converting them to
 * integers. The rest builds the file browser's command line and locates the CA bundle; apart from
 * two constants set at start-up, no state is shared.
 */
#include "update/update.h"

#include "link/build_config.h"
#include "update/fetch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QProcess>
#include <QUrl>

#include <array>
#include <cmath>
#include <limits>

namespace kelvra {

const QString CURRENT_VERSION = QStringLiteral(KELVRA_VERSION);
// Set during static initialisation, so changing the variable later does not alter it. Static
// initialisers in other source files must not use it, since the order between files is
// unspecified.
const QString DEFAULT_URL = update_url_from_environment();

QString update_url_from_environment() {
    if (qEnvironmentVariableIsSet("KELVRA_UPDATE_URL")) return qEnvironmentVariable("KELVRA_UPDATE_URL");
    return QStringLiteral(KELVRA_BUILTIN_UPDATE_URL);
}

std::optional<QString> platform_key() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#else
    // Given none, read_release() refuses with its own sentence, but only after the document has
    // been parsed.
    return std::nullopt;
#endif
}

// ---- versions -----------------------------------------------------------------------

namespace {

// Each piece's leading ASCII digits without leading zeros ("0" when there are none).
QStringList version_digits(const QString& text) {
    // Empty pieces are kept, so positions stay aligned: " 1.02.3-beta" gives "1", "2", "3", while
    // "1..2" gives "1", "0", "2" and an empty text gives a single "0".
    QStringList out;
    for (const QString& piece : text.trimmed().split(QLatin1Char('.'))) {
        qsizetype end = 0;
        while (end < piece.size() && piece.at(end) >= QLatin1Char('0') && piece.at(end) <= QLatin1Char('9'))
            ++end;
        qsizetype start = 0;
        while (start < end && piece.at(start) == QLatin1Char('0'))
            ++start;
        out << (start == end ? QStringLiteral("0") : piece.mid(start, end - start));
    }
    return out;
}

// Compares two digit strings without leading zeros as numbers.
int compare_digits(const QString& a, const QString& b) {
    // Without leading zeros the longer number is the larger one, so "10" beats "9"; at equal
    // length, character order is numeric order.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

std::vector<std::uint64_t> parse_version(const QString& text) {
    std::vector<std::uint64_t> out;
    for (const QString& digits : version_digits(text)) {
        std::uint64_t value = 0;
        for (const QChar c : digits) {
            const std::uint64_t d = std::uint64_t(c.unicode() - '0');
            // Tests value * 10 + d against the limit without computing it, as the product could
            // wrap around. With value 1844674407370955161, a 5 still fits exactly and a 6
            // saturates.
            if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                value = std::numeric_limits<std::uint64_t>::max();
                break;
            }
            value = value * 10 + d;
        }
        out.push_back(value);
    }
    return out;
}

bool is_newer(const QString& offered, const QString& local) {
    const QStringList a = version_digits(offered);
    const QStringList b = version_digits(local);
    const qsizetype n = std::max(a.size(), b.size());
    const QString zero = QStringLiteral("0");
    // The first differing piece decides: "1.10" is newer than "1.9", while "1.2" and "1.2.0" run
    // through to the end as equal.
    for (qsizetype i = 0; i < n; ++i) {
        const int c = compare_digits(i < a.size() ? a.at(i) : zero, i < b.size() ? b.at(i) : zero);
        if (c != 0) return c > 0;
    }
    return false;
}

// ---- the version document -----------------------------------------------------------

namespace {

// Any JSON value as text, the way the document's author wrote it.
QString value_text(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Whole numbers below 2^53 are exact in a double, so the cast loses nothing and 2 reads
        // "2". The range test also keeps huge values away from the cast, which would be undefined
        // for them.
        if (std::abs(d) < 9007199254740992.0 && d == std::floor(d)) return QString::number(qint64(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QString();
}

bool is_present(const QJsonValue& value) {
    return !value.isUndefined() && !value.isNull();
}

// A size in bytes: a positive whole number; anything else counts as unknown (0).
qint64 size_value(const QJsonValue& value) {
    if (!value.isDouble()) return 0;
    const double d = value.toDouble();
    // 1e3 gives 1000, while 0, -5 and 0.5 give 0. The upper bound keeps the cast below in range.
    if (!(d >= 1.0 && d <= 9007199254740992.0) || d != std::floor(d)) return 0;
    return qint64(d);
}

// The body of the version document, at most MAX_DOCUMENT_SIZE bytes.
QByteArray read_document(const QString& url, std::chrono::milliseconds timeout, const CancelQuery& cancel,
                         std::chrono::milliseconds deadline) {
    FetchLimits limits;
    limits.deadline = deadline;
    const auto get = _open(url, timeout, cancel, limits);
    const QString too_long =
        QStringLiteral("das Versionsdokument ist länger als %1 Bytes").arg(MAX_DOCUMENT_SIZE);
    // Refuses an announced oversize before reading any body. A missing length is -1 and passes,
    // which leaves the limit to the check inside the loop.
    if (get->content_length() > MAX_DOCUMENT_SIZE) throw FetchError(too_long);
    QByteArray body;
    for (;;) {
        const QByteArray part = get->read(_CHUNK);
        if (part.isEmpty()) break;
        body += part;
        // Checked after each piece, so the buffer holds at most 1048576 + 65536 bytes before the
        // transfer is given up.
        if (body.size() > MAX_DOCUMENT_SIZE) throw FetchError(too_long);
    }
    return body;
}

// The document's top-level object (FetchError when it is not JSON or not an object).
QJsonObject parse_document(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // Must precede the object test: a failed parse yields a null document, which would be reported
    // as "not an object" without the byte position.
    if (error.error != QJsonParseError::NoError)
        throw FetchError(QStringLiteral("ungültiges JSON bei Byte %1: %2")
                             .arg(QString::number(error.offset), error.errorString()));
    if (!doc.isObject()) throw FetchError(QStringLiteral("das Versionsdokument ist kein JSON-Objekt"));
    return doc.object();
}

// The last path component of a "file" entry, after its last "/" or "\".
QString last_component(const QString& file) {
    // lastIndexOf() gives -1 when nothing is found, so a plain name is returned whole. A trailing
    // separator leaves an empty name, which is_safe_file_name() refuses.
    const qsizetype cut = std::max(file.lastIndexOf(QLatin1Char('/')), file.lastIndexOf(QLatin1Char('\\')));
    return file.mid(cut + 1);
}

} // namespace

bool is_safe_file_name(const QString& name) {
    if (name.isEmpty()) return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')) return false;
    }
    // Windows drops trailing dots and blanks, which would turn ".. " into "..".
    QString core = name;
    while (!core.isEmpty() && (core.endsWith(QLatin1Char('.')) || core.endsWith(QLatin1Char(' '))))
        core.chop(1);
    if (core.isEmpty()) return false;
    // Device names that Windows opens instead of a file, with any extension.
    static const std::array<const char*, 4> DEVICES{"CON", "PRN", "AUX", "NUL"};
    // Only the part before the first dot counts, so "nul.tar.gz" and "Aux .txt" are both refused.
    const QString stem = core.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    for (const char* device : DEVICES)
        if (stem == QLatin1String(device)) return false;
    // Refuses "com1.log" and "LPT9"; "COM10" passes because its stem has five characters.
    if (stem.size() == 4 &&
        (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))) &&
        stem.at(3) >= QLatin1Char('1') && stem.at(3) <= QLatin1Char('9'))
        return false;
    return true;
}

Release check(const QString& url, std::chrono::milliseconds timeout, const std::optional<QString>& platform,
              const CancelQuery& cancel, std::optional<std::chrono::milliseconds> deadline) {
    QByteArray body;
    try {
        // The default scales with the time-out: 2 s per wait allows 6 s in all. An explicit zero
        // is passed on and means no deadline.
        body = read_document(url, timeout, cancel, deadline.value_or(timeout * CHECK_DEADLINE_FACTOR));
    } catch (const UpdateError&) {
        // UpdateError is itself a std::exception, so this handler must come first. Otherwise a
        // cancellation or the https refusal would be wrapped in the "nicht erreichbar" sentence.
        throw;
    } catch (const std::exception& error) {
        throw UpdateError(
            QStringLiteral("Der Downloadbereich ist nicht erreichbar: %1").arg(error_text(error)));
    }
    return read_release(body, url, platform);
}

Release read_release(const QByteArray& body, const QString& url, const std::optional<QString>& platform) {
    QJsonObject doc;
    try {
        doc = parse_document(body);
    } catch (const std::exception& error) {
        throw UpdateError(
            QStringLiteral("Der Downloadbereich ist nicht erreichbar: %1").arg(error_text(error)));
    }
    if (!platform) throw UpdateError(QStringLiteral("Für dieses Betriebssystem gibt es keine fertige App."));

    const UpdateError nothing_for_us(
        QStringLiteral("Der Server hält keine Fassung für %1 bereit.").arg(*platform));
    // A missing or mistyped "files" becomes an empty object here, so it ends in the same refusal
    // as a missing platform entry.
    const QJsonObject files = doc.value(QLatin1String("files")).toObject();
    const QJsonValue entry_value = files.value(*platform);
    if (!entry_value.isObject()) throw nothing_for_us;
    const QJsonObject entry = entry_value.toObject();
    const QJsonValue file_value = entry.value(QLatin1String("file"));
    const QString file = file_value.isString() ? file_value.toString() : QString();
    if (entry.isEmpty() || file.isEmpty()) throw nothing_for_us;
    const QString name = last_component(file);
    if (!is_safe_file_name(name)) throw nothing_for_us;
    const QUrl relative(file);
    // Resolved from the whole entry, not just its last component: for a document at
    // /app/version.json, "v2/kelvra.zip" leads to /app/v2/kelvra.zip and is saved as "kelvra.zip".
    const QUrl resolved = QUrl(url).resolved(relative);
    if (!relative.isValid() || !resolved.isValid()) throw nothing_for_us;

    Release release;
    const QJsonValue version = doc.value(QLatin1String("version"));
    // value_text() would return empty text for a missing or null version, hence the separate test.
    // is_newer() reads "?" as 0, so such a release never counts as newer.
    release.version = is_present(version) ? value_text(version) : QStringLiteral("?");
    release.released = value_text(doc.value(QLatin1String("released")));
    release.notes = value_text(doc.value(QLatin1String("notes")));
    release.name = name;
    release.url = resolved.toString(QUrl::FullyEncoded);
    release.size = size_value(entry.value(QLatin1String("size")));
    release.sha256 = value_text(entry.value(QLatin1String("sha256")));
    return release;
}

// ---- the file browser ---------------------------------------------------------------

BrowserCommand reveal_command(const QString& path, const std::optional<QString>& platform) {
    if (platform == QLatin1String("macos")) return {QStringLiteral("open"), {QStringLiteral("-R"), path}};
    // The switch and the path are separate arguments because QProcess quotes an argument
    // containing blanks; joined, the quotes would enclose "/select," as well.
    if (platform == QLatin1String("windows"))
        return {QStringLiteral("explorer"), {QStringLiteral("/select,"), QDir::toNativeSeparators(path)}};
    return {QStringLiteral("xdg-open"), {QFileInfo(path).absolutePath()}};
}

void reveal(const QString& path) {
    const BrowserCommand command = reveal_command(path);
    QProcess::startDetached(command.program, command.arguments);
}

// ---- trusted certificates -----------------------------------------------------------

QString ca_bundle_path() {
    const QString configured = qEnvironmentVariable("KELVRA_CA_BUNDLE");
    // Returned without checking that the file exists, so a mistyped path does not silently fall
    // back to the shipped bundle.
    if (!configured.isEmpty()) return configured;
    // applicationDirPath() needs the application object. Without one it returns empty text, and
    // QDir would then search the current working directory.
    if (!QCoreApplication::instance()) return QString();
    const QDir dir(QCoreApplication::applicationDirPath());
    for (const char* relative : {"cacert.pem", "../Resources/cacert.pem", "../share/kelvra/cacert.pem"}) {
        const QFileInfo candidate(dir.filePath(QLatin1String(relative)));
        if (candidate.isFile()) return candidate.absoluteFilePath();
    }
    return QString();
}

} // namespace kelvra
