// The version document as the update server sends it, read for every platform key.
//
// Rules: read_release gives a release or an UpdateError; a release names a file that can
// be written inside the download folder, and its version compares without fault.

#include "bodies/bodies.h"

#include "update/update.h"

#include <QByteArray>

#include <array>
#include <optional>

namespace kelvra::fuzz {

namespace {
constexpr const char* BODY = "version_document";
const QString URL = QStringLiteral("https://downloads.example.test/kelvra/version.json");
} // namespace

void version_document(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::array<std::optional<QString>, 4> platforms{QStringLiteral("macos"), QStringLiteral("windows"),
                                                          std::nullopt, QStringLiteral("linux")};
    for (const auto& platform : platforms) {
        try {
            const Release release = read_release(body, URL, platform);
            if (!platform) violated(BODY, "a release for a system without packages");
            if (!is_safe_file_name(release.name))
                violated(BODY, "a release whose file name leaves the folder");
            if (release.url.isEmpty()) violated(BODY, "a release without an address");
            if (release.size < 0) violated(BODY, "a release with a negative size");
            (void)is_newer(release.version);
            (void)is_newer(CURRENT_VERSION, release.version);
        } catch (const UpdateError& error) {
            if (error.message().isEmpty()) violated(BODY, "an update error without a text");
        }
    }
    // The version rule on the raw text as well: pieces of any length and any characters.
    const QString text = QString::fromUtf8(body.left(4096));
    (void)parse_version(text);
    if (is_newer(text, text)) violated(BODY, "a version newer than itself");
}

} // namespace kelvra::fuzz
