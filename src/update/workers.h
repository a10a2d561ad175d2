#pragma once
// The two worker threads of the updater: the update check and the package download run
// outside the GUI thread, so a slow or silent server never freezes the live view. They
// touch no widget and no field of the updater; they report by signals, which reach the
// updater queued in the GUI thread. Each thread deletes itself when it has finished.

#include "update/update.h"

#include <QMetaType>
#include <QThread>

#include <atomic>
#include <functional>

Q_DECLARE_METATYPE(kelvra::Release)

namespace kelvra {

// The check as the updater runs it; the cancel query lets a closing program stop it.
using CheckFn = std::function<Release(const CancelQuery& cancel)>;
// The download as the updater runs it, into the default folder.
using DownloadFn =
    std::function<QString(const Release& release, const ProgressFn& progress, const CancelQuery& cancel)>;

class _CheckThread : public QThread {
    Q_OBJECT
public:
    _CheckThread(CheckFn check, QObject* parent);

signals:
    void found(const kelvra::Release& release);
    void failed(const QString& message);

protected:
    void run() override;

private:
    CheckFn check_;
};

class _DownloadThread : public QThread {
    Q_OBJECT
public:
    _DownloadThread(Release release, DownloadFn download, QObject* parent);
    // Whether cancel() was called.
    bool cancelled() const { return cancel_.load(); }

public slots:
    // From the GUI thread: the download stops before its next read and removes its
    // partial file; a cancelled download reports no failure.
    void cancel() { cancel_.store(true); }

signals:
    void progress(qint64 read, qint64 total);
    void done(const QString& path);
    void failed(const QString& message);

protected:
    void run() override;

private:
    Release release_;
    DownloadFn download_;
    std::atomic<bool> cancel_{false};
};

} // namespace kelvra
