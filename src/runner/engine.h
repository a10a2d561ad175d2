#pragma once
// The engine of kelvra-run: drives the board through a recipe on the window's poll thread,
// records the run as the window records one, and leaves the cell without current on every
// way out. Everything happens in the thread of the engine's event loop; the poll thread
// only reads and writes the port.

#include "link/registers.h"
#include "runner/options.h"
#include "runner/progress.h"
#include "runner/recipe.h"
#include "runs/capture.h"
#include "runs/step_watch.h"
#include "view/recording.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QObject>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace kelvra {
class Client;
}

namespace kelvra::runner {

// A lost connection is answered by reconnecting this often, for this long, only to write
// the stop: the board may have come back (a tunnel that dropped, an adapter replugged).
inline constexpr int RESCUE_EVERY_MS = 2000;
inline constexpr int RESCUE_FOR_MS = 60000;
// How long the stop may take to be confirmed on a live connection before the runner
// treats the connection as lost.
inline constexpr int STOP_CONFIRM_MS = 5000;
// How long a setpoint may take to read back before the board counts as not following.
inline constexpr double SETPOINT_CONFIRM_S = 5.0;
// A limit or a status bit must hold this long before it aborts the recipe: a single
// noisy sample is no reason to stop a day-long test.
inline constexpr double LIMIT_HOLD_S = 1.0;
// A falling ramp is walked down in setpoint steps no larger than this, one per poll.
inline constexpr int FALL_STEP_RAW = 1;

struct Connection {
    QString port;
    int slave = 1;
    std::optional<QString> key;
};

class Engine : public QObject {
    Q_OBJECT
public:
    Engine(Recipe recipe, Connection connection, bool unattended_ok, Progress& progress,
           QObject* parent = nullptr);
    ~Engine() override;

    // Connects and runs the recipe; `finished` follows once, with the exit status.
    void start();
    // Ctrl-C (SIGINT) or SIGTERM: the stop goes out first, then the run is stored.
    void interrupt(int signal);

    // Where the run was stored, once it was.
    QString run_path() const { return run_path_; }

signals:
    void finished(int status);

private:
    enum class Phase { Connecting, Parameters, Running, Stopping, Rescue, Done };
    struct Cursor {
        std::size_t top = 0;   // index in recipe.steps
        int cycle = 1;         // of a repeat block
        std::size_t inner = 0; // index in a block's steps
    };

    void _on_connected(const QString& port);
    void _on_sample(double t_mono, const kelvra::RawWords& values);
    void _on_tuning(const kelvra::RawWords& values);
    void _on_write_done(const QString& name, int raw);
    void _on_write_failed(const QString& name, const QString& error);
    void _on_disconnected(const QString& reason);
    void _on_tick();

    Client* _make_client();
    void _release_client();
    void _write(const Reg& reg, int raw);

    bool _check_firmware(const RawWords& values);
    void _check_parameters(const RawWords& values);
    bool _check_limits(const PhysRow& row, int status);
    void _begin_step(double t);
    void _run_step(double t, const PhysRow& row, const RawWords& values);
    void _end_step(double t);
    const Step& _current() const;
    bool _advance();

    // Every way out leads here: the stop is written first, then the run is stored.
    void _finish(Exit status, const QString& reason);
    void _rescue_tick();
    void _stop_confirmed(bool confirmed);
    void _conclude();
    void _store_run();
    QString _where() const;

    Recipe recipe_;
    Connection connection_;
    bool unattended_ok_;
    Progress& progress_;

    Client* client_ = nullptr;
    Phase phase_ = Phase::Connecting;
    bool connected_once_ = false;
    bool touched_ = false; // something was written to the board, or it carried a setpoint

    // parameters
    std::set<QString> pending_;
    RawWords tuning_;
    bool parameters_written_ = false;
    std::optional<int> board_ramp_raw_; // the ramp register as found, for recipes that set none

    // the run
    Recording rec_; // the live rows, for the step watch
    std::unique_ptr<RunCapture> capture_;
    QJsonArray step_log_;
    QElapsedTimer clock_;
    double last_t_ = 0.0;

    // the step in progress
    Cursor cursor_;
    std::size_t step_number_ = 0; // 1-based top-level number shown
    double step_t0_ = 0.0;
    int target_raw_ = 0;
    int written_raw_ = 0;  // the setpoint last written
    double write_t_ = 0.0; // when it was written
    int start_raw_ = 0;    // the setpoint when a ramp began
    bool ramp_changed_ = false;
    std::optional<StepWatch> watch_;

    // limits: since when each has held
    std::optional<double> over_voltage_since_;
    std::optional<double> over_current_since_;
    std::array<std::optional<double>, STATUS_BITS.size()> bit_since_{};

    // the way out
    Exit exit_ = Exit::Done;
    QString reason_;
    QTimer stop_timer_;
    QTimer rescue_timer_;
    QElapsedTimer rescue_clock_;
    QTimer tick_;
    QString run_path_;
    QStringList exports_;
    std::optional<PhysRow> last_row_;
};

} // namespace kelvra::runner
