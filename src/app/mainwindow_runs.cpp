// Runs in the window: recording them, showing a stored one, the table export, the clipboard
// copy, clearing the plots and the knee analysis.
#include "app/mainwindow.h"

#include "app/analysis_dialog.h"
#include "link/client.h"
#include "operation/params.h"
#include "runs/analysis.h"
#include "runs/export.h"
#include "runs/runfile.h"
#include "runs/runs.h"
#include "runs/save_dialog.h"
#include "supervision/notices.h"
#include "runs/history.h"
#include "view/plots.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kelvra {

namespace {

// Appended to the start message when no client exists; it opens with a space because it follows
// the run name directly.
constexpr char REC_NOT_CONNECTED[] = " (nicht verbunden — noch keine Daten)";

// Plain text of a table value: integers plainly, doubles as the shortest text that reads
// back as the same number.
QString plain(const Value& v) {
    // The number is a double member even for integers, so the cast keeps a decimal point or
    // exponent out of the text.
    if (v.kind == Value::Kind::Int) return QString::number(static_cast<long long>(v.number));
    // A value that is neither integer nor real becomes empty text, so its cell stays blank and the
    // later columns keep their place.
    if (v.kind != Value::Kind::Real) return {};
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v.number);
    // `to_chars` writes no terminating zero, so the length has to come from the end pointer it
    // returns.
    return QString::fromLatin1(buf, res.ptr - buf);
}

// A missing key and a value of another type both give nullopt, so callers need just one fallback
// and `get` is never asked for a string that is not there.
std::optional<QString> meta_text(const Json& meta, const char* key) {
    const auto it = meta.find(key);
    if (it == meta.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Takes whole and fractional JSON numbers alike; a number written as a string counts as absent.
std::optional<double> meta_number(const Json& meta, const char* key) {
    const auto it = meta.find(key);
    if (it == meta.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

} // namespace

void MainWindow::_set_title(const std::optional<QString>& run_name) {
    if (run_name)
        setWindowTitle(QStringLiteral("%1 — %2").arg(QString::fromUtf8(TITLE), *run_name));
    else
        setWindowTitle(QString::fromUtf8(TITLE));
}

// Works without a client too: the capture starts at once and only the message tells the operator
// that no data comes yet.
void MainWindow::_start_recording(const QString& name) {
    _recording = std::make_unique<RunCapture>(name, history->folder(), Client::monotonic());
    _rec_timer->start();
    QString message = QStringLiteral("Aufnahme läuft: %1").arg(name);
    if (!client) message += QString::fromUtf8(REC_NOT_CONNECTED);
    _post(Event(Level::INFO, message, rec.last(CH_T), QStringLiteral("Aufnahme")));
}

void MainWindow::_rec_tick() {
    if (!_recording) return;
    // Both readings come from the same monotonic clock, so a change of the system time does not
    // disturb the count. Rounding down shows completed seconds: 12.9 s after the start reads 12.
    const auto seconds = qint64(std::floor(Client::monotonic() - _recording->started()));
    history->tick(seconds, _recording->rows());
    _tell_journal_failure();
}

void MainWindow::_tell_journal_failure() {
    // Said at once, also while no samples arrive; the rows go on in memory from here.
    if (!_recording) return;
    if (const std::optional<QString> why = _recording->take_failure())
        _post(Event(Level::WARN, QStringLiteral("Aufnahme wird nicht gesichert: %1").arg(*why)));
}

// Returns whether the run was stored. The caller keeps ownership and, on false, has to put the
// capture into `_unsaved`, or its rows are lost to the retry.
bool MainWindow::_save_capture(RunCapture& capture) {
    try {
        const QString path = capture.store();
        history->reload(path);
        _post(Event(Level::INFO, QStringLiteral("Gespeichert: %1 (%2 Punkte)")
                                     .arg(capture.name(), QString::number(capture.rows()))));
        return true;
    } catch (const std::exception& e) {
        // The rows stay in the journal (or in memory where none could be written); the
        // event's button and the history panel's retry try the save again, for instance
        // after the run folder was made writable.
        _post(Event(Level::FAULT,
                    QStringLiteral("Speichern fehlgeschlagen: %1").arg(QString::fromUtf8(e.what())),
                    std::nullopt, std::nullopt, QString(ACTION_RETRY_SAVE)));
        return false;
    }
}

void MainWindow::_stop_recording() {
    _rec_timer->stop();
    if (!_recording) return;
    // From here on `_recording` is null, so a late tick returns early, and the capture is dropped
    // at the end of this function unless it is moved on.
    std::unique_ptr<RunCapture> capture = std::move(_recording);
    capture->finish();
    // Asked here directly because `_tell_journal_failure` looks at `_recording`, which is already
    // empty, and a failure may have surfaced only with `finish`.
    if (const std::optional<QString> why = capture->take_failure())
        _post(Event(Level::WARN, QStringLiteral("Aufnahme wird nicht gesichert: %1").arg(*why)));
    if (capture->empty()) {
        _post(Event(Level::WARN, QStringLiteral("Nichts aufgezeichnet — keine Daten.")));
        return;
    }
    if (!_save_capture(*capture)) _unsaved.push_back(std::move(capture));
    history->set_unsaved(qsizetype(_unsaved.size()));
}

void MainWindow::_retry_save() {
    // Taken out as a whole, so that captures failing again can be appended to `_unsaved` without
    // changing the vector being walked. With three pending and the second failing, one remains.
    std::vector<std::unique_ptr<RunCapture>> pending = std::move(_unsaved);
    _unsaved.clear();
    for (auto& capture : pending)
        if (!_save_capture(*capture)) _unsaved.push_back(std::move(capture));
    // The retry action goes away only once nothing is left to save; after a partial success it
    // stays for the rest.
    if (_unsaved.empty()) notices->set_action(std::nullopt);
    history->set_unsaved(qsizetype(_unsaved.size()));
}

void MainWindow::_recover_journals() {
    const RecoveryReport report = _recovery.run(history->folder());
    for (const RecoveryReport::Recovered& r : report.recovered)
        _post(Event(Level::INFO,
                    QString::asprintf("Aufnahme „%s“ wiederhergestellt: %lld Punkte.",
                                      r.recording.toUtf8().constData(), static_cast<long long>(r.rows))));
    for (const RecoveryReport::Failed& f : report.failed) {
        // Named byte arrays keep the UTF-8 text alive for the `constData` pointers handed to
        // `asprintf` below.
        const QByteArray file = QFileInfo(f.journal).fileName().toUtf8();
        const QByteArray why = f.reason.toUtf8();
        _post(Event(Level::WARN, f.unreadable
                                     ? QString::asprintf("Aufnahme %s nicht lesbar, sie bleibt liegen: %s",
                                                         file.constData(), why.constData())
                                     : QString::asprintf("Aufnahme %s nicht wiederhergestellt: %s",
                                                         file.constData(), why.constData())));
    }
}

void MainWindow::_load_run(const QString& path) {
    if (client) {
        _post(Event(Level::WARN, QStringLiteral("Erst die Verbindung trennen, dann eine Testreihe laden.")));
        return;
    }
    RunDoc doc;
    try {
        // Read before anything is cleared, so a file that cannot be loaded leaves the current
        // display as it was.
        doc = load_run(path);
    } catch (const std::exception& e) {
        _post(Event(Level::WARN, QStringLiteral("Laden fehlgeschlagen: %1").arg(QString::fromUtf8(e.what()))));
        return;
    }
    // Has to come before the state set further down: it resets `_replay`, the shown path and the
    // title.
    _clear_plot();
    rec.load_rows(doc.table.columns, doc.table);

    // Phases and the faults that rose, sample by sample. Status values that are not whole
    // words (a foreign file) count as no bits at all.
    qint64 previous = 0;
    for (qsizetype i = 0; i < rec.size(); ++i) {
        const double t = rec[CH_T][i];
        const double phase = rec[CH_REG_PHASE][i];
        // Converting NaN or an out-of-range double to int is undefined, so such phases are passed
        // on as -1; the 1e9 limit lies well inside a 32-bit int.
        plots->note_phase(t, std::isfinite(phase) && std::fabs(phase) < 1e9 ? int(phase) : -1);
        const double s = rec[CH_STATUS][i];
        // 5.0 gives 5, while 5.5, -1, 70000 and NaN all give 0.
        const qint64 status = std::isfinite(s) && s >= 0 && s <= 0xFFFF && s == std::floor(s) ? qint64(s) : 0;
        // Keeps the bits set now but not in the sample before: 0b0110 after 0b0100 leaves 0b0010.
        // A lasting fault thus gets one marker, and one already present in the first sample is
        // marked too, since `previous` starts at 0.
        const qint64 rising = status & ~previous;
        if (rising & STATUS_OVERCURRENT) plots->add_marker(t, QStringLiteral("Überstrom"), "danger");
        if (rising & STATUS_MEAS_FAULT) plots->add_marker(t, QStringLiteral("Messfehler"), "danger");
        previous = status;
    }
    follow->setChecked(false);
    plots->show_whole();
    _dirty = true;
    _replay = true;
    history->set_shown(path);
    const std::optional<QString> name = meta_text(doc.meta, "name");
    _set_title(name.value_or(QStringLiteral("Lauf")));
    _post(Event(Level::INFO, QString::asprintf("Angezeigt: %s (%lld Punkte, %.1f s)", name.value_or(QString()).toUtf8().constData(),
                                               static_cast<long long>(doc.table.row_count()),
                                               meta_number(doc.meta, "duration_s").value_or(0.0))));
}

// Empties the sample buffer together with everything derived from it; a running recording in
// `_recording` is left alone.
void MainWindow::_clear_plot() {
    rec.clear();
    plots->clear();
    _step.reset();
    _replay = false;
    history->set_shown(QString());
    _set_title(std::nullopt);
    _dirty = true;
}

void MainWindow::_on_run_renamed(const QString& old_path, const QString& new_path) {
    Q_UNUSED(old_path);
    // Relies on the history already reporting the new path as shown; renaming a run that is not on
    // display leaves the title alone.
    if (history->shown_path() == new_path) _set_title(history->name_of(new_path));
}

void MainWindow::_export_csv() {
    if (rec.size() == 0) {
        _post(Event(Level::WARN, QStringLiteral("Keine Daten im Puffer.")));
        return;
    }
    // Read once, so the suggested file name, the buffer's name and the creation time all refer to
    // the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    const QString dest = ask_table_destination(this, QStringLiteral("Als Tabelle speichern"),
                                               now.toString(QStringLiteral("'velmora-'yyyyMMdd-HHmmss'.xlsx'")));
    // An empty destination ends the export without a message.
    if (dest.isEmpty()) return;
    const Table table = rec.rows();
    ExportMeta meta;
    // Only a loaded run carries its stored name; a live buffer is named after the time of export.
    meta.name = _replay && !history->shown_path().isEmpty()
                    ? history->name_of(history->shown_path())
                    : QStringLiteral("Puffer %1").arg(now.toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    // Milliseconds to seconds with the fraction kept: 1500 becomes 1.5.
    meta.created = double(now.toMSecsSinceEpoch()) / 1000.0;
    try {
        write_run(dest, table, meta);
    } catch (const std::exception& e) {
        _post(Event(Level::WARN, QStringLiteral("Speichern fehlgeschlagen: %1").arg(QString::fromUtf8(e.what()))));
        return;
    }
    _post(Event(Level::INFO, QStringLiteral("Gespeichert: %1").arg(dest)));
}

void MainWindow::_copy_csv() {
    if (rec.size() == 0) {
        _post(Event(Level::WARN, QStringLiteral("Keine Daten im Puffer.")));
        return;
    }
    const Table table = rec.rows();
    QString out = table.columns.join(QLatin1Char('\t'));
    for (std::size_t i = 0; i < table.row_count(); ++i) {
        // The line break goes before each row, so the text ends without an empty line.
        out += QLatin1Char('\n');
        const auto row = table.row(i);
        for (std::size_t j = 0; j < row.size(); ++j) {
            if (j) out += QLatin1Char('\t');
            out += plain(row[j]);
        }
    }
    QApplication::clipboard()->setText(out);
    _post(Event(Level::INFO, QStringLiteral("%1 Zeilen in der Zwischenablage.").arg(table.row_count())));
}

void MainWindow::_show_analysis() {
    Analysis result;
    try {
        result = analyse(rec);
    } catch (const NotEnoughData& e) {
        _post(Event(Level::WARN, QStringLiteral("Durchbruch messen: %1").arg(e.text())));
        return;
    }
    AnalysisDialog dialog(result, this);
    connect(&dialog, &AnalysisDialog::apply_requested, this, &MainWindow::apply_recommendation);
    // Blocks until the dialog closes, so `result` and the dialog can live on the stack, and a
    // recommendation is applied while it is still open.
    dialog.exec();
}

// Unknown names and writes that could not be queued are skipped one by one; the closing message
// lists only the values that were queued.
void MainWindow::apply_recommendation(const QMap<QString, double>& recommendation) {
    if (!_require_client()) return;
    QStringList written;
    for (auto it = recommendation.cbegin(); it != recommendation.cend(); ++it) { // sorted by name
        const Reg* reg = BY_NAME.find(it.key());
        if (!reg) continue;
        if (!_queue_write(*reg, reg->to_raw(it.value()))) continue;
        const QString label = param_label(it.key());
        // Shows the recommended value itself, not the raw register value; a parameter without a
        // label appears under its key.
        written << QString::asprintf("%s %.1f %s", (label.isEmpty() ? it.key() : label).toUtf8().constData(),
                                     it.value(), reg->qunit().toUtf8().constData());
    }
    if (!written.isEmpty()) _post(Event(Level::INFO, QStringLiteral("Übernommen: %1").arg(written.join(QStringLiteral(", ")))));
}

} // namespace kelvra
