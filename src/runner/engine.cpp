/*
 * Runs a recipe on the board without a window: it connects, writes and reads back the parameters,
 * works through the steps sample by sample, and ends by bringing the setpoint to 0 and storing the
 * run. Signals from the Client and three timers drive it, and phase_ decides what each of them
 * means: Connecting, Parameters, Running, Stopping, Rescue, Done. Endings go through _finish,
 * which keeps the first reason and chooses between ending at once, writing the stop on the live
 * connection, and reconnecting to write it. _conclude then stores, exports and reports the exit
 * status. Step timing uses the time of the recorded rows, not the wall clock.
 */
#include "runner/engine.h"

#include "link/client.h"
#include "link/rtu.h"
#include "runs/export.h"
#include "runs/runs.h"
#include "supervision/events.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <csignal>

namespace kelvra::runner {

namespace {

QString amps(double a) {
    return QString::number(a, 'f', 1);
}

// Cuts fractions off and shows a negative time as zero. 3725.9 s becomes 3725: 1 hour, 62 % 60 = 2
// minutes and 5 seconds, so 01:02:05. Hours are not wrapped at 24.
QString clock_text(double seconds) {
    const auto s = qint64(std::max(0.0, seconds));
    return QString::asprintf("%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
}

// Only a bare ~ or a leading ~/ is replaced; mid(1) keeps the slash, so ~/runs becomes the home
// path plus /runs. A form such as ~name is left as it is.
QString expand_home(const QString& path) {
    if (path == QLatin1String("~")) return QDir::homePath();
    if (path.startsWith(QLatin1String("~/"))) return QDir::homePath() + path.mid(1);
    return path;
}

} // namespace

// Only wires the timers; nothing touches the port before start(). stop_timer_ fires once and
// limits the wait for a confirmed stop, while rescue_timer_ repeats until _stop_confirmed ends it.
Engine::Engine(Recipe recipe, Connection connection, bool unattended_ok, Progress& progress, QObject* parent)
    : QObject(parent), recipe_(std::move(recipe)), connection_(std::move(connection)),
      unattended_ok_(unattended_ok), progress_(progress) {
    stop_timer_.setSingleShot(true);
    stop_timer_.setInterval(STOP_CONFIRM_MS);
    connect(&stop_timer_, &QTimer::timeout, this, [this] {
        if (phase_ != Phase::Stopping) return;
        // No confirmation on a connection that still looks alive: go through a new one.
        _release_client();
        phase_ = Phase::Rescue;
        rescue_clock_.start();
        rescue_timer_.start();
    });
    rescue_timer_.setInterval(RESCUE_EVERY_MS);
    connect(&rescue_timer_, &QTimer::timeout, this, &Engine::_rescue_tick);
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &Engine::_on_tick);
}

// The poll thread has to be told to end before the engine's members go. This can block for as long
// as _release_client waits.
Engine::~Engine() {
    _release_client();
}

void Engine::start() {
    progress_.event(QStringLiteral("connecting"),
                    {{QStringLiteral("port"), shown_port(connection_.port)},
                     {QStringLiteral("slave"), connection_.slave}},
                    QStringLiteral("Verbinde mit %1, Adresse %2 …")
                        .arg(shown_port(connection_.port), QString::number(connection_.slave)));
    client_ = _make_client();
    client_->start();
}

// The poll interval is the inverse of the recipe's rate: 2 Hz gives 0.5 s between samples. The
// caller stores the pointer in client_ before starting the client, because the handlers write
// through client_.
Client* Engine::_make_client() {
    auto* c =
        new Client(connection_.port, connection_.slave, 1.0 / recipe_.rate_hz, nullptr, connection_.key);
    connect(c, &Client::connected, this, &Engine::_on_connected);
    connect(c, &Client::disconnected, this, &Engine::_on_disconnected);
    connect(c, &Client::sample, this, &Engine::_on_sample);
    connect(c, &Client::tuning, this, &Engine::_on_tuning);
    connect(c, &Client::write_done, this, &Engine::_on_write_done);
    connect(c, &Client::write_failed, this, &Engine::_on_write_failed);
    return c;
}

// Can be called with no client. client_ is cleared first, so a _write from here on does nothing,
// and the signals are cut before stop(), so that the end of the old connection is not taken for a
// lost one. Blocks the calling thread for up to 10 s.
void Engine::_release_client() {
    Client* old = client_;
    client_ = nullptr;
    if (!old) return;
    old->disconnect(this);
    old->stop();
    // The poll thread ends within one cycle; one blocked on a dead port is left to finish
    // on its own rather than destroyed while it runs.
    if (old->wait(10000)) delete old;
}

// The way the engine's writes go out. Without a client the request is dropped and nothing is
// noted. Otherwise touched_ obliges _finish to write a stop, and for the setpoint the word and the
// time of the last row are kept, which _run_step uses to judge whether the board has taken it
// over.
void Engine::_write(const Reg& reg, int raw) {
    if (!client_) return;
    touched_ = true;
    if (reg == regs::setpoint) {
        written_raw_ = raw;
        write_t_ = last_t_;
    }
    client_->request_write(reg, raw);
}

void Engine::interrupt(int signal) {
    const QString why = signal == SIGTERM  ? QStringLiteral("Abgebrochen (SIGTERM)")
                        : signal == SIGHUP ? QStringLiteral("Abgebrochen (SIGHUP)")
                                           : QStringLiteral("Abgebrochen (Strg+C)");
    // A further signal does not cut the stop short; it only reports that the stop is still under
    // way. The first exit status and reason stay.
    if (phase_ == Phase::Stopping || phase_ == Phase::Rescue) {
        progress_.event(QStringLiteral("note"),
                        {{QStringLiteral("text"), QStringLiteral("stop is being written")}},
                        QStringLiteral("Der Stopp wird geschrieben …"));
        return;
    }
    _finish(Exit::Interrupted, why);
}

// In normal operation the phase stays Connecting here, since the firmware can only be checked with
// the first sample. In a rescue the parameters and steps are skipped and the stop is the first
// thing requested.
void Engine::_on_connected(const QString& port) {
    if (phase_ == Phase::Rescue) {
        progress_.event(QStringLiteral("reconnected"), {},
                        QStringLiteral("Wieder verbunden — schreibe den Stopp."));
        _write(regs::setpoint, 0);
        return;
    }
    connected_once_ = true;
    progress_.event(QStringLiteral("connected"), {{QStringLiteral("port"), shown_port(port)}},
                    QStringLiteral("Verbunden mit %1.").arg(shown_port(port)));
}

// Merges instead of replacing: a register missing from this reading keeps its last known value.
// _check_parameters compares against this store.
void Engine::_on_tuning(const RawWords& values) {
    for (const Reg& reg : ALL_REGS)
        if (values.contains(reg)) tuning_.insert(reg, values.value(reg));
}

// Has to pass before the first parameter write. A firmware word that could not be read counts as
// one without a watchdog. On false the run has already been ended through _finish, so the caller
// must simply return.
bool Engine::_check_firmware(const RawWords& values) {
    const std::optional<int> fw = values.get(regs::fw);
    if (fw && *fw >= FW_SUPERVISION) return true;
    const QString version = BoardMonitor::fw_text(fw);
    if (unattended_ok_) {
        progress_.event(
            QStringLiteral("warning"), {{QStringLiteral("firmware"), version}},
            QStringLiteral("Firmware %1 ohne Watchdog: die Platine hielte den Strom, wenn der Runner "
                           "stirbt (--unattended-ok).")
                .arg(version));
        return true;
    }
    _finish(
        Exit::NoBoard,
        QStringLiteral("refused: firmware %1 has no watchdog (1.03 or newer switches the cell off when the "
                       "polls stop); the cell would keep its current if this program died. Give "
                       "--unattended-ok to run anyway.")
            .arg(version));
    return false;
}

void Engine::_on_sample(double t_mono, const RawWords& values) {
    // A board that carries a setpoint is stopped on the way out even when this runner has
    // written none yet: it may have been left on by the window or by an earlier run, or set
    // by someone else meanwhile; the runner never leaves the cell energized behind it.
    const bool energized = values.value(regs::setpoint, 0) != 0;
    if (energized && (phase_ == Phase::Parameters || phase_ == Phase::Running)) touched_ = true;
    switch (phase_) {
    case Phase::Connecting: {
        if (!_check_firmware(values)) return;
        if (energized) touched_ = true;
        // Taken before the recipe's parameters go out, as this is the value _end_step and _finish
        // put back when the recipe sets no ramp of its own. The setpoint found on the board
        // becomes written_raw_, so a first Ramp starts from it and a first Hold expects it to
        // stay.
        board_ramp_raw_ = values.get(regs::ramp);
        written_raw_ = values.value(regs::setpoint, 0);
        phase_ = Phase::Parameters;
        for (const Parameter& p : recipe_.parameters) {
            // Entered before the write is requested, so the confirmation finds its name to erase.
            // With no parameters the set stays empty and the next sample starts the run.
            pending_.insert(p.reg.qname());
            _write(p.reg, p.raw);
        }
        if (!recipe_.parameters.empty())
            progress_.event(QStringLiteral("parameters"),
                            {{QStringLiteral("count"), int(recipe_.parameters.size())}},
                            QStringLiteral("Schreibe %1 Parameter …").arg(recipe_.parameters.size()));
        return;
    }
    case Phase::Parameters:
        // This sample was read after the last write went out: it holds the new process
        // values, and the tuning read-back came before it.
        if (pending_.empty()) _check_parameters(values);
        return;
    case Phase::Running:
    case Phase::Stopping:
        break;
    case Phase::Rescue:
    case Phase::Done:
        return;
    }
    PhysRow row;
    try {
        row = rec_.append(t_mono, values);
    } catch (const IncompleteSample&) {
        // A sample with gaps is dropped whole: last_t_ stands still, and neither limits nor steps
        // are judged until the next complete one.
        return;
    }
    row = capture_->add(t_mono, row);
    if (const std::optional<QString> failure = capture_->take_failure())
        progress_.event(
            QStringLiteral("journal_failed"), {{QStringLiteral("error"), *failure}},
            QStringLiteral("Kein Journal: %1 — die Messwerte bleiben bis zum Speichern im Speicher.")
                .arg(*failure));
    last_row_ = row;
    last_t_ = row[CH_T];
    if (phase_ != Phase::Running) return;
    // Limits come before the step logic, so a sample that breaks one ends the run before the step
    // can request another setpoint.
    if (!_check_limits(row, values.value(regs::status, 0))) return;
    _run_step(last_t_, row, values);
}

// Compares raw words, so there is no rounding to allow for. Process registers are read from this
// sample, the others from tuning_. A value that was never read does not equal the written word
// either and is reported as "nichts".
void Engine::_check_parameters(const RawWords& values) {
    for (const Parameter& p : recipe_.parameters) {
        const bool process = std::find(PROCESS_REGS.begin(), PROCESS_REGS.end(), p.reg) != PROCESS_REGS.end();
        const std::optional<int> read = process ? values.get(p.reg) : tuning_.get(p.reg);
        if (read == p.raw) continue;
        _finish(Exit::Aborted, QStringLiteral("Parameter %1: geschrieben %2, gelesen %3")
                                   .arg(p.reg.qname(), p.reg.fmt(p.raw),
                                        read ? p.reg.fmt(*read) : QStringLiteral("nichts")));
        return;
    }
    if (!recipe_.parameters.empty())
        progress_.event(QStringLiteral("parameters_ok"), {},
                        QStringLiteral("Parameter geschrieben und zurückgelesen."));
    phase_ = Phase::Running;
    // Restarts the record and its time base for the run. last_t_ and write_t_ must be zero before
    // _begin_step, because _write stamps the first setpoint with last_t_; an old time there would
    // upset the confirmation delay.
    rec_.clear();
    capture_ = std::make_unique<RunCapture>(recipe_.name, RUNS_DIR, Client::monotonic());
    clock_.start();
    tick_.start();
    last_t_ = 0.0;
    write_t_ = 0.0;
    _begin_step(0.0);
}

bool Engine::_check_limits(const PhysRow& row, int status) {
    const double t = row[CH_T];
    // Remembers when a condition began and reports it only after it has lasted longer than
    // LIMIT_HOLD_S without a break. Over the limit from t = 10.0, one sample back below it at 10.6
    // clears the start, and a new excess at 10.8 counts from 10.8.
    const auto held = [&](std::optional<double>& since, bool now) {
        if (!now) {
            since.reset();
            return false;
        }
        if (!since) since = t;
        return t - *since > LIMIT_HOLD_S;
    };
    if (recipe_.max_cell_voltage_v &&
        held(over_voltage_since_, row[CH_CELL_VOLTAGE] > *recipe_.max_cell_voltage_v)) {
        _finish(Exit::Aborted, QStringLiteral("Grenzwert: Zellenspannung %1 V über %2 V länger als 1 s")
                                   .arg(amps(row[CH_CELL_VOLTAGE]), amps(*recipe_.max_cell_voltage_v)));
        return false;
    }
    if (recipe_.max_current_a && held(over_current_since_, row[CH_CELL_CURRENT] > *recipe_.max_current_a)) {
        _finish(Exit::Aborted, QStringLiteral("Grenzwert: Zellenstrom %1 A über %2 A länger als 1 s")
                                   .arg(amps(row[CH_CELL_CURRENT]), amps(*recipe_.max_current_a)));
        return false;
    }
    for (std::size_t i = 0; i < STATUS_BITS.size(); ++i) {
        const auto& [bit, name] = STATUS_BITS[i];
        if (!(recipe_.abort_mask & bit)) continue;
        const bool on = status & bit;
        // The board shows COMMS_LOST in one reply only, after it has already dropped the
        // setpoint: there is nothing left to wait for.
        if ((bit == STATUS_COMMS_LOST && on) || held(bit_since_[i], on)) {
            _finish(Exit::Aborted,
                    QStringLiteral("Statusbit %1 gesetzt%2")
                        .arg(QString::fromLatin1(name.data(), qsizetype(name.size())),
                             bit == STATUS_COMMS_LOST ? QString() : QStringLiteral(" länger als 1 s")));
            return false;
        }
    }
    return true;
}

// Valid only while cursor_.top is inside the recipe, so not after _advance has returned false.
// Repeat blocks are resolved one level deep.
const Step& Engine::_current() const {
    const Step& top = recipe_.steps[cursor_.top];
    return top.kind == StepKind::Repeat ? top.steps[cursor_.inner] : top;
}

// Moves to the next step and returns false when the recipe is through. Cycles count from 1: a
// block of two steps with repeat 3 runs inner 0, 1 in cycles 1, 2 and 3; then cycle reaches 4,
// both counters are reset and top moves on.
bool Engine::_advance() {
    const Step& top = recipe_.steps[cursor_.top];
    if (top.kind == StepKind::Repeat) {
        if (++cursor_.inner < top.steps.size()) return true;
        cursor_.inner = 0;
        if (++cursor_.cycle <= top.repeat) return true;
    }
    cursor_.cycle = 1;
    cursor_.inner = 0;
    return ++cursor_.top < recipe_.steps.size();
}

// The cursor counts from 0 and the text from 1: top 1 of 4 in cycle 3 of 5 reads "Schritt 2 von 4,
// Zyklus 3 von 5".
QString Engine::_where() const {
    const Step& top = recipe_.steps[cursor_.top];
    QString s = QStringLiteral("Schritt %1 von %2")
                    .arg(QString::number(cursor_.top + 1), QString::number(recipe_.steps.size()));
    if (top.kind == StepKind::Repeat)
        s += QStringLiteral(", Zyklus %1 von %2")
                 .arg(QString::number(cursor_.cycle), QString::number(top.repeat));
    return s;
}

// Logs the step for the stored run, reports it and sends its first writes; _run_step does the rest
// on later samples. t is the time of the row that ended the previous step, so steps join without a
// gap.
void Engine::_begin_step(double t) {
    const Step& s = _current();
    const Step& top = recipe_.steps[cursor_.top];
    step_t0_ = t;
    QJsonObject entry{{QStringLiteral("t"), t},
                      {QStringLiteral("kind"), kind_key(s.kind)},
                      {QStringLiteral("step"), int(cursor_.top + 1)}};
    if (top.kind == StepKind::Repeat) entry.insert(QStringLiteral("cycle"), cursor_.cycle);
    step_log_.append(entry);
    QJsonObject fields = entry;
    fields.insert(QStringLiteral("of"), int(recipe_.steps.size()));
    fields.insert(QStringLiteral("text"), describe(s));
    progress_.event(QStringLiteral("step"), fields, QStringLiteral("%1: %2").arg(_where(), describe(s)));

    target_raw_ = int(regs::setpoint.to_raw(s.amps));
    switch (s.kind) {
    case StepKind::Hold:
    case StepKind::Repeat:
        break;
    case StepKind::Set:
        _write(regs::setpoint, target_raw_);
        break;
    case StepKind::Step:
        watch_ = StepWatch::begin(rec_, t, s.amps, s.seconds);
        _write(regs::setpoint, target_raw_);
        break;
    case StepKind::Ramp:
        // Starts from the last requested setpoint, not from a measured current. A falling ramp
        // sends nothing here, as _run_step walks it down, and an equal target only waits out its
        // time.
        start_raw_ = written_raw_;
        if (target_raw_ > start_raw_) {
            // A rise goes through the board's own ramp, set for this step alone.
            const int raw =
                top.kind == StepKind::Repeat && cursor_.cycle > 1 ? s.ramp_raw_again : s.ramp_raw_first;
            // Requested ahead of the setpoint, or the rise would begin at the previous rate. Later
            // cycles of a block use their own ramp value, since they may rise from the block's
            // last setpoint instead of the one before the block.
            _write(regs::ramp, raw);
            ramp_changed_ = true;
            _write(regs::setpoint, target_raw_);
        }
        break;
    }
}

void Engine::_run_step(double t, const PhysRow& row, const RawWords& values) {
    const Step& s = _current();
    // A missing setpoint reads as -1, which matches no written word and so counts as unconfirmed;
    // the message shows it as 0.
    const int read = values.value(regs::setpoint, -1);
    // Right after a write the readback may still be old, hence the delay. Once it has passed, this
    // also catches a setpoint that changes without a write from here, on the first sample that
    // shows it.
    if (read != written_raw_ && t - write_t_ > SETPOINT_CONFIRM_S) {
        _finish(Exit::Aborted,
                QStringLiteral("Die Platine übernimmt den Sollwert nicht (gelesen %1 A statt %2 A)")
                    .arg(regs::setpoint.fmt(std::max(read, 0)), regs::setpoint.fmt(written_raw_)));
        return;
    }
    const bool confirmed = read == written_raw_;
    const double elapsed = t - step_t0_;
    bool done = false;
    switch (s.kind) {
    case StepKind::Hold:
        done = elapsed >= s.seconds;
        break;
    case StepKind::Set:
        done = confirmed && elapsed >= s.seconds;
        break;
    case StepKind::Step:
        // No result yet means the watch goes on with the next sample. The text needs the watch's
        // target, so it is made before the reset. A step that has not settled ends the whole run.
        if (const std::optional<StepResult> result = watch_->judge(rec_, t)) {
            const QString text = result->text(watch_->target);
            watch_.reset();
            if (!result->settled()) {
                _finish(Exit::NotSettled, text);
                return;
            }
            progress_.event(QStringLiteral("settled"), {{QStringLiteral("text"), text}}, text);
            done = true;
        }
        break;
    case StepKind::Ramp:
        if (target_raw_ < start_raw_ && written_raw_ != target_raw_) {
            // A fall applies at once on the board; walk it down in small setpoint steps.
            const double share = std::min(1.0, elapsed / s.seconds);
            // Example: from raw 60 to 0 in 10 s, at 2.5 s the share is 0.25 and 45 is due. The
            // largest of the three candidates wins, so a single write lowers the setpoint by at
            // most FALL_STEP_RAW and never passes the target. After a gap between samples the fall
            // catches up in several writes and may outlast its time.
            const int due = int(std::lround(start_raw_ + (target_raw_ - start_raw_) * share));
            const int next = std::max({due, written_raw_ - FALL_STEP_RAW, target_raw_});
            if (next != written_raw_) _write(regs::setpoint, next);
        } else {
            // For a fall this is reached only once the target itself has been written, so the step
            // ends when the time is up and the board shows that last value.
            done = confirmed && elapsed >= s.seconds;
        }
        break;
    case StepKind::Repeat:
        done = true;
        break;
    }
    Q_UNUSED(row);
    if (done) _end_step(t);
}

// The order matters: the ramp goes back before the next step may set its own, and the report is
// made before _advance, because _where reads the cursor.
void Engine::_end_step(double t) {
    if (ramp_changed_) {
        // The recipe's own ramp goes back, or the board's as it was found.
        _write(regs::ramp, recipe_.ramp_raw().value_or(board_ramp_raw_.value_or(0)));
        ramp_changed_ = false;
    }
    progress_.event(
        QStringLiteral("step_done"),
        {{QStringLiteral("t"), t}, {QStringLiteral("step"), int(cursor_.top + 1)}},
        QStringLiteral("%1 beendet nach %2 s").arg(_where(), QString::number(t - step_t0_, 'f', 1)));
    if (!_advance()) {
        // A completed recipe also goes through _finish, so a board that was touched gets its
        // setpoint 0 here as well.
        _finish(Exit::Done, QStringLiteral("Rezept vollständig ausgeführt"));
        return;
    }
    _begin_step(t);
}

void Engine::_on_tick() {
    if (phase_ != Phase::Running || !last_row_) return;
    // What is left: the rest of this step, the rest of its block, then every later step.
    const Step& top = recipe_.steps[cursor_.top];
    // A step can overrun while it waits for confirmation; the clamp keeps the overrun from
    // shortening the estimate for the steps that follow.
    double left = std::max(0.0, duration_of(_current()) - (last_t_ - step_t0_));
    if (top.kind == StepKind::Repeat) {
        for (std::size_t i = cursor_.inner + 1; i < top.steps.size(); ++i)
            left += duration_of(top.steps[i]);
        double cycle = 0.0;
        for (const Step& inner : top.steps)
            cycle += duration_of(inner);
        // Only the cycles after the current one: in cycle 2 of 5 that is three full cycles, on top
        // of the rest of this one added above.
        left += cycle * (top.repeat - cursor_.cycle);
    }
    for (std::size_t i = cursor_.top + 1; i < recipe_.steps.size(); ++i)
        left += duration_of(recipe_.steps[i]);
    const PhysRow& row = *last_row_;
    progress_.status({{QStringLiteral("step"), int(cursor_.top + 1)},
                      {QStringLiteral("of"), int(recipe_.steps.size())},
                      {QStringLiteral("elapsed_s"), last_t_},
                      {QStringLiteral("remaining_s"), left},
                      {QStringLiteral("current_a"), row[CH_CELL_CURRENT]},
                      {QStringLiteral("voltage_v"), row[CH_CELL_VOLTAGE]}},
                     QStringLiteral("%1 · %2 vergangen · noch %3 · %4 A · %5 V")
                         .arg(_where(), clock_text(last_t_), clock_text(left), amps(row[CH_CELL_CURRENT]),
                              amps(row[CH_CELL_VOLTAGE])));
}

void Engine::_on_write_done(const QString& name, int raw) {
    if (phase_ == Phase::Parameters) {
        pending_.erase(name);
        return;
    }
    // Only setpoint 0 counts as the stop. The confirmation of the ramp that _finish puts back must
    // not end the wait.
    if ((phase_ == Phase::Stopping || phase_ == Phase::Rescue) && name == regs::setpoint.qname() && raw == 0)
        _stop_confirmed(true);
}

void Engine::_on_write_failed(const QString& name, const QString& error) {
    switch (phase_) {
    case Phase::Parameters:
    case Phase::Running:
        _finish(Exit::Aborted, QStringLiteral("Schreiben von %1 abgelehnt: %2").arg(name, error));
        return;
    case Phase::Stopping:
    case Phase::Rescue:
        // The stop is tried again until it is confirmed or the time is up.
        if (name == regs::setpoint.qname()) _write(regs::setpoint, 0);
        return;
    case Phase::Connecting:
    case Phase::Done:
        return;
    }
}

void Engine::_on_disconnected(const QString& reason) {
    // Has to come before the switch: with client_ empty, _finish takes the reconnecting route
    // instead of writing to a dead connection. During a rescue this is all that is needed, as the
    // next _rescue_tick sees no client and makes a new one.
    _release_client();
    switch (phase_) {
    case Phase::Connecting:
        _finish(Exit::NoBoard, QStringLiteral("could not connect: %1")
                                   .arg(reason.isEmpty() ? QStringLiteral("closed") : reason));
        return;
    case Phase::Parameters:
    case Phase::Running:
        // Whatever the recipe lists, a lost connection ends it: nothing can be watched.
        _finish(Exit::Aborted, QStringLiteral("Verbindung verloren: %1").arg(reason));
        return;
    case Phase::Stopping:
        phase_ = Phase::Rescue;
        stop_timer_.stop();
        rescue_clock_.start();
        rescue_timer_.start();
        return;
    case Phase::Rescue:
    case Phase::Done:
        return;
    }
}

// The first call decides status and reason; later ones, such as a refused write after a limit was
// exceeded, change nothing. An untouched board ends at once, a live connection gets the stop, and
// a lost one leads to the rescue.
void Engine::_finish(Exit status, const QString& reason) {
    if (phase_ == Phase::Stopping || phase_ == Phase::Rescue || phase_ == Phase::Done) return;
    exit_ = status;
    reason_ = reason;
    tick_.stop();
    if (!touched_) {
        // Nothing was written: the board is as it was found.
        _release_client();
        _conclude();
        return;
    }
    if (client_) {
        // Set before the writes, so that their answers are handled as those of the stop and not as
        // those of a running step.
        phase_ = Phase::Stopping;
        _write(regs::setpoint, 0);
        if (ramp_changed_) {
            // The ramp may follow the stop, because a lower setpoint applies at once on the board
            // whatever the ramp says.
            _write(regs::ramp, recipe_.ramp_raw().value_or(board_ramp_raw_.value_or(0)));
            ramp_changed_ = false;
        }
        stop_timer_.start();
        return;
    }
    phase_ = Phase::Rescue;
    progress_.event(QStringLiteral("reconnecting"), {},
                    QStringLiteral("Verbindung weg — versuche 60 s lang, den Stopp zu schreiben …"));
    rescue_clock_.start();
    rescue_timer_.start();
}

// Checks the time limit first, then makes a client only when there is none, so a connection
// attempt still in progress is not disturbed by the ticks.
void Engine::_rescue_tick() {
    if (phase_ != Phase::Rescue) return;
    if (rescue_clock_.elapsed() >= RESCUE_FOR_MS) {
        _release_client();
        _stop_confirmed(false);
        return;
    }
    if (!client_) {
        client_ = _make_client();
        client_->start();
    }
}

// Ends both Stopping and Rescue; the guard makes a second call harmless. The phase is read before
// _conclude overwrites it, since the added reason depends on whether the stop needed a new
// connection.
void Engine::_stop_confirmed(bool confirmed) {
    if (phase_ == Phase::Done) return;
    const bool rescued = phase_ == Phase::Rescue;
    stop_timer_.stop();
    rescue_timer_.stop();
    _release_client();
    if (!confirmed)
        reason_ += QStringLiteral(" — Stopp NICHT geschrieben: Platine 60 s lang nicht erreichbar");
    else if (rescued)
        reason_ += QStringLiteral(" — Stopp nach Wiederverbindung geschrieben");
    progress_.event(QStringLiteral("stopped"), {{QStringLiteral("confirmed"), confirmed}},
                    confirmed ? QStringLiteral("Sollwert 0 A geschrieben.")
                              : QStringLiteral("Sollwert 0 A NICHT bestätigt."));
    _conclude();
}

void Engine::_store_run() {
    // A run that ended before its first step has no capture, and one without rows has nothing
    // worth storing. Neither is exported.
    if (!capture_ || capture_->empty()) return;
    Json extra = Json::object();
    extra["recipe"] = QFileInfo(recipe_.file).fileName().toStdString();
    // Carries the step log from Qt's JSON type to the one used by the run file, by way of compact
    // text.
    extra["steps"] = Json::parse(QJsonDocument(step_log_).toJson(QJsonDocument::Compact).toStdString());
    extra["end"] = reason_.toStdString();
    try {
        run_path_ = capture_->store(extra);
        progress_.event(
            QStringLiteral("stored"),
            {{QStringLiteral("path"), run_path_}, {QStringLiteral("samples"), capture_->rows()}},
            QStringLiteral("Gespeichert: %1 (%2 Punkte)").arg(run_path_, QString::number(capture_->rows())));
    } catch (const std::exception& e) {
        // The rows stay in the journal; the window makes a run of it at its next start.
        const QString journal = capture_->journal_path();
        progress_.event(
            QStringLiteral("store_failed"),
            {{QStringLiteral("error"), QString::fromUtf8(e.what())}, {QStringLiteral("journal"), journal}},
            QStringLiteral("Speichern fehlgeschlagen: %1. Die Messwerte bleiben im Journal %2.")
                .arg(QString::fromUtf8(e.what()), journal));
        // Exports are made from the stored run file, so without it there is nothing to export.
        return;
    }
    const QString folder = recipe_.folder ? expand_home(*recipe_.folder) : QDir::currentPath();
    for (const QString& format : recipe_.formats) {
        // Each format has its own try, so one failed export does not keep the others from being
        // written. It is reported but leaves the exit status as it is.
        try {
            if (!QDir().mkpath(folder))
                throw ExportError(QStringLiteral("%1: cannot make the folder").arg(folder).toStdString());
            const QString dest =
                free_file(folder, QFileInfo(run_path_).completeBaseName(), QLatin1Char('.') + format);
            export_run(run_path_, dest);
            exports_ << dest;
            progress_.event(QStringLiteral("exported"), {{QStringLiteral("path"), dest}},
                            QStringLiteral("Exportiert: %1").arg(dest));
        } catch (const std::exception& e) {
            progress_.event(QStringLiteral("export_failed"),
                            {{QStringLiteral("error"), QString::fromUtf8(e.what())}},
                            QStringLiteral("Export fehlgeschlagen: %1").arg(QString::fromUtf8(e.what())));
        }
    }
}

void Engine::_conclude() {
    // Set first, so that signals and timers arriving during the storing find the run closed.
    phase_ = Phase::Done;
    tick_.stop();
    _store_run();
    QJsonObject fields{{QStringLiteral("status"), int(exit_)}, {QStringLiteral("reason"), reason_}};
    if (!run_path_.isEmpty()) fields.insert(QStringLiteral("run"), run_path_);
    progress_.event(QStringLiteral("end"), fields,
                    QStringLiteral("Ende (Status %1): %2").arg(QString::number(int(exit_)), reason_));
    // Emitted from the event loop, after the handler that led here has returned, so a receiver may
    // delete the engine. Should the engine go earlier, the call is dropped with it.
    QTimer::singleShot(0, this, [this] { emit finished(int(exit_)); });
}

} // namespace kelvra::runner
