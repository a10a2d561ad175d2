// The operator's commands to the board: setpoint, parameters, direction, readdressing, the
// EEPROM, and the watch that judges a setpoint step.
#include "app/mainwindow.h"

#include "link/client.h"
#include "look/widgets.h"
#include "operation/panel.h"
#include "operation/params.h"
#include "runs/analysis.h"
#include "supervision/notices.h"
#include "view/plots.h"

#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>

namespace kelvra {

namespace {

// An empty label falls back to the register's own name, so a message about it still says which
// register is meant.
QString label_or_name(const QString& name) {
    const QString label = param_label(name);
    return label.isEmpty() ? name : label;
}

} // namespace

// The notice carries ACTION_CONNECT, which _on_notice_action turns into a connection attempt.
// Callers just return on false, as the operator has already been told.
bool MainWindow::_require_client() {
    if (client) return true;
    _post(Event(Level::WARN, QStringLiteral("Keine Verbindung zum Prüfstand — erst verbinden."), std::nullopt,
                std::nullopt, QString(ACTION_CONNECT)));
    return false;
}

// exec() runs a nested event loop, so samples and disconnects are still handled while the question
// is open; callers must check client again afterwards. Escape counts as the cancel button, and
// Enter confirms.
bool MainWindow::_ask(const QString& title, const QString& message, const QString& yes) {
    QMessageBox box(QMessageBox::Question, title, message, QMessageBox::NoButton, this);
    QPushButton* confirm = box.addButton(yes, QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
    box.setDefaultButton(confirm);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == confirm;
}

// Only values from SETPOINT_ON_DECI upwards are asked about, so switching off is never held up by
// a dialog. raw is in tenths of an ampere: 125 is shown as 12.5 A.
bool MainWindow::_confirm_energize(int raw) {
    if (raw < SETPOINT_ON_DECI) return true;
    return _ask(QStringLiteral("Zelle starten?"),
                QString::asprintf("Die Zelle wird mit %.1f A betrieben (Richtung %s).", raw / 10.0,
                                  panel->direction_shown() == 1 ? "B" : "A"),
                QStringLiteral("Starten"));
}

void MainWindow::_on_setpoint_requested(int raw, const QString& marker) {
    _write_setpoint(raw, marker.isEmpty() ? std::nullopt : std::optional<QString>(marker));
}

// An adjustment counts only while the cell already runs. It then skips the question, since the
// cell is already energized, and leaves no marker.
void MainWindow::_on_setpoint_adjusted(int raw) {
    if (client && panel->running()) _write_setpoint(raw, std::nullopt, false);
}

// Needs a client; callers check that first. raw is wider than a register so that an oversized
// value reaches the range check instead of being cut to fit. True means only that the request was
// handed over: the board's answer comes through _on_write_done or _on_write_failed.
bool MainWindow::_queue_write(const Reg& reg, qint64 raw) {
    // Nothing leaves the program that is not a word, whatever asked for it.
    if (raw < 0 || raw > 0xFFFF) {
        _post(Event(Level::WARN, QStringLiteral("Schreiben von %1 abgelehnt: %2")
                                     .arg(label_or_name(reg.qname()),
                                          QStringLiteral("Wert %1 liegt außerhalb des Registers").arg(raw))));
        panel->mark_failed(reg.qname());
        return false;
    }
    client->request_write(reg, int(raw));
    return true;
}

void MainWindow::_write_setpoint(int raw, const std::optional<QString>& marker, bool confirm) {
    if (!_require_client()) return;
    if (confirm && !_confirm_energize(raw)) return;
    if (!_require_client()) return; // the connection went while the question was open
    // The time of the newest sample, taken before the write is queued, so marker and step watch
    // start at the last point before the change. Without samples there is no time, and both are
    // left out.
    const std::optional<double> t = rec.last(CH_T);
    if (marker && t) plots->add_marker(*t, *marker);
    // The marker's text decides whether the step is judged: only one beginning with "Sprung"
    // starts a watch. The target is in amperes, so raw 250 gives 25.0.
    if (marker && marker->startsWith(QStringLiteral("Sprung"))) _watch_step(t, raw / 10.0);
    _queue_write(regs::setpoint, raw);
}

void MainWindow::_write_field(const Reg& reg, int raw) {
    if (!client) {
        // Called for its notice only. The field is marked as failed as well, since no write_failed
        // signal will come for a request that was never made.
        _require_client();
        panel->mark_failed(reg.qname());
        return;
    }
    _queue_write(reg, raw);
}

void MainWindow::_write_direction(int value) {
    if (!_require_client()) return;
    _queue_write(regs::direction, value ? 1 : 0);
}

void MainWindow::_on_write_done(const QString& name, int raw) {
    const Reg* reg = BY_NAME.find(name);
    if (!reg) return;
    statusBar()->showMessage(
        QStringLiteral("%1 = %2 %3").arg(label_or_name(name), reg->fmt(raw), reg->qunit()), 4000);
}

void MainWindow::_on_write_failed(const QString& name, const QString& error) {
    panel->mark_failed(name);
    _post(Event(Level::WARN, QStringLiteral("Schreiben von %1 abgelehnt: %2").arg(label_or_name(name), error)));
}

// Only registers present in values are passed on; the panel is not told anything about the others.
void MainWindow::_on_tuning(const RawWords& values) {
    for (const Reg& reg : ALL_REGS)
        if (values.contains(reg)) panel->set_fw(reg.qname(), values.value(reg));
}

void MainWindow::_watch_step(std::optional<double> t, double target) {
    if (!t) return;
    _step = StepWatch::begin(rec, *t, target);
}

// Needs a running watch, which _on_sample checks. An empty result means the step is still
// undecided and the next sample asks again.
void MainWindow::_judge_step(double t_now) {
    const std::optional<StepResult> result = _step->judge(rec, t_now);
    if (!result) return;
    // Copied first, because reset() destroys the watch that holds the target.
    const double target = _step->target;
    _step.reset();
    _post(Event(result->settled() ? Level::INFO : Level::WARN, result->text(target)));
}

void MainWindow::_on_readdressed(int addr) {
    // _toggle_connection reads the address from this box, so the next connection uses the new one.
    slave_spin->setValue(addr);
    _set_conn_style(true,
                    QStringLiteral("Verbunden: %1, Adresse %2").arg(_connected_port, QString::number(addr)));
    _post(Event(Level::INFO, QStringLiteral("Die Platine antwortet jetzt unter Adresse %1. „Auf der Platine "
                                            "speichern“, damit das einen Neustart überlebt.")
                                 .arg(addr)));
}

void MainWindow::_save_to_board() {
    if (!_require_client()) return;
    _queue_write(STORE_REG, STORE_CMD_SAVE);
}

void MainWindow::_load_board_defaults() {
    if (!_require_client()) return;
    if (!_ask(QStringLiteral("Standardwerte laden"),
              QStringLiteral("Parameter auf die Firmware-Standardwerte zurücksetzen?\nDas EEPROM behält die "
                             "gespeicherten Werte, bis erneut gespeichert wird."),
              QStringLiteral("Zurücksetzen")))
        return;
    if (!_require_client()) return; // the connection went while the question was open
    _queue_write(STORE_REG, STORE_CMD_DEFAULTS);
}

// The panel gets each status, but only STORE_OK and STORE_FAILED also raise a notice.
void MainWindow::_on_store_status(int status) {
    const QString status_text = panel->set_store_status(status);
    if (status == STORE_OK)
        _post(Event(Level::INFO, QStringLiteral("Parameter im EEPROM der Platine gespeichert.")));
    else if (status == STORE_FAILED)
        _post(Event(Level::FAULT,
                    QStringLiteral("EEPROM: %1. Die Platine läuft mit den Werten im RAM weiter.").arg(status_text)));
}

} // namespace kelvra
