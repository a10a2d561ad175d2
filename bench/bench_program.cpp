// The whole program as the engineer meets it, for a run under a real X server (xvfb-run):
// started as `kelvra` starts (theme, application object, icon, the main window shown
// maximised, connecting at once), in the expert face, polling the simulator over a
// pseudo-terminal with the wire time of 57600 baud at 25 Hz. The view follows the newest
// minute; after half of the run "Alles" (the whole recording) is chosen, so every redraw
// hands the traces the whole buffer.
//
// Measured:
//   - the time from the process start to the first sample drawn on screen (the paint of
//     the time plots after the first redraw that held a sample), without the time spent
//     starting the simulator;
//   - CPU time of this process (GUI thread, poll thread, everything) per second of the
//     run, in each half and over the whole run;
//   - resident memory at the end (VmRSS) and its peak (VmHWM).
// With --full the recording is first filled with 180000 minus one run's worth of samples
// of a cell model, stamped in the two hours before the start, so the live samples complete
// a full buffer (two hours at 25 Hz): the memory and the "Alles" redraws of a long session.
//
// Options: --seconds N (default 60), --full. Prints "name value unit" lines. The simulator's
// path comes from KELVRA_SIM.

#include "app/window_fixture.h"
#include "link/client.h"
#include "look/icon.h"
#include "look/theme.h"
#include "support/sim_process.h"
#include "view/cell_model.h"
#include "view/plots.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

using namespace kelvra;

namespace {

// Milliseconds since this process was started (exec), from the kernel's start time.
double ms_since_exec() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return std::nan("");
    const QByteArray text = stat.readAll();
    // Fields after the command name (which may hold blanks) start behind the last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 20) return std::nan("");
    const double start_s = fields[19].toDouble() / double(sysconf(_SC_CLK_TCK)); // field 22
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (double(now.tv_sec) + double(now.tv_nsec) / 1e9 - start_s) * 1e3;
}

double cpu_s() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6 + double(u.ru_stime.tv_sec) +
           double(u.ru_stime.tv_usec) / 1e6;
}

// A line of /proc/self/status in MB ("VmRSS", "VmHWM").
double status_mb(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return std::nan("");
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    return std::nan("");
}

void print(const char* name, double value, const char* unit) {
    std::printf("%s %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

// Notes when the time plots were first painted with a live sample on them.
class FirstPaint : public QObject {
public:
    FirstPaint(MainWindow& window, double newest_before) : window_(window), before_(newest_before) {
        QObject::connect(window.plots->plot(), &QCustomPlot::afterReplot, this, [this] {
            if (!drawn_ && window_.rec.last(CH_T, -1.0) > before_ && !window_.dirty()) drawn_ = true;
        });
        window.plots->plot()->installEventFilter(this);
    }
    std::optional<double> shown_ms; // since exec

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (drawn_ && !shown_ms && event->type() == QEvent::Paint) shown_ms = ms_since_exec();
        return QObject::eventFilter(watched, event);
    }

private:
    MainWindow& window_;
    double before_;
    bool drawn_ = false;
};

} // namespace

int main(int argc, char** argv) {
    const double main_ms = ms_since_exec();
    double seconds = 60.0;
    bool full = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--full") full = true;
        if (a == "--seconds" && i + 1 < argc) seconds = std::max(4.0, QByteArray(argv[++i]).toDouble());
    }
    if (testing::SimProcess::binary().isEmpty()) {
        std::fprintf(stderr, "bench_program: set KELVRA_SIM to the simulator's path\n");
        return 2;
    }

    // As the program starts (run_main): arrow images, application object, C numbers, icon.
    init_theme();
    static char name[] = "kelvra";
    static char* qt_argv[] = {name, nullptr};
    static int qt_argc = 1;
    QApplication app(qt_argc, qt_argv);
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setOrganizationName(QStringLiteral("Orvik"));
    QApplication::setApplicationName(QStringLiteral("kelvra"));
    QApplication::setWindowIcon(app_icon());

    // The board, not part of the program's start: its time is taken off.
    QElapsedTimer sim_timer;
    sim_timer.start();
    testing::SimProcess sim({"--pty", "--wire"});
    if (!sim.start()) {
        std::fprintf(stderr, "bench_program: %s\n", qPrintable(sim.error()));
        return 1;
    }
    const double sim_ms = double(sim_timer.nsecsElapsed()) / 1e6;

    testing::WindowFixture fixture; // a settings file of its own, the key store in memory
    MainWindow& w = fixture.open(sim.pty(), 1, 0.04, true);

    if (full) {
        // Two hours of a cell, minus what the live run adds, ending now.
        testing::CellModel cell;
        const double rate = 25.0;
        const qsizetype fill = BUFFER_LEN - qsizetype(seconds * rate);
        const double now = Client::monotonic();
        for (qsizetype k = 0; k < fill; ++k) {
            const double t = double(k) / rate;
            const PhysRow row = w.rec.append(now - double(fill) / rate + t, cell.sample(t));
            w.plots->note_phase(row[CH_T], int(row[CH_REG_PHASE]));
        }
    }
    FirstPaint first(w, w.rec.last(CH_T, -1.0));
    const double build_ms = double(sim_timer.nsecsElapsed()) / 1e6 - sim_ms;
    w.showMaximized();
    w.connect_now();
    long samples = 0;
    if (w.client) QObject::connect(w.client, &Client::sample, &app, [&samples] { ++samples; });

    std::optional<double> cpu_start, cpu_half;
    double cpu_end = 0.0;
    long samples_start = 0, samples_end = 0;
    double t_start = 0.0, t_end = 0.0;
    QElapsedTimer run;
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        if (!cpu_start) {
            if (!first.shown_ms) return;
            cpu_start = cpu_s();
            run.start();
            samples_start = samples;
            t_start = w.rec.last(CH_T, 0.0);
            return;
        }
        const double elapsed = double(run.elapsed()) / 1e3;
        if (!cpu_half && elapsed >= seconds / 2.0) {
            cpu_half = cpu_s();
            const int alles = w.window_box->findText(QStringLiteral("Alles"));
            w.window_box->setCurrentIndex(alles);
        }
        if (elapsed >= seconds) {
            cpu_end = cpu_s();
            t_end = w.rec.last(CH_T, 0.0);
            samples_end = samples;
            print("program.rss_mb", status_mb("VmRSS"), "MB");
            print("program.hwm_mb", status_mb("VmHWM"), "MB");
            print("program.buffer_samples", double(w.rec.size()), "samples");
            tick.stop();
            w.close();
            QApplication::quit();
        }
    });
    QTimer::singleShot(30000, &app, [&] {
        if (!first.shown_ms) {
            std::fprintf(stderr, "bench_program: no sample shown within 30 s\n");
            QApplication::exit(1);
        }
    });
    tick.start();
    const int code = QApplication::exec();
    if (code != 0 || !cpu_start || !cpu_half) return code ? code : 1;

    print("program.startup_ms", *first.shown_ms - sim_ms, "ms");
    print("program.main_ms", main_ms, "ms");
    print("program.window_ms", build_ms, "ms");
    const double half = seconds / 2.0;
    print("program.cpu_follow_pct", 100.0 * (*cpu_half - *cpu_start) / half, "%");
    print("program.cpu_alles_pct", 100.0 * (cpu_end - *cpu_half) / half, "%");
    print("program.cpu_pct", 100.0 * (cpu_end - *cpu_start) / seconds, "%");
    print("program.rate_hz", double(samples_end - samples_start) / (t_end - t_start), "Hz");
    return 0;
}
