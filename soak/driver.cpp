/*
 * Runs the main window against a simulator process for a set number of minutes, with random faults
 * and operator actions, and judges the outcome. start() launches the simulator, then the window,
 * fills the sample buffer and starts two timers. _tick() paces faults, actions, recordings and
 * memory samples by clock_, while the other timer answers dialogs. _watch_connection() follows the
 * window's events and keeps the loss counters. When time is up, _finish() lets the connection
 * settle and emits finished; report() then has its final values.
 */
#include "soak/driver.h"

#include "app/token_store.h"
#include "link/client.h"
#include "link/registers.h"
#include "operation/panel.h"
#include "runs/runs.h"
#include "supervision/notices.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace kelvra::soak {

namespace {

constexpr int TICK_MS = 100;
// Memory counts as "after the buffer filled" once the window has run this long live.
constexpr double WARM_UP_S = 120.0;
constexpr double MEMORY_EVERY_S = 10.0;
// A client gone without a report for this long is an unreported loss.
constexpr double UNREPORTED_AFTER_S = 2.0;

// Losses and connections are recognized only by these beginnings of the window's event texts. If
// the window's wording changes these must follow, or a reported loss would be counted as
// unreported.
const QString LOST = QStringLiteral("Verbindung verloren: ");
const QString CONNECTED = QStringLiteral("Verbunden mit ");

} // namespace

// Takes the process's own resident size from Linux's /proc: "VmRSS:   123456 kB" is cut to "123456
// kB" and then to 123456. Returns 0 when the file or the line is absent, which _sample_memory()
// treats as having no baseline yet.
qint64 resident_kb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

Driver::Driver(Settings settings) : settings_(std::move(settings)), random_(settings_.seed) {
    tick_.setInterval(TICK_MS);
    connect(&tick_, &QTimer::timeout, this, &Driver::_tick);
    // A timer does not fire again while its own handler runs, and a confirmation opened by
    // one of our actions runs its event loop inside that handler: a second timer answers it.
    dialogs_.setInterval(TICK_MS);
    connect(&dialogs_, &QTimer::timeout, this, &Driver::_answer_dialogs);
}

Driver::~Driver() {
    // The timers' handlers use window_ and sim_, so they stop first. The window goes before the
    // simulator, so its far end still exists while it closes.
    tick_.stop();
    dialogs_.stop();
    window_.reset();
    sim_.reset();
}

void Driver::_log(const QString& line) {
    std::fprintf(stderr, "[%7.1f s] %s\n", clock_.isValid() ? clock_.elapsed() / 1000.0 : 0.0,
                 qPrintable(line));
    std::fflush(stderr);
}

bool Driver::start() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The simulator reads the key from this variable when --key is absent, so it need not appear
    // among the arguments. The token store below gets the same value; with different ones the
    // tunnel would refuse the window.
    env.insert(QStringLiteral("TUNLOK_TOKEN"), settings_.key);
    sim_ = std::make_unique<testing::SimProcess>(
        QStringList{QStringLiteral("--tunnel"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--latency"),
                    QStringLiteral("16"), QStringLiteral("--seed"), QString::number(settings_.seed)},
        env);
    // Port 0 lets the system choose a free port, so the simulator must be up before the window can
    // be given its address.
    if (!sim_->start()) {
        std::fprintf(stderr, "soak: %s\n", qPrintable(sim_->error()));
        return false;
    }
    rss_start_ = resident_kb();

    auto* tokens = new MemoryTokenStore(true);
    tokens->write(settings_.key);
    const QString port = QStringLiteral("%1:%2").arg(sim_->tunnel_host()).arg(sim_->tunnel_port());
    window_ = std::make_unique<MainWindow>(port, 1, 1.0 / settings_.rate, true,
                                           new QSettings(settings_.settings, QSettings::IniFormat), tokens);

    // Two hours of samples before the first live one, on the poll thread's clock, so the
    // buffer is full from the start and every live sample pushes the oldest one out.
    RawWords words;
    const double interval = 1.0 / settings_.rate;
    const double now = Client::monotonic();
    for (qsizetype i = 0; i < BUFFER_LEN; ++i) {
        const int current = int(15 + 3 * std::sin(i * 0.001));
        words.insert(regs::ctrl_voltage, 25);
        words.insert(regs::cell_voltage, 30 + current / 5);
        words.insert(regs::cell_current, current);
        words.insert(regs::setpoint, 15);
        words.insert(regs::ramp, 0);
        words.insert(regs::breakthrough, 30);
        words.insert(regs::direction, 0);
        words.insert(regs::status, 0);
        words.insert(regs::reg_phase, 2);
        // The first sample lies BUFFER_LEN intervals back and the last one interval before now, so
        // the times rise and the live samples continue them.
        window_->rec.append(now - double(BUFFER_LEN - i) * interval, words);
    }
    _log(QStringLiteral("buffer pre-filled with %1 samples").arg(window_->rec.size()));

    window_->show();
    window_->connect_now();
    clock_.start();
    next_fault_ = 5.0;
    next_action_ = 3.0;
    next_record_ = 10.0;
    tick_.start();
    dialogs_.start();
    return true;
}

QString Driver::_sim(const QString& command) {
    const QString answer = sim_->command(command);
    if (!answer.startsWith(QStringLiteral("ok"))) _log(QStringLiteral("sim: %1 -> %2").arg(command, answer));
    return answer;
}

void Driver::_answer_dialogs() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    // Agreeing lets the operator's action go through. A message box without an accepting button
    // falls through to the next test, since QMessageBox is itself a QDialog, and is rejected.
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        for (QAbstractButton* button : box->buttons()) {
            const auto role = box->buttonRole(button);
            if (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole) {
                ++actions_[QStringLiteral("dialog answered")];
                button->click();
                return;
            }
        }
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        ++actions_[QStringLiteral("dialog closed")];
        dialog->reject();
    }
}

// One step of the run. The end of the run is tested before the due times, so no fault or action
// starts once time is up. New due times are reckoned from t as read at the start of the step, even
// if an action held it up.
void Driver::_tick() {
    // While a confirmation is open, the other timer answers it; nothing else happens.
    if (QApplication::activeModalWidget()) return;
    static bool busy = false;
    if (busy) return;
    busy = true;
    const double t = clock_.elapsed() / 1000.0;

    _watch_connection();
    _sample_memory();
    if (t >= settings_.minutes * 60.0) {
        busy = false;
        _finish();
        return;
    }
    if (measfault_off_at_ >= 0 && t >= measfault_off_at_) {
        _sim(QStringLiteral("measfault off"));
        measfault_off_at_ = -1.0;
    }
    if (t >= next_fault_) {
        _fault();
        // Draws are in tenths of a second: 30 to 120 puts the next fault 3 to 12 s away, and 20 to
        // 80 below puts the next action 2 to 8 s away.
        next_fault_ = t + _pick(30, 120) / 10.0;
    }
    if (t >= next_action_) {
        if (window_->client) _operator_action();
        next_action_ = t + _pick(20, 80) / 10.0;
    }
    // An operator answers a lost connection first: a recording started or saved meanwhile
    // would post its own line over the loss, and with it the strip's button. A question box
    // of the operator's action above runs its own event loop, in which the connection may
    // have gone: look at the events again before touching the recording.
    _watch_connection();
    // next_record_ does not move while a loss is open, so a recording that comes due then is
    // toggled once the connection has recovered.
    if (t >= next_record_ && !loss_open_) {
        _toggle_recording();
        next_record_ = t + _pick(20, 90);
    }
    busy = false;
}

// Handles the events posted since the last call, events_seen_ being the number already read. With
// loss_open_ and reconnect_at_ both set, a press of the button is due; with loss_open_ alone it
// was pressed and the outcome is awaited. Example: a loss at 12.0 s with a draw of 25 is pressed
// at 14.5 s. If that attempt fails and the next one succeeds, losses_ and reconnects_ have each
// grown by 2 and recoveries_ by 1.
void Driver::_watch_connection() {
    const double t = clock_.elapsed() / 1000.0;
    const QList<Event>& events = window_->notices->events();
    for (; events_seen_ < events.size(); ++events_seen_) {
        const Event& e = events.at(events_seen_);
        if (e.text.startsWith(LOST)) {
            if (loss_open_ && !reconnect_at_.has_value()) {
                // Pressed and still no connection: the attempt itself failed, which is a
                // new loss with its own report.
                ++losses_;
                reconnect_at_ = t + _pick(10, 40) / 10.0;
            } else if (loss_open_) {
                // The press is still pending, so no new attempt was made that could have failed:
                // this is the same loss again.
                ++duplicate_losses_;
                problems_ << QStringLiteral("loss reported twice: %1").arg(e.text);
            } else {
                ++losses_;
                loss_open_ = true;
                reconnect_at_ = t + _pick(10, 40) / 10.0;
            }
            offline_since_ = -1.0;
        } else if (e.text.startsWith(CONNECTED)) {
            if (loss_open_ && !reconnect_at_) {
                ++recoveries_;
                loss_open_ = false;
            }
        } else if (e.text.startsWith(QStringLiteral("Speichern fehlgeschlagen"))) {
            problems_ << e.text;
        }
    }

    if (reconnect_at_ && t >= *reconnect_at_) {
        // Cleared before the press, because an empty reconnect_at_ is what tells the event loop
        // above that the next loss or connection is the outcome of an attempt.
        reconnect_at_.reset();
        NoticeStrip* strip = window_->notices;
        const bool offered = strip->action() == QString(ACTION_RECONNECT) &&
                             strip->action_button()->isVisible() &&
                             strip->action_button()->text() == QStringLiteral("Erneut verbinden");
        if (!offered) {
            const QList<Event>& events = strip->events();
            problems_ << QStringLiteral(
                             "a loss without the \"Erneut verbinden\" button (action %1, shown: %2)")
                             .arg(strip->action().value_or(QStringLiteral("none")),
                                  events.isEmpty() ? QString() : events.last().text);
            // The missing button is noted as a problem, but the connection is still restored so
            // the run can go on. The attempt counts in reconnects_ either way, which keeps it
            // level with losses_.
            window_->connect_now();
        } else {
            strip->action_button()->click();
        }
        ++reconnects_;
    }

    // The client went away although nobody stopped it and nothing was reported.
    if (!window_->client && !loss_open_) {
        // Counted from the first step that sees no client; a report that arrives in time resets it
        // in the loop above. Otherwise the driver reconnects by itself, leaving losses_ and
        // reconnects_ alone, as no button press belongs to this loss.
        if (offline_since_ < 0) offline_since_ = t;
        if (t - offline_since_ > UNREPORTED_AFTER_S) {
            ++unreported_losses_;
            problems_ << QStringLiteral("connection gone without a report");
            window_->connect_now();
            offline_since_ = -1.0;
        }
    } else {
        offline_since_ = -1.0;
    }
}

void Driver::_fault() {
    static const std::array<const char*, 11> KINDS{"silence", "garbage",     "badcrc",   "wrongslave",
                                                   "runt",    "short",       "delay",    "hangup",
                                                   "restart", "overcurrent", "measfault"};
    QString kind = QString::fromLatin1(KINDS[std::size_t(_pick(0, int(KINDS.size()) - 1))]);
    // The board trips its overcurrent supervision only in a regulated run.
    while (kind == QLatin1String("overcurrent") && !(window_->client && window_->panel->running()))
        kind = QString::fromLatin1(KINDS[std::size_t(_pick(0, int(KINDS.size()) - 1))]);
    QString command;
    if (kind == QLatin1String("silence")) {
        // Up to a dozen lost requests: short ones are ridden out, long ones lose the link.
        command = QStringLiteral("silence %1").arg(_pick(1, 12 * 5));
    } else if (kind == QLatin1String("delay")) {
        command = QStringLiteral("delay %1 %2").arg(_pick(20, 900)).arg(_pick(1, 20));
    } else if (kind == QLatin1String("hangup")) {
        command = QStringLiteral("hangup tunnel");
    } else if (kind == QLatin1String("restart") || kind == QLatin1String("overcurrent")) {
        command = kind;
    } else if (kind == QLatin1String("measfault")) {
        // One measurement fault at a time: a second would push back the switch-off time of the
        // first. Such a draw injects nothing and is not counted.
        if (measfault_off_at_ >= 0) return;
        command = QStringLiteral("measfault on");
        measfault_off_at_ = clock_.elapsed() / 1000.0 + _pick(2, 12);
    } else {
        command = QStringLiteral("%1 %2").arg(kind).arg(_pick(1, 12));
    }
    const QString answer = _sim(command);
    ++faults_[answer.startsWith(QStringLiteral("ok")) ? kind : kind + QStringLiteral(" (refused)")];
    // About one fault in ten is followed by a clear, which is counted in the same table as the
    // faults.
    if (_pick(0, 9) == 0) {
        _sim(QStringLiteral("clear"));
        ++faults_[QStringLiteral("clear")];
    }
}

// Works the window's own widgets as a user would. click() does nothing on a disabled button, so
// most counters here tell attempts, not effects. A click may open a confirmation and return only
// after _answer_dialogs() has dealt with it, and the connection may have changed by then.
void Driver::_operator_action() {
    ControlPanel* panel = window_->panel;
    switch (_pick(0, 5)) {
    case 0: { // a new setpoint, started
        const double amps = _pick(3, 40) / 10.0;
        panel->sp_spin->setValue(amps);
        panel->apply_btn->click();
        ++actions_[QStringLiteral("setpoint")];
        break;
    }
    case 1: // stop the cell
        panel->stop_btn->click();
        ++actions_[QStringLiteral("stop")];
        break;
    case 2: // a step response
        panel->jump_spin->setValue(_pick(5, 40) / 10.0);
        panel->jump_btn->click();
        ++actions_[QStringLiteral("step")];
        break;
    case 3: { // a tuning or process parameter
        struct Choice {
            const Reg* reg;
            int lo, hi;
        };
        static const std::array<Choice, 7> CHOICES{{{&regs::ramp, 0, 300},
                                                    {&regs::breakthrough, 25, 80},
                                                    {&regs::tune_step, 1, 5},
                                                    {&regs::tune_dwell, 5, 40},
                                                    {&regs::tune_detect, 1, 8},
                                                    {&regs::tune_kp, 0, 40},
                                                    {&regs::tune_ki, 20, 120}}};
        const Choice& c = CHOICES[std::size_t(_pick(0, int(CHOICES.size()) - 1))];
        // Raises the panel's signal directly instead of going through an input widget, with a raw
        // register value between the bounds of the table.
        emit panel->write_requested(*c.reg, _pick(c.lo, c.hi));
        ++actions_[QStringLiteral("parameter write")];
        break;
    }
    case 4: // direction, while the cell may be energized: the board refuses that itself
        (_pick(0, 1) ? panel->dir_a : panel->dir_b)->click();
        ++actions_[QStringLiteral("direction")];
        break;
    default: { // the strip's own button, whatever it offers besides reconnecting
        // Reconnecting is left to _watch_connection(): a press from here would be missing in
        // reconnects_ and upset its balance with losses_.
        NoticeStrip* strip = window_->notices;
        if (strip->action() == QString(ACTION_ACK_OVERCURRENT) && strip->action_button()->isVisible()) {
            strip->action_button()->click();
            ++actions_[QStringLiteral("acknowledge")];
        }
        break;
    }
    }
}

// Starts a recording, or stops the running one and checks that the run reached the store. The name
// uses runs_stopped_ + 1 at the start and the raised runs_stopped_ after the stop: with 4 runs
// stopped so far, both give "soak 5". A recording without rows does not raise the counter, so the
// next one takes the same name.
void Driver::_toggle_recording() {
    if (!window_->recording()) {
        window_->_start_recording(QStringLiteral("soak %1").arg(runs_stopped_ + 1));
        ++actions_[QStringLiteral("record")];
        return;
    }
    const qsizetype rows = window_->recorded_rows();
    const std::size_t before = list_runs().size();
    window_->_stop_recording();
    ++actions_[QStringLiteral("record stop")];
    if (rows == 0) return; // nothing to save, and the window says so
    ++runs_stopped_;
    const std::vector<RunEntry> after = list_runs();
    bool found = false;
    for (const RunEntry& entry : after)
        if (entry.meta.name == QStringLiteral("soak %1").arg(runs_stopped_) && entry.meta.samples == rows)
            found = true;
    // Name and row count alone could match a run left by an earlier soak, so the store must also
    // have grown by exactly one entry.
    if (found && after.size() == before + 1) {
        ++runs_found_;
    } else {
        run_faults_ << QStringLiteral("soak %1 (%2 rows)").arg(runs_stopped_).arg(rows);
        problems_ << QStringLiteral("run soak %1 with %2 rows not in the store").arg(runs_stopped_).arg(rows);
    }
}

void Driver::_sample_memory() {
    static double last = -MEMORY_EVERY_S;
    const double t = clock_.elapsed() / 1000.0;
    if (t - last < MEMORY_EVERY_S) return;
    last = t;
    const qint64 rss = resident_kb();
    rss_peak_ = std::max(rss_peak_, rss);
    // The first sample taken at 120 s or later becomes the baseline for growth. A run that ends
    // before that has none, and report() cannot pass it.
    if (rss_filled_ == 0 && t >= WARM_UP_S) {
        rss_filled_ = rss;
        filled_at_ = t;
    }
    rss_end_ = rss;
    _log(QStringLiteral("rss %1 kB, samples %2, losses %3, recoveries %4, runs %5/%6")
             .arg(rss)
             .arg(window_->rec.size())
             .arg(losses_)
             .arg(recoveries_)
             .arg(runs_found_)
             .arg(runs_stopped_));
}

void Driver::_finish() {
    // With both timers stopped nothing new is injected. The loop below turns the event loop itself
    // and calls _watch_connection() by hand, so a reconnect that is due still gets pressed.
    tick_.stop();
    dialogs_.stop();
    _sim(QStringLiteral("clear"));
    if (window_->recording()) _toggle_recording();
    // With the faults cleared, a loss still open recovers and the samples flow again
    // before the books close.
    QElapsedTimer grace;
    grace.start();
    const double t_before = window_->rec.last(CH_T, 0.0);
    while (grace.elapsed() < 30000) {
        QApplication::processEvents(QEventLoop::AllEvents, 100);
        _watch_connection();
        // The newest sample must be more than 2 s past the one seen on entry: from 7200.0 it has
        // to get beyond 7202.0. The loop takes more than 3 s even when all is well and gives up
        // after 30 s; connected_at_end_ is judged afresh below.
        const bool flowing = window_->client && window_->rec.last(CH_T, 0.0) > t_before + 2.0;
        if (!loss_open_ && !reconnect_at_ && flowing && grace.elapsed() > 3000) break;
    }
    _watch_connection();
    connected_at_end_ = window_->client && !loss_open_ && window_->rec.last(CH_T, 0.0) > t_before + 2.0;
    rss_end_ = resident_kb();
    emit finished();
}

bool Driver::report(QTextStream& out) {
    // Includes the settling time of _finish(), because clock_ runs on.
    const double seconds = clock_.elapsed() / 1000.0;
    // In percent of the baseline: going from 200000 to 208000 kB is 4.0 and passes, 210000 kB is
    // 5.0 and fails. Without a baseline it prints as 0.0, but memory_ok is false.
    const double growth =
        rss_filled_ > 0 ? 100.0 * double(rss_end_ - rss_filled_) / double(rss_filled_) : 0.0;
    const bool memory_ok = rss_filled_ > 0 && growth < 5.0;
    // losses_ is held against reconnects_, not recoveries_: a failed attempt is a loss with its
    // own press, so a run can pass with fewer recoveries than losses.
    const bool links_ok = duplicate_losses_ == 0 && unreported_losses_ == 0 && !loss_open_ &&
                          losses_ == reconnects_ && connected_at_end_;
    const bool runs_ok = runs_found_ == runs_stopped_ && run_faults_.isEmpty();
    const bool passed = memory_ok && links_ok && runs_ok && problems_.isEmpty();

    out << "kelvra soak summary\n";
    out << QString::asprintf("  duration            %.1f min at %.0f Hz (seed %u)\n", seconds / 60.0,
                             settings_.rate, settings_.seed);
    int total = 0;
    for (auto it = faults_.cbegin(); it != faults_.cend(); ++it)
        total += it.value();
    out << QString::asprintf("  faults injected     %d\n", total);
    for (auto it = faults_.cbegin(); it != faults_.cend(); ++it)
        out << QString::asprintf("    %-22s %d\n", qPrintable(it.key()), it.value());
    out << "  operator actions\n";
    for (auto it = actions_.cbegin(); it != actions_.cend(); ++it)
        out << QString::asprintf("    %-22s %d\n", qPrintable(it.key()), it.value());
    out << QString::asprintf("  connection losses   %d reported, %d reported twice, %d unreported\n", losses_,
                             duplicate_losses_, unreported_losses_);
    out << QString::asprintf("  \"Erneut verbinden\"  %d pressed, %d recovered, connected at the end: %s\n",
                             reconnects_, recoveries_, connected_at_end_ ? "yes" : "no");
    out << QString::asprintf(
        "  resident memory     start %lld kB, after fill %lld kB (at %.0f s), end %lld kB, "
        "peak %lld kB, growth %+.2f %%\n",
        static_cast<long long>(rss_start_), static_cast<long long>(rss_filled_), filled_at_,
        static_cast<long long>(rss_end_), static_cast<long long>(rss_peak_), growth);
    out << QString::asprintf("  samples in buffer   %lld of %lld\n",
                             static_cast<long long>(window_->rec.size()), static_cast<long long>(BUFFER_LEN));
    out << QString::asprintf(
        "  runs                %d stopped with rows, %d found in the store with their row count\n",
        runs_stopped_, runs_found_);
    out << QString::asprintf("  events posted       %lld\n",
                             static_cast<long long>(window_->notices->events().size()));
    // A single entry fails the run even when the counters above agree, for example after a save
    // that the window reported as failed.
    for (const QString& p : problems_)
        out << "  PROBLEM: " << p << "\n";
    out << (passed ? "PASSED\n" : "FAILED\n");
    out.flush();
    return passed;
}

} // namespace kelvra::soak
