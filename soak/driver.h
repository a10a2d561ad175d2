#pragma once
// The soak driver: owns the simulator and the main window, and on a timer does what a
// bench and an operator do over a long session: line faults of every kind, board events,
// setpoints, steps, parameter writes, recordings. It keeps the books that decide whether
// the program came through: connection losses and their recoveries, saved runs, memory.

#include "app/mainwindow.h"
#include "support/sim_process.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

#include <memory>
#include <optional>

namespace kelvra::soak {

struct Settings {
    double minutes = 30.0;
    double rate = 25.0;
    quint32 seed = 1;
    QString key;      // the tunnel's access key
    QString settings; // settings file of the window
};

class Driver : public QObject {
    Q_OBJECT
public:
    explicit Driver(Settings settings);
    ~Driver() override;

    // Starts the simulator, pre-fills the sample buffer, opens the window and connects.
    // False, with the reason on stderr, when the simulator does not come up.
    bool start();
    // The summary; true when the soak passed.
    bool report(QTextStream& out);

signals:
    void finished();

private:
    void _tick();
    void _watch_connection();
    void _answer_dialogs();
    void _fault();
    void _operator_action();
    void _toggle_recording();
    void _sample_memory();
    void _finish();
    QString _sim(const QString& command);
    int _pick(int lo, int hi) { return lo + int(random_.bounded(quint32(hi - lo + 1))); }
    void _log(const QString& line);

    Settings settings_;
    QRandomGenerator random_;
    std::unique_ptr<testing::SimProcess> sim_;
    std::unique_ptr<MainWindow> window_;
    QTimer tick_;
    QTimer dialogs_; // answers confirmations opened from inside tick_'s own handler
    QElapsedTimer clock_;
    double next_fault_ = 0.0;
    double next_action_ = 0.0;
    double next_record_ = 0.0;
    double measfault_off_at_ = -1.0;
    std::optional<double> reconnect_at_; // a loss was reported: press the button then

    // The books.
    QMap<QString, int> faults_;  // injected, by kind
    QMap<QString, int> actions_; // operator actions, by kind
    qsizetype events_seen_ = 0;
    int losses_ = 0;            // "Verbindung verloren" events
    int duplicate_losses_ = 0;  // a second report of a loss not yet answered
    int unreported_losses_ = 0; // the client went away without a report
    int reconnects_ = 0;        // "Erneut verbinden" pressed
    int recoveries_ = 0;        // "Verbunden mit ..." after a press
    bool loss_open_ = false;    // a reported loss waits for its recovery
    double offline_since_ = -1.0;
    bool connected_at_end_ = false; // samples flowing again once the faults were cleared
    int runs_stopped_ = 0;
    int runs_found_ = 0;
    QStringList run_faults_; // recordings stopped that are not in the store as saved
    qint64 rss_start_ = 0, rss_filled_ = 0, rss_end_ = 0, rss_peak_ = 0;
    double filled_at_ = 0.0;
    QStringList problems_;
};

// Resident memory of this process in kB (VmRSS), 0 when unknown.
qint64 resident_kb();

} // namespace kelvra::soak
