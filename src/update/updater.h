#pragma once
// What the header's "Update" button drives: the update check in a worker thread, the
// question whether to fetch a newer version, the download in a second worker thread
// behind a progress window, the finished file shown in the file browser.
//
// The main window creates one Updater on the first click (parent: the window; `post`
// puts a text into the event log as an info event) and calls start() on every click.

#include "update/update.h"
#include "update/workers.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QProgressDialog;
class QWidget;

namespace kelvra {

// What the updater runs: the check and the download (each in its worker thread) and the
// file browser (in the GUI thread). The default is the real mechanism; tests hand in
// their own server address, folder or a recorder instead of the file browser.
struct UpdateBackend {
    CheckFn check;
    DownloadFn download;
    std::function<void(const QString& path)> reveal;
};
UpdateBackend default_update_backend();

class Updater : public QObject {
    Q_OBJECT
public:
    using PostFn = std::function<void(const QString& text)>;

    Updater(QWidget* window, PostFn post, UpdateBackend backend = default_update_backend());
    // Stops a running check or download (a partial file is removed) and waits briefly for
    // the threads, so that the program can end while the server is slow or silent.
    ~Updater() override;

    // Starts a check, unless a check or a download is running.
    void start();
    // True while a check or a download is running.
    bool busy() const { return _busy; }
    QWidget* window() const { return _window; }

    // The "Update verfügbar" question for `release`, with `running` as the running version.
    static QString question_text(const Release& release, const QString& running = CURRENT_VERSION);

private:
    void _on_found(const Release& release);
    void _on_failed(const QString& message);
    void _start_download(const Release& release);
    void _on_progress(qint64 read, qint64 total);
    void _on_done(const QString& path);
    void _on_download_failed(const QString& message);
    void _on_download_cancelled();
    void _finish();
    void _set_maximum(qint64 bytes);
    void _stop_workers();
    void _show_box(int icon, const QString& title, const QString& text);

    QWidget* _window;
    PostFn _post;
    UpdateBackend _backend;
    QPointer<_CheckThread> _check;
    QPointer<_DownloadThread> _download;
    QPointer<QProgressDialog> _dialog;
    bool _busy = false;
    qint64 _maximum = 1; // the progress window's maximum in bytes
    qint64 _scale = 1;   // bytes per step of the bar, which counts in int
};

} // namespace kelvra
