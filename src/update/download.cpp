#include "update/fetch.h"
#include "update/update.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace kelvra {

QString default_download_folder() {
    return QDir(QDir::homePath()).filePath(QStringLiteral("Downloads"));
}

namespace {

UpdateError download_failed(const QString& why) {
    return UpdateError(QStringLiteral("Der Download ist gescheitert: %1").arg(why));
}

// The partial file of one download: removed again unless it was moved onto the final name.
class PartialFile {
public:
    explicit PartialFile(const QString& path) : file_(path) {}
    ~PartialFile() { discard(); }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    void create() {
        // A stale partial file of an earlier, interrupted run is ours to replace. Creating
        // it anew (never opening an existing one) also refuses to write through a link.
        QFile::remove(file_.fileName());
        if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw FetchError(QStringLiteral("%1: %2").arg(file_.fileName(), file_.errorString()));
        created_ = true;
    }
    void write(const QByteArray& bytes) {
        if (file_.write(bytes) != bytes.size())
            throw FetchError(QStringLiteral("%1: %2").arg(file_.fileName(), file_.errorString()));
    }
    void close() {
        const bool flushed = file_.flush();
        file_.close();
        if (!flushed || file_.error() != QFileDevice::NoError)
            throw FetchError(QStringLiteral("%1: %2").arg(file_.fileName(), file_.errorString()));
    }
    // Moves the finished file onto `target` in one step: an older file of that name stays
    // whole until the new one takes its place.
    void replace(const QString& target) {
        std::error_code error;
        std::filesystem::rename(QFileInfo(file_.fileName()).filesystemFilePath(),
                                QFileInfo(target).filesystemFilePath(), error);
        if (error)
            throw FetchError(QStringLiteral("%1: %2").arg(target, QString::fromStdString(error.message())));
        created_ = false;
    }
    void discard() {
        if (file_.isOpen()) file_.close();
        if (created_) QFile::remove(file_.fileName());
        created_ = false;
    }

private:
    QFile file_;
    bool created_ = false;
};

} // namespace

QString download(const Release& release, const QString& folder, const ProgressFn& progress,
                 std::chrono::milliseconds timeout, const CancelQuery& cancel) {
    // The name comes from the server: it must not lead anywhere but into the folder.
    if (!is_safe_file_name(release.name))
        throw download_failed(QStringLiteral("unzulässiger Dateiname '%1'").arg(release.name));
    const QDir dir(folder.isEmpty() ? default_download_folder() : folder);
    const QString final_path = dir.absoluteFilePath(release.name);
    PartialFile partial(final_path + QStringLiteral(".part"));
    QCryptographicHash digest(QCryptographicHash::Sha256);

    try {
        if (!dir.mkpath(QStringLiteral(".")))
            throw FetchError(
                QStringLiteral("der Ordner %1 lässt sich nicht anlegen").arg(dir.absolutePath()));
        // A package may be large and the line slow, so no deadline for the whole; but every
        // time-out must bring at least one read's worth, or the server is only pretending.
        FetchLimits limits;
        limits.min_progress = _CHUNK;
        const auto get = _open(release.url, timeout, cancel, limits);
        partial.create();
        const qint64 length = get->content_length();
        const qint64 total = release.size != 0 ? release.size : std::max<qint64>(length, 0);
        qint64 done = 0;
        for (;;) {
            if (cancel && cancel()) throw UpdateError(QStringLiteral("Abgebrochen."));
            const QByteArray bytes = get->read(_CHUNK);
            if (bytes.isEmpty()) break;
            partial.write(bytes);
            digest.addData(bytes);
            done += bytes.size();
            if (progress) progress(done, total);
        }
        partial.close();
    } catch (const UpdateError&) {
        partial.discard();
        throw;
    } catch (const std::exception& error) {
        partial.discard();
        throw download_failed(error_text(error));
    }

    if (!release.sha256.isEmpty() &&
        QString::fromLatin1(digest.result().toHex()) != release.sha256.toLower()) {
        partial.discard();
        throw UpdateError(
            QStringLiteral("Die geladene Datei stimmt nicht mit der Prüfsumme überein und wurde verworfen."));
    }
    try {
        partial.replace(final_path);
    } catch (const std::exception& error) {
        partial.discard();
        throw download_failed(error_text(error));
    }
    return final_path;
}

} // namespace kelvra
