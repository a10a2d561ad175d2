// The run history panel at a year's scale, offscreen: a run folder of 5000 runs of 100 rows
// (ten runs a day for over a year) against an empty one. Reports, as counters:
//   BM_PanelStart/0 and /5000: panel made, shown and first painted (median_ms), and the
//     resident memory the first panel on the folder holds once it is painted (rss_mb);
//   BM_SaveUpdate, BM_RenameUpdate, BM_DeleteUpdate: the time the panel takes to bring its
//     list up to date after the store operation (median_ms), and the GUI thread's CPU time
//     until the folder is quiet again, the look the folder's watch triggers included
//     (median_gui_cpu_ms; the file work itself is not counted);
//   BM_FolderCheck: one look at the unchanged folder (what a watch signal or a reload costs).
// Each also as median_cpu_ms, the GUI thread's CPU time, which a loaded machine distorts less.
// The folder is made once per process (about a minute) in a temporary folder.

#include "runs/history.h"
#include "runs/runmodel.h"
#include "runs/runs.h"

#include "widget_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

using namespace kelvra;

namespace {

constexpr int RUNS = 5000;
constexpr int ROWS = 100;

std::vector<PhysRow> rows_of(int n, double t0) {
    std::vector<PhysRow> rows;
    rows.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const double t = t0 + 0.04 * i;
        rows.push_back(PhysRow{t, 2.5, 2.5, 3.1 + 0.001 * i, 2.5, 12.0, 7.75, 1.0, 0.0});
    }
    return rows;
}

// The folders, made once: an empty one and one of RUNS runs, ten a day.
struct Folders {
    QTemporaryDir dir;
    QString empty;
    QString full;
    Folders() {
        empty = dir.filePath(QStringLiteral("leer"));
        full = dir.filePath(QStringLiteral("voll"));
        QDir().mkpath(empty);
        QDir().mkpath(full);
        const std::vector<PhysRow> rows = rows_of(ROWS, 0.0);
        for (int i = 0; i < RUNS; ++i)
            save_run(QStringLiteral("Testreihe %1").arg(i + 1), rows, full, 1.7e9 + 8640.0 * i);
    }
};

Folders& folders() {
    static Folders f;
    return f;
}

double rss_mb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0.0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0.0;
}

// CPU time of the calling (GUI) thread: on a loaded machine the wall time mostly measures the
// other processes.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Counts paint events of the list, so the first paint can be waited for.
class PaintSpy : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Wall and GUI-thread CPU times of the timed steps, taken together.
struct Times {
    std::vector<double> ms, cpu;
    std::chrono::steady_clock::time_point t0;
    double c0 = 0.0;
    void start() {
        c0 = thread_cpu_ms();
        t0 = std::chrono::steady_clock::now();
    }
    void stop() {
        ms.push_back(ms_since(t0));
        cpu.push_back(thread_cpu_ms() - c0);
    }
    void report(benchmark::State& state) {
        if (ms.empty()) return;
        std::sort(ms.begin(), ms.end());
        std::sort(cpu.begin(), cpu.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["max_ms"] = ms.back();
        state.counters["median_cpu_ms"] = cpu[cpu.size() / 2];
    }
};

// The toolkit's one-time costs (style, fonts, the list's delegate) are paid by a panel on the
// empty folder first, so the memory counted is the panel's own.
void warm_up() {
    static bool done = [] {
        HistoryPanel panel(folders().empty);
        panel.show();
        QCoreApplication::processEvents();
        return true;
    }();
    (void)done;
}

void BM_PanelStart(benchmark::State& state) {
    const QString folder = state.range(0) == 0 ? folders().empty : folders().full;
    warm_up();
    Times times;
    std::vector<double> mb;
    for (auto _ : state) {
        const double before = rss_mb();
        times.start();
        auto panel = std::make_unique<HistoryPanel>(folder);
        PaintSpy spy;
        QListView* list = panel->findChild<QListView*>(QStringLiteral("runs"));
        list->viewport()->installEventFilter(&spy);
        panel->resize(260, 700);
        panel->show();
        QElapsedTimer limit;
        limit.start();
        while (spy.paints == 0 && limit.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        times.stop();
        mb.push_back(rss_mb() - before);
        if (int(panel->runs().size()) != (state.range(0) == 0 ? 0 : RUNS))
            state.SkipWithError("runs missing");
        list->viewport()->removeEventFilter(&spy);
        panel.reset();
        QCoreApplication::processEvents();
    }
    times.report(state);
    // The first panel on the folder: later ones reuse what the allocator kept of it.
    state.counters["rss_mb"] = mb.front();
}
BENCHMARK(BM_PanelStart)->Arg(0)->Arg(RUNS)->Unit(benchmark::kMillisecond)->Iterations(7);

// Lets the panel's delayed look at the folder (after a watch signal) happen, so the next
// step starts on a quiet folder.
// The loop sleeps between events, so the thread's CPU time over it is what the events cost.
void settle() {
    QEventLoop loop;
    QTimer::singleShot(400, &loop, &QEventLoop::quit);
    loop.exec();
}

// One panel on the full folder, kept between the operation benchmarks.
HistoryPanel& full_panel() {
    static HistoryPanel* panel = [] {
        auto* p = new HistoryPanel(folders().full);
        p->resize(260, 700);
        p->show();
        QCoreApplication::processEvents();
        return p;
    }();
    return *panel;
}

RunListModel& model_of(HistoryPanel& panel) {
    return *static_cast<RunListModel*>(panel.findChild<QListView*>(QStringLiteral("runs"))->model());
}

// An operation's cost to the GUI thread, in two parts: the list brought up to date right after
// the store operation (median_ms, median_cpu_ms: what the operator waits for), and everything
// the thread spends on it until the folder is quiet again, the look at the folder that the
// watch then triggers included (median_gui_cpu_ms; the idle waiting itself costs next to
// nothing). The file work of the store operation is not counted.
struct OperationTimes {
    Times now;
    std::vector<double> whole;
    template <class Update>
    void measure(Update&& update) {
        const double c0 = thread_cpu_ms();
        now.start();
        update();
        now.stop();
        settle();
        whole.push_back(thread_cpu_ms() - c0);
    }
    void report(benchmark::State& state) {
        now.report(state);
        if (whole.empty()) return;
        std::sort(whole.begin(), whole.end());
        state.counters["median_gui_cpu_ms"] = whole[whole.size() / 2];
        state.counters["max_gui_cpu_ms"] = whole.back();
    }
};

void BM_SaveUpdate(benchmark::State& state) {
    HistoryPanel& panel = full_panel();
    const std::vector<PhysRow> rows = rows_of(ROWS, 0.0);
    OperationTimes times;
    double created = 1.8e9;
    settle();
    for (auto _ : state) {
        const QString path = save_run(QStringLiteral("Neu"), rows, folders().full, created += 60.0);
        // What the main window does after storing a recording.
        times.measure([&] { panel.reload(path); });
    }
    times.report(state);
}
BENCHMARK(BM_SaveUpdate)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RenameUpdate(benchmark::State& state) {
    HistoryPanel& panel = full_panel();
    RunListModel& model = model_of(panel);
    QString path = panel.runs().at(std::size_t(RUNS / 2)).path;
    OperationTimes times;
    int n = 0;
    settle();
    for (auto _ : state) {
        const QString next = rename_run(path, QStringLiteral("Umbenannt %1").arg(++n));
        // What the panel does after its own rename.
        times.measure([&] {
            model.update(path);
            model.update(next);
        });
        path = next;
    }
    times.report(state);
}
BENCHMARK(BM_RenameUpdate)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DeleteUpdate(benchmark::State& state) {
    HistoryPanel& panel = full_panel();
    RunListModel& model = model_of(panel);
    OperationTimes times;
    std::size_t k = 1;
    settle();
    for (auto _ : state) {
        const QString path = panel.runs().at(k++ * 97 % panel.runs().size()).path;
        delete_run(path);
        // What the panel does after its own delete.
        times.measure([&] { model.update(path); });
    }
    times.report(state);
}
BENCHMARK(BM_DeleteUpdate)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FolderCheck(benchmark::State& state) {
    HistoryPanel& panel = full_panel();
    Times times;
    for (auto _ : state) {
        // A reload without a run to select looks at the whole folder at once.
        times.start();
        panel.reload();
        times.stop();
    }
    times.report(state);
}
BENCHMARK(BM_FolderCheck)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    return kelvra::bench::run_with_widgets(argc, argv);
}
