/*
 * Runs the update check and the download in threads of their own and turns each outcome into one
 * signal. Both run() bodies call the function handed in, report its result, and map whatever it
 * throws to a message text. The check is stopped through the thread's interruption flag, the
 * download through cancel().
 */
#include "update/workers.h"

namespace kelvra {

namespace {

// An exception must never leave a thread's run(): that would end the program.
QString unexpected_failure() {
    return QStringLiteral("Unerwarteter Fehler beim Update.");
}

} // namespace

_CheckThread::_CheckThread(CheckFn check, QObject* parent) : QThread(parent), check_(std::move(check)) {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void _CheckThread::run() {
    try {
        const Release release = check_([this] { return isInterruptionRequested(); });
        emit found(release);
    } catch (const UpdateError& error) {
        emit failed(error.message());
    } catch (const std::exception& error) {
        emit failed(QString::fromUtf8(error.what()));
    } catch (...) {
        emit failed(unexpected_failure());
    }
}

_DownloadThread::_DownloadThread(Release release, DownloadFn download, QObject* parent)
    : QThread(parent), release_(std::move(release)), download_(std::move(download)) {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void _DownloadThread::run() {
    try {
        const QString path = download_(
            release_, [this](qint64 read, qint64 total) { emit progress(read, total); },
            [this] { return cancel_.load(); });
        // A cancel() that comes after the last query still ends in done, since only the failure
        // paths look at the flag.
        emit done(path);
    } catch (const UpdateError& error) {
        if (!cancel_.load()) emit failed(error.message());
    } catch (const std::exception& error) {
        if (!cancel_.load()) emit failed(QString::fromUtf8(error.what()));
    } catch (...) {
        if (!cancel_.load()) emit failed(unexpected_failure());
    }
}

} // namespace kelvra
