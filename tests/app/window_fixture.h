#pragma once
// A main window for tests: a temporary settings file, an in-memory credential store, and
// helpers that answer the modal dialogs the window opens, connect it, and find the history's
// buttons.

#include "app/mainwindow.h"
#include "app/token_store.h"
#include "runs/history.h"
#include "runs/runs.h"
#include "supervision/notices.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

namespace kelvra::testing {

struct WindowFixture {
    QTemporaryDir dir;
    MemoryTokenStore* tokens = nullptr;
    std::unique_ptr<MainWindow> window;

    QString settings_path() const { return dir.filePath("settings.ini"); }

    MainWindow& open(const std::optional<QString>& port = std::nullopt, int slave = 1, double interval = 0.04,
                     std::optional<bool> expert = std::nullopt, bool keychain = true) {
        tokens = new MemoryTokenStore(keychain);
        window = std::make_unique<MainWindow>(port, slave, interval, expert,
                                              new QSettings(settings_path(), QSettings::IniFormat), tokens);
        return *window;
    }
    QSettings stored() const { return QSettings(settings_path(), QSettings::IniFormat); }

    const QList<Event>& events() const { return window->notices->events(); }
    QStringList texts() const {
        QStringList out;
        for (const Event& e : events()) out << e.text;
        return out;
    }
    const Event* last_event() const { return events().isEmpty() ? nullptr : &events().last(); }
    bool posted(const QString& text) const { return texts().contains(text); }
    bool posted_starting(const QString& prefix) const {
        for (const QString& t : texts())
            if (t.startsWith(prefix)) return true;
        return false;
    }
};

// Calls `answer` with the next modal dialog once it is open (polling the event loop).
inline void answer_dialog(std::function<void(QWidget*)> answer, int give_up_ms = 10000) {
    auto* timer = new QTimer();
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer, waited, give_up_ms] {
        QWidget* modal = QApplication::activeModalWidget();
        *waited += 20;
        if (modal) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
        } else if (*waited > give_up_ms) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

// Clicks the button of a message box whose text is `label`.
inline void click_button(QWidget* dialog, const QString& label) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == label) {
            b->click();
            return;
        }
}

// Answers the next text question (a run's name) with `text`.
inline void answer_text(const QString& text) {
    answer_dialog([text](QWidget* d) {
        if (auto* input = qobject_cast<QInputDialog*>(d)) {
            input->setTextValue(text);
            input->accept();
        } else {
            d->close();
        }
    });
}

// Answers the next save dialog with `path`; the name the dialog proposed lands in `proposal`.
inline void answer_save(const QString& path, QString* proposal = nullptr) {
    answer_dialog([path, proposal](QWidget* d) {
        if (auto* dialog = qobject_cast<QFileDialog*>(d)) {
            if (proposal) *proposal = dialog->selectedFiles().value(0);
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept(); // public as a dialog, protected as a file dialog
        } else {
            d->close();
        }
    });
}

// Empties the run folder (and makes sure it is a folder).
inline void reset_runs_folder() {
    const QFileInfo info(RUNS_DIR);
    if (info.exists() && !info.isDir()) QFile::remove(RUNS_DIR);
    QDir(RUNS_DIR).removeRecursively();
    QDir().mkpath(RUNS_DIR);
}

inline QPushButton* history_button(HistoryPanel* history, const char* name) {
    return history->findChild<QPushButton*>(QString::fromLatin1(name));
}

// Runs the event loop until `done` holds or `ms` have passed; whether it holds. (Also for the
// benchmarks, which have no test library.)
template <class Done>
bool wait_until(Done&& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Connects and waits for `samples` samples.
inline bool connect_to(MainWindow& w, int samples = 3) {
    w.connect_now();
    return wait_until([&] { return w.rec.size() >= samples; }, 20000);
}

inline void disconnect_from(MainWindow& w) {
    if (w.client) w.connect_btn->click();
    (void)wait_until([&] { return !w.client; }, 5000);
}

} // namespace kelvra::testing
