#include "update/updater.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QWidget>

#include <limits>

namespace kelvra {

namespace {

// How long a closing program waits for a worker after telling it to stop. The workers
// look at their stop flag every 50 ms, so this is only reached when the system hangs.
constexpr unsigned long STOP_WAIT_MS = 3000;

} // namespace

UpdateBackend default_update_backend() {
    UpdateBackend backend;
    backend.check = [](const CancelQuery& cancel) {
        return check(DEFAULT_URL, CHECK_TIMEOUT, platform_key(), cancel);
    };
    backend.download = [](const Release& release, const ProgressFn& progress, const CancelQuery& cancel) {
        return download(release, default_download_folder(), progress, DOWNLOAD_TIMEOUT, cancel);
    };
    backend.reveal = [](const QString& path) { reveal(path); };
    return backend;
}

Updater::Updater(QWidget* window, PostFn post, UpdateBackend backend)
    : QObject(window), _window(window), _post(std::move(post)), _backend(std::move(backend)) {
    qRegisterMetaType<kelvra::Release>();
    // A window that is never destroyed still must not leave threads running at exit.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &Updater::_stop_workers);
}

Updater::~Updater() {
    _stop_workers();
}

QString Updater::question_text(const Release& release, const QString& running) {
    QString text = QStringLiteral("Fassung %1 vom %2 steht bereit.\nAuf diesem Rechner läuft %3.")
                       .arg(release.version,
                            release.released.isEmpty() ? QStringLiteral("?") : release.released, running);
    if (!release.notes.isEmpty()) text += QStringLiteral("\n\n") + release.notes;
    if (release.size > 0)
        text += QString::asprintf("\n\nDownload: %.1f MB", double(release.size) / 1000000.0);
    text +=
        QStringLiteral("\n\nDie Datei landet im Ordner „Downloads“ und wird dort gezeigt. Die laufende App "
                       "bleibt, wie sie ist — die neue Fassung legst du selbst an ihren Platz.");
    return text;
}

void Updater::start() {
    if (_busy) return;
    _busy = true;
    auto* thread = new _CheckThread(_backend.check, this);
    connect(thread, &_CheckThread::found, this, &Updater::_on_found, Qt::QueuedConnection);
    connect(thread, &_CheckThread::failed, this, &Updater::_on_failed, Qt::QueuedConnection);
    // A thread that ended without a word (only when it was told to stop) frees the updater.
    connect(thread, &QThread::finished, this, [this, thread] {
        if (_check != thread) return;
        _check = nullptr;
        _busy = false;
    });
    _check = thread;
    thread->start();
}

void Updater::_show_box(int icon, const QString& title, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Icon(icon), title, text, QMessageBox::Ok, _window);
    // The texts quote the server (its notes, names, error replies): shown as they are, never
    // as markup chosen by whoever controls the server.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void Updater::_on_found(const Release& release) {
    _check = nullptr;
    _busy = false;
    if (!is_newer(release.version)) {
        _show_box(QMessageBox::Information, QStringLiteral("Kein Update"),
                  QStringLiteral("Diese Fassung (%1) ist die neueste.").arg(CURRENT_VERSION));
        return;
    }
    auto* box = new QMessageBox(_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(QStringLiteral("Update verfügbar"));
    box->setTextFormat(Qt::PlainText);
    box->setText(question_text(release));
    QPushButton* load = box->addButton(QStringLiteral("Laden"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    box->setDefaultButton(load);
    // Not exec(): no nested event loop, so a window closing meanwhile cannot pull the
    // updater away under a running handler.
    connect(box, &QDialog::finished, this, [this, box, load, release] {
        if (box->clickedButton() == load) _start_download(release);
    });
    box->open();
}

void Updater::_on_failed(const QString& message) {
    _check = nullptr;
    _busy = false;
    _show_box(QMessageBox::Warning, QStringLiteral("Update"), message);
}

void Updater::_start_download(const Release& release) {
    if (_busy) return;
    _busy = true;

    auto* dialog = new QProgressDialog(QStringLiteral("Lade %1 …").arg(release.name),
                                       QStringLiteral("Abbrechen"), 0, 1, _window);
    dialog->setWindowTitle(QStringLiteral("Update"));
    auto* label = new QLabel(dialog);
    label->setTextFormat(Qt::PlainText); // the file name is the server's
    dialog->setLabel(label);
    dialog->setLabelText(QStringLiteral("Lade %1 …").arg(release.name));
    dialog->setWindowModality(Qt::NonModal);
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    _dialog = dialog;
    _set_maximum(release.size > 0 ? release.size : 1);
    dialog->setValue(0);
    dialog->show();

    auto* thread = new _DownloadThread(release, _backend.download, this);
    connect(thread, &_DownloadThread::progress, this, &Updater::_on_progress, Qt::QueuedConnection);
    connect(thread, &_DownloadThread::done, this, &Updater::_on_done, Qt::QueuedConnection);
    connect(thread, &_DownloadThread::failed, this, &Updater::_on_download_failed, Qt::QueuedConnection);
    // A cancelled download ends silently: the end of its thread frees the updater.
    connect(thread, &QThread::finished, this, [this, thread] {
        if (_download != thread) return;
        _download = nullptr;
        _finish();
    });
    connect(dialog, &QProgressDialog::canceled, thread, &_DownloadThread::cancel);
    connect(dialog, &QProgressDialog::canceled, this, &Updater::_on_download_cancelled);
    _download = thread;
    thread->start();
}

void Updater::_set_maximum(qint64 bytes) {
    _maximum = bytes;
    constexpr qint64 bar_max = std::numeric_limits<int>::max();
    _scale = bytes > bar_max ? bytes / bar_max + 1 : 1;
    if (_dialog) _dialog->setRange(0, int(bytes / _scale));
}

void Updater::_on_progress(qint64 read, qint64 total) {
    if (!_dialog) return;
    if (total != 0 && total != _maximum) _set_maximum(total);
    // A value beyond the maximum is ignored by the bar, which then stays where it is.
    _dialog->setValue(int(std::min<qint64>(read / _scale, std::numeric_limits<int>::max())));
}

void Updater::_on_done(const QString& path) {
    _download = nullptr;
    _finish();
    if (_backend.reveal) _backend.reveal(path);
    if (_post) _post(QStringLiteral("Update geladen: %1").arg(path));
}

void Updater::_on_download_failed(const QString& message) {
    // The operator pressed "Abbrechen" while the failure was on its way: not reported.
    if (_download && _download->cancelled()) return;
    _download = nullptr;
    _finish();
    _show_box(QMessageBox::Warning, QStringLiteral("Update"), message);
}

void Updater::_on_download_cancelled() {
    // The window goes at once; the thread stops before its next read and then frees the
    // updater (see the thread's finished connection).
    if (!_dialog) return;
    disconnect(_dialog, nullptr, this, nullptr);
    _dialog->hide();
    _dialog->deleteLater();
    _dialog = nullptr;
}

void Updater::_finish() {
    _busy = false;
    if (_dialog) {
        disconnect(_dialog, nullptr, this, nullptr);
        _dialog->hide();
        _dialog->deleteLater();
    }
    _dialog = nullptr;
}

void Updater::_stop_workers() {
    const QList<QThread*> threads = findChildren<QThread*>(Qt::FindDirectChildrenOnly);
    for (QThread* thread : threads) {
        thread->requestInterruption();
        if (auto* download = qobject_cast<_DownloadThread*>(thread)) download->cancel();
        disconnect(thread, nullptr, this, nullptr);
    }
    for (QThread* thread : threads) {
        // The download removes its partial file before its thread ends; only a verified
        // file ever carries the final name.
        if (!thread->wait(STOP_WAIT_MS)) thread->setParent(nullptr); // deletes itself when done
    }
    _check = nullptr;
    _download = nullptr;
}

} // namespace kelvra
