#pragma once
// The program's one window and the switchboard between the board and every panel: panels
// only ask, the window decides, asks back where the cell would be energized or the
// parameters reset, and hands register writes to the poll client.
//
// The window's operations are spread over files by concern: mainwindow_frame.cpp (layout,
// header, footer, view controls, settings), mainwindow_connection.cpp (connecting, the
// access key, the sample flow), mainwindow_commands.cpp (writes to the board, the step
// watch), mainwindow_runs.cpp (recording runs, showing them, export, analysis) and
// mainwindow_health.cpp (what the line delivers, in the footer and as events).

#include "link/registers.h"
#include "runs/capture.h"
#include "runs/recovery.h"
#include "runs/step_watch.h"
#include "supervision/events.h"
#include "supervision/linkhealth.h"
#include "view/recording.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSettings;
class QSplitter;
class QTimer;

namespace kelvra {

class Client;
class ControlPanel;
class HeaderBar;
class HistoryPanel;
class NoticeStrip;
class PlotArea;
class SpinBox;
class StateBanner;
class TokenStore;
class Updater;
struct Analysis;

inline constexpr char TITLE[] = "Velmora-Prüfstand";
// The action of a failed run save: try again from the journal (or the rows kept in memory).
inline constexpr QLatin1String ACTION_RETRY_SAVE{"retry_save"};

// The serial ports offered in the port box, as device paths. `root` stands in for the
// file system's root (a test's folder); the devices are looked for below it.
QStringList candidate_ports(const QString& root = QString());

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `settings` and `tokens` default to the program's own stores; tests hand in theirs.
    // The window takes ownership of both.
    MainWindow(const std::optional<QString>& port = std::nullopt, int slave = 1, double interval = 0.04,
               std::optional<bool> expert = std::nullopt, QSettings* settings = nullptr,
               TokenStore* tokens = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    void connect_now();
    void set_expert(bool expert);
    bool expert() const { return expert_; }

    // The operator's answer to the analysis dialog.
    void apply_recommendation(const QMap<QString, double>& recommendation);

    // Parts of the window the tests look at.
    Client* client = nullptr;
    Recording rec;
    BoardMonitor monitor;
    HeaderBar* header = nullptr;
    NoticeStrip* notices = nullptr;
    PlotArea* plots = nullptr;
    StateBanner* state = nullptr;
    HistoryPanel* history = nullptr;
    ControlPanel* panel = nullptr;
    QSplitter* body = nullptr;
    QComboBox* port_box = nullptr;
    SpinBox* slave_spin = nullptr;
    QComboBox* rate_box = nullptr;
    QPushButton* connect_btn = nullptr;
    QPushButton* token_btn = nullptr;
    QLabel* fw_label = nullptr;
    QLabel* conn_label = nullptr;
    QLabel* health_label = nullptr; // what the line delivers; empty while disconnected
    QPushButton* update_btn = nullptr;
    QPushButton* expert_btn = nullptr;
    QWidget* conn_settings = nullptr;
    QComboBox* window_box = nullptr;
    QLabel* window_label = nullptr;
    QCheckBox* follow = nullptr;
    QPushButton* pause_btn = nullptr;
    QPushButton* export_btn = nullptr;
    QPushButton* copy_btn = nullptr;
    QPushButton* analysis_btn = nullptr;
    QPushButton* clear_btn = nullptr;
    QPushButton* cursor_btn = nullptr; // "Messcursor"
    QList<QWidget*> expert_foot;

    bool paused() const { return _paused; }
    bool dirty() const { return _dirty; }
    bool connecting() const { return _connecting; }
    bool replay() const { return _replay; }
    bool watching_step() const { return _step.has_value(); }
    bool recording() const { return _recording != nullptr; }
    qsizetype recorded_rows() const { return _recording ? qsizetype(_recording->rows()) : 0; }
    // The recording in progress (none when idle) and the runs whose save failed.
    const RunCapture* capture() const { return _recording.get(); }
    qsizetype unsaved_runs() const { return qsizetype(_unsaved.size()); }
    QSettings* settings() const { return _settings.get(); }

    // Entry points of the operator's actions, public so tests can drive them.
    void _toggle_connection();
    bool _ensure_token();
    QString _ask_token(bool force);
    void _post(const Event& event);
    void _clear_plot();
    void _export_csv();
    void _copy_csv();
    void _toggle_cursors(bool on);
    void _export_range();
    void _copy_range();
    // The samples between the cursors, or none (with a warning when the stretch holds none).
    std::optional<Table> _rows_between_cursors();
    void _show_analysis();
    void _load_run(const QString& path);
    void _start_recording(const QString& name);
    void _stop_recording();
    void _update_plots();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // frame
    void _build_header(const std::optional<QString>& port, int slave, double interval);
    QWidget* _build_footer();
    QWidget* _build_left_column();
    void _remember(const QString& key, const QVariant& value);
    void _style_connect_btn(const QString& text, bool accent);
    void _set_conn_style(bool ok, const QString& text = QString());
    void _refresh_ports();
    void _on_expert_toggled(bool expert);
    void _on_window_changed(int index);
    void _toggle_pause(bool paused);
    void _on_panned();
    void _on_full_scale(double amps);
    void _toggle_full_screen();
    void _leave_full_screen();
    void _check_update();

    // connection
    std::optional<QString> _stored_token();
    void _store_token(const QString& key);
    void _forget_clear_text_key();
    QString _ask_token_once(bool force);
    void _on_connected(const QString& port);
    void _on_disconnected(const QString& reason);
    void _on_sample(double t_mono, const kelvra::RawWords& values);
    void _show_link(const RawWords& values);
    void _on_notice_action(const QString& key);
    void _release_client();

    // link health (mainwindow_health.cpp)
    void _build_health_label();
    void _watch_health();
    void _on_health(const kelvra::LinkHealth& summary);

    // commands
    bool _require_client();
    bool _ask(const QString& title, const QString& text, const QString& yes);
    bool _confirm_energize(int raw);
    void _on_setpoint_requested(int raw, const QString& marker);
    void _on_setpoint_adjusted(int raw);
    void _write_setpoint(int raw, const std::optional<QString>& marker = std::nullopt, bool confirm = true);
    void _write_field(const Reg& reg, int raw);
    void _write_direction(int value);
    bool _queue_write(const Reg& reg, qint64 raw);
    void _on_write_done(const QString& name, int raw);
    void _on_write_failed(const QString& name, const QString& error);
    void _on_tuning(const kelvra::RawWords& values);
    void _watch_step(std::optional<double> t, double target);
    void _judge_step(double t_now);
    void _on_readdressed(int addr);
    void _save_to_board();
    void _load_board_defaults();
    void _on_store_status(int status);

    // runs
    void _export_table(const Table& table, const QString& title, const QString& proposal,
                       const std::optional<QString>& name = std::nullopt);
    void _copy_table(const Table& table);
    QString _shown_name() const;
    void _rec_tick();
    void _retry_save();
    bool _save_capture(RunCapture& capture);
    void _tell_journal_failure();
    void _recover_journals();
    void _on_run_renamed(const QString& old_path, const QString& new_path);
    void _set_title(const std::optional<QString>& run_name);

    bool expert_ = false;
    bool _paused = false;
    bool _dirty = false;
    bool _replay = false;
    std::optional<StepWatch> _step;
    std::unique_ptr<RunCapture> _recording;
    std::vector<std::unique_ptr<RunCapture>> _unsaved; // runs whose save failed, kept for "Erneut speichern"
    JournalRecovery _recovery;
    Updater* _updater = nullptr;
    std::unique_ptr<QSettings> _settings;
    std::unique_ptr<TokenStore> _tokens;
    std::optional<QString> _session_token; // a key kept for this run when no credential store answers
    std::optional<QString> _connect_key;   // the key the next client is handed
    std::optional<QString> _entered_key;   // the key the operator typed in this program run
    QString _connected_port;               // the port of the connection, as it may be shown
    bool _connecting = false;              // a connection attempt waits for its key
    bool _asking_key = false;              // the key question is open
    bool _told_no_keychain = false;
    bool _told_entered_key = false;
    QTimer* _redraw_timer = nullptr;
    QTimer* _rec_timer = nullptr;
    QString _last_status_line;
    HealthWatch _health_watch;
};

} // namespace kelvra
