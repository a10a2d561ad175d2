#pragma once
// A main window for tests: a temporary settings file, an in-memory credential store, and
// helpers that answer the modal dialogs the window opens.

#include "app/mainwindow.h"
#include "app/token_store.h"
#include "supervision/notices.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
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

} // namespace kelvra::testing
