#pragma once
// The update mechanism: asks the download area whether a newer version of the program
// exists, downloads the package for this operating system, verifies its SHA-256 and shows
// the file in the file browser. It never installs, unpacks or starts anything.
//
// Everything here blocks the calling thread and is meant for a worker thread; nothing
// holds state between calls. All network access is HTTPS with certificate and host-name
// verification. The trusted certificates are, in this order: the PEM bundle named by
// KELVRA_CA_BUNDLE; a "cacert.pem" shipped beside the program (see ca_bundle_path());
// the system's trust store.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kelvra {

// A failure of the update check or download. The text is one German sentence meant for
// the operator.
class UpdateError : public std::runtime_error {
public:
    explicit UpdateError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// What the server offers for this computer.
struct Release {
    QString version;  // the document's "version" as text ("?" when missing)
    QString released; // release date as it is to be shown, may be empty
    QString notes;    // release notes, may be empty
    QString name;     // local file name: last path component of the entry's "file"
    QString url;      // the entry's "file" resolved against the document's URL
    qint64 size = 0;  // package size in bytes, 0 when unknown
    QString sha256;   // expected SHA-256 as hex text in either case, empty when not given
};

// Called after every read with (bytes read so far, total bytes or 0 when unknown).
using ProgressFn = std::function<void(qint64 read, qint64 total)>;
// Asked before every read (and while waiting for the server); true stops the operation.
using CancelQuery = std::function<bool()>;

// The running program's version; compared with the offered one and sent as User-Agent.
extern const QString CURRENT_VERSION;
// Where the version document is fetched: KELVRA_UPDATE_URL when it is set (even empty),
// otherwise the address built into the program. Read once at start-up.
extern const QString DEFAULT_URL;

inline constexpr qint64 _CHUNK = 65536; // bytes per read while downloading
inline constexpr std::chrono::milliseconds CHECK_TIMEOUT{10000};
inline constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT{30000};
// The whole version document must be in within this many check time-outs: a server that
// sends a byte now and then would otherwise hold the check for ever.
inline constexpr int CHECK_DEADLINE_FACTOR = 3;
// The version document is small; a longer reply is refused so that a broken or hostile
// server cannot fill the memory.
inline constexpr qint64 MAX_DOCUMENT_SIZE = 1024 * 1024;

// The current value of KELVRA_UPDATE_URL, or the built-in address when it is not set.
QString update_url_from_environment();

// "macos", "windows", or none on any other system.
std::optional<QString> platform_key();

// Dot-separated numbers: each piece's leading ASCII digits, 0 when it has none. Pieces
// too large for 64 bits read as the largest 64-bit value.
std::vector<std::uint64_t> parse_version(const QString& text);
// Whether `offered` is higher than `local`, shorter versions padded with zeros. Exact for
// numbers of any length.
bool is_newer(const QString& offered, const QString& local = CURRENT_VERSION);

// Fetches the version document and returns the release for `platform` (by default this
// computer's key). `cancel` lets a closing program stop a running check ("Abgebrochen.").
// `timeout` bounds every wait for the server; `deadline` the whole fetch (by default
// CHECK_DEADLINE_FACTOR times `timeout`, 30 s for the program's check).
Release check(const QString& url = DEFAULT_URL, std::chrono::milliseconds timeout = CHECK_TIMEOUT,
              const std::optional<QString>& platform = platform_key(), const CancelQuery& cancel = {},
              std::optional<std::chrono::milliseconds> deadline = std::nullopt);

// The release for `platform` in a version document fetched from `url` (its body as it
// arrived): what check() does once the document is in. Throws UpdateError as check() does.
Release read_release(const QByteArray& body, const QString& url, const std::optional<QString>& platform);

// The default target folder: "Downloads" in the user's home folder.
QString default_download_folder();
// Whether a file name from the version document can be used as-is inside the target
// folder: no separators, not ".", "..", or a name that some system reads as one of them
// (trailing dots and blanks), no drive or stream colon, no control characters.
bool is_safe_file_name(const QString& name);

// Downloads the release into `folder` (empty: default_download_folder()) and returns the
// full path of the finished file. The package is written to "<name>.part" while it
// streams in, hashed on the way, and moved onto "<name>" only when it is complete and its
// checksum (when given) matches; an older file of that name stays until then.
QString download(const Release& release, const QString& folder = QString(), const ProgressFn& progress = {},
                 std::chrono::milliseconds timeout = DOWNLOAD_TIMEOUT, const CancelQuery& cancel = {});

// The command that shows `path` in the file browser of the system named by `platform`
// ("macos", "windows", anything else: the folder opened with xdg-open).
struct BrowserCommand {
    QString program;
    QStringList arguments;
};
BrowserCommand reveal_command(const QString& path, const std::optional<QString>& platform = platform_key());
// Starts the file browser on `path` without waiting; a failure to start it is ignored.
void reveal(const QString& path);

// The CA bundle used for verification: KELVRA_CA_BUNDLE when set and not empty, else a
// "cacert.pem" beside the program (also "../Resources" in a macOS bundle and
// "../share/kelvra" in an installed tree), else empty for the system's trust store.
QString ca_bundle_path();

} // namespace kelvra
