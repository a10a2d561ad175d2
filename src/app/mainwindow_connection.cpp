// Connecting and letting go of the board, the tunnel access key, and the road of one sample.
#include "app/mainwindow.h"

#include "app/settings_keys.h"
#include "app/token_store.h"
#include "link/client.h"
#include "link/rtu.h"
#include "look/widgets.h"
#include "operation/panel.h"
#include "runs/history.h"
#include "supervision/notices.h"
#include "view/banner.h"
#include "view/plots.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>

namespace kelvra {

namespace keys = settings_keys;

void MainWindow::connect_now() {
    if (!client) _toggle_connection();
}

void MainWindow::_toggle_connection() {
    if (client) {
        client->stop();
        connect_btn->setEnabled(false);
        return;
    }
    // Reading the credential store and asking for the key both wait in a nested event loop,
    // in which the same click (or the reconnect action) can arrive again. The attempt is one
    // state from its first line: the button is off before any wait, and a second attempt
    // meanwhile starts nothing.
    if (_connecting) return;
    const QString port = port_box->currentText().trimmed();
    if (port.isEmpty()) {
        _post(Event(Level::WARN, QStringLiteral("Keine Adresse eingestellt. Im Expertenmodus den Prüfstand eintragen.")));
        return;
    }
    _connecting = true;
    connect_btn->setEnabled(false);
    _connect_key.reset();
    const bool have_key = !needs_token(port) || _ensure_token();
    _connecting = false;
    if (!have_key || client) {
        if (!client) connect_btn->setEnabled(true);
        return;
    }
    if (_replay) {
        _clear_plot();
        follow->setChecked(true);
    }
    client = new Client(port, slave_spin->value(), rate_box->currentData().toDouble(), nullptr, _connect_key);
    _connect_key.reset();
    _watch_health();
    connect(client, &Client::connected, this, &MainWindow::_on_connected);
    connect(client, &Client::disconnected, this, &MainWindow::_on_disconnected);
    connect(client, &Client::sample, this, &MainWindow::_on_sample);
    connect(client, &Client::tuning, this, &MainWindow::_on_tuning);
    connect(client, &Client::write_done, this, &MainWindow::_on_write_done);
    connect(client, &Client::write_failed, this, &MainWindow::_on_write_failed);
    connect(client, &Client::store, this, &MainWindow::_on_store_status);
    connect(client, &Client::readdressed, this, &MainWindow::_on_readdressed);
    connect_btn->setEnabled(false);
    client->start();
}

std::optional<QString> MainWindow::_stored_token() {
    if (_entered_key) return _entered_key;
    if (_session_token) return _session_token;
    return stored_key(*_tokens, *_settings);
}

void MainWindow::_store_token(const QString& key) {
    if (_tokens->write(key)) {
        _session_token.reset();
        _forget_clear_text_key();
        return;
    }
    // No credential store answered: the key lives in memory for this program run only.
    _session_token = key;
    if (!_told_no_keychain) {
        _told_no_keychain = true;
        _post(Event(Level::INFO, QStringLiteral("Kein Schlüsselbund erreichbar — der Zugangsschlüssel gilt nur bis "
                                                "zum Programmende.")));
    }
}

void MainWindow::_forget_clear_text_key() {
    const QString name = QString::fromLatin1(keys::TUNLOK_TOKEN);
    if (!_settings->contains(name)) return;
    _settings->remove(name);
    _settings->sync();
}

bool MainWindow::_ensure_token() {
    const std::optional<FoundToken> outside = find_token_with_source();
    // A key the operator typed in this program run is the one they mean: it holds for every
    // connection of the run, ahead of a (possibly stale) key in the environment or the file.
    if (_entered_key) {
        if (outside && outside->key != *_entered_key && !_told_entered_key) {
            _told_entered_key = true;
            const QString source = outside->source == TokenSource::Environment
                                       ? QStringLiteral("TUNLOK_TOKEN")
                                       : QStringLiteral("der Schlüsseldatei");
            _post(Event(Level::INFO,
                        QStringLiteral("Eingegebener Zugangsschlüssel gilt statt des Schlüssels aus %1.")
                            .arg(source)));
        }
        _connect_key = _entered_key;
        return true;
    }
    if (outside) {
        _connect_key = outside->key;
        return true;
    }
    std::optional<QString> key = _stored_token();
    if (!key) {
        const QString asked = _ask_token(false);
        if (!asked.isEmpty()) key = asked;
    }
    if (!key) {
        _post(Event(Level::WARN, QStringLiteral("Ohne Zugangsschlüssel keine Verbindung zum Prüfstand."), std::nullopt,
                    std::nullopt, QString(ACTION_TOKEN)));
        return false;
    }
    // Handed to the poll thread directly; the process environment, which every child
    // process inherits, never sees it.
    _connect_key = key;
    return true;
}

QString MainWindow::_ask_token(bool force) {
    // The question waits in a nested event loop; a second one meanwhile would ask twice. While
    // a connection attempt reads the credential store, that attempt asks itself if it must.
    if (_asking_key || (force && _connecting)) return {};
    _asking_key = true;
    const QString key = _ask_token_once(force);
    _asking_key = false;
    return key;
}

QString MainWindow::_ask_token_once(bool force) {
    const std::optional<QString> stored = _stored_token();
    QInputDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Zugangsschlüssel"));
    dialog.setLabelText(QStringLiteral("Zugangsschlüssel für den Prüfstand (%1).\nEr wird auf diesem Rechner gemerkt.")
                            .arg(default_host()));
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setTextValue(force && stored ? *stored : QString());
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Abbrechen"));
    if (dialog.exec() != QDialog::Accepted) return {};
    const QString key = dialog.textValue().trimmed();
    if (key.isEmpty()) return {};
    _entered_key = key;
    _store_token(key);
    _connect_key = key;
    if (force && client)
        _post(Event(Level::INFO, QStringLiteral("Neuer Schlüssel gemerkt — gilt ab der nächsten Verbindung.")));
    return key;
}

void MainWindow::_on_connected(const QString& port) {
    monitor.reset();
    // An inline tunnel key stays in the port box, where the operator typed it, and nowhere else.
    _connected_port = shown_port(port);
    _set_conn_style(true, QStringLiteral("Verbunden: %1").arg(_connected_port));
    _style_connect_btn(QStringLiteral("Trennen"), false);
    history->set_live(true);
    _post(Event(Level::INFO, QStringLiteral("Verbunden mit %1.").arg(_connected_port)));
}

void MainWindow::_release_client() {
    Client* old = client;
    client = nullptr;
    if (!old) return;
    old->disconnect(this);
    old->stop();
    if (old->wait(2000)) {
        delete old;
    } else {
        // Still blocked on the port: let the thread finish on its own and free itself.
        connect(old, &QThread::finished, old, &QObject::deleteLater);
        if (old->isFinished()) old->deleteLater();
    }
}

void MainWindow::_on_disconnected(const QString& reason) {
    _release_client();
    _set_conn_style(false, reason);
    _style_connect_btn(QStringLiteral("Verbinden"), true);
    history->set_live(false);
    panel->set_running(false);
    state->show_offline(reason.isEmpty() ? std::nullopt : std::optional<QString>(QStringLiteral("Verbindung verloren")));
    fw_label->clear();
    if (!reason.isEmpty()) {
        _post(Event(Level::WARN, QStringLiteral("Verbindung verloren: %1").arg(reason), rec.last(CH_T),
                    QStringLiteral("Verbindung weg"), QString(ACTION_RECONNECT)));
        if (rec.size() == 0 && needs_token(port_box->currentText().trimmed()))
            _post(Event(Level::WARN, QStringLiteral("Keine Antwort vom Prüfstand. Ist der Zugangsschlüssel richtig?"),
                        std::nullopt, std::nullopt, QString(ACTION_TOKEN)));
    } else {
        _post(Event(Level::INFO, QStringLiteral("Getrennt.")));
    }
}

void MainWindow::_on_sample(double t_mono, const RawWords& values) {
    if (!client) return; // a sample still queued from a client that was let go
    const PhysRow row = rec.append(t_mono, values);
    const double t = row[CH_T];
    plots->note_phase(t, int(row[CH_REG_PHASE]));
    plots->show_readouts(row);
    state->show_sample(row, values);
    panel->set_fw(QStringLiteral("ramp"), values.value(regs::ramp, 0));
    panel->set_fw(QStringLiteral("breakthrough"), values.value(regs::breakthrough, 0));
    panel->set_direction(values.value(regs::direction, 0));
    panel->set_running(values.value(regs::setpoint, 0) >= SETPOINT_ON_DECI);
    for (const Event& event : monitor.observe(t, values)) _post(event);
    if (values.contains(regs::fw)) _show_link(values);
    if (_step) _judge_step(t);
    if (_recording) {
        _recording->add(t_mono, row);
        _tell_journal_failure();
    }
    _dirty = true;
}

void MainWindow::_show_link(const RawWords& values) {
    fw_label->setText(QStringLiteral("Firmware %1").arg(BoardMonitor::fw_text(values.value(regs::fw))));
    const bool supervised = monitor.supervised();
    state->set_supervised(supervised);
    fw_label->setToolTip(supervised ? QStringLiteral("Mit Mess- und Überstromüberwachung und Watchdog")
                                    : QStringLiteral("Ohne Überwachung und Watchdog — älter als %1")
                                          .arg(BoardMonitor::fw_text(FW_SUPERVISION)));
    QString line = QString::asprintf("Laufzeit %d s   Telegramme ok %d, Fehler %d", values.value(regs::uptime, 0),
                                     values.value(regs::frames_ok, 0), values.value(regs::frames_err, 0));
    if (monitor.errors_since_connect() != 0)
        line += QString::asprintf("  (+%lld in dieser Sitzung)", static_cast<long long>(monitor.errors_since_connect()));
    line += QString::asprintf(", Ausnahmen %d", values.value(regs::exceptions, 0));
    if (monitor.resets() != 0) line += QString::asprintf("   Neustarts %d", monitor.resets());
    statusBar()->showMessage(line);
}

void MainWindow::_on_notice_action(const QString& key) {
    if (key == ACTION_ACK_OVERCURRENT) {
        _write_setpoint(0, QStringLiteral("Quittiert"), false);
        notices->set_action(std::nullopt);
    } else if (key == ACTION_RECONNECT || key == ACTION_CONNECT) {
        if (!client) _toggle_connection();
        notices->set_action(std::nullopt);
    } else if (key == ACTION_RETRY_SAVE) {
        _retry_save();
    } else if (key == ACTION_TOKEN) {
        if (!_ask_token(true).isEmpty()) {
            notices->set_action(std::nullopt);
            if (!client) _toggle_connection();
        }
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (client) _release_client();
    // What was captured is the operator's data: a recording in progress is stored as if
    // stopped, and runs whose save failed get one more try.
    if (_recording) _stop_recording();
    if (!_unsaved.empty()) _retry_save();
    // What is still unsaved stays in its journal, which the next start recovers.
    for (const auto& capture : _unsaved)
        qWarning("kelvra: the run \"%s\" (%lld points) could not be stored; its journal \"%s\" stays",
                 qUtf8Printable(capture->name()), static_cast<long long>(capture->rows()),
                 qUtf8Printable(capture->journal_path()));
    QMainWindow::closeEvent(event);
}

} // namespace kelvra
