// The measuring cursors over a full two-hour recording (180000 samples at 25 Hz with a few
// holes): one reading between the cursors (interpolated cuts, integrals, gaps, extremes);
// one sample appended to their index once its rings are full (allocations counted by
// replacing the global operator new: they must stay 0); and one step of a drag as the
// operator makes it, offscreen: the cursor moved, its layer repainted and the readout box
// written. The drag reports the GUI thread's CPU time per step and, from it, the share of one
// core a drag at 60 steps a second takes.

#include "view/cursor_box.h"
#include "view/cursor_lines.h"
#include "view/cursor_stats.h"
#include "view/plots.h"
#include "view/recording.h"

#include "counted_new.h"
#include "widget_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <new>
#include <vector>


using namespace kelvra;

namespace {

constexpr double RATE = 25.0;
constexpr double FRAME_RATE = 60.0; // drag steps a second, as a monitor delivers them

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// A full recording: a current swinging around 2 A, a lost connection every 20 minutes.
Recording& full_recording() {
    static Recording rec = [] {
        Recording r;
        Table table;
        table.columns = channel_names();
        double t = 0.0;
        for (qsizetype k = 0; k < BUFFER_LEN; ++k) {
            t += k % 30000 == 29999 ? 12.0 : 1.0 / RATE;
            const double i = 2.0 + std::sin(double(k) * 0.001);
            const double u = 3.0 + 0.2 * i;
            for (double v : {t, i, 2.0, u, 2.8, 1.0, i * u, 2.0, 0.0})
                table.push(Value::real(v));
            table.end_row();
        }
        r.load_rows(table);
        return r;
    }();
    return rec;
}

void BM_cursor_read_full(benchmark::State& state) {
    const Recording& rec = full_recording();
    CursorIndex index;
    index.sync(rec);
    const double end = rec[CH_T].back();
    long k = 0;
    for (auto _ : state) {
        // Cursors wide apart, moving as a drag moves them.
        const double a = 1.0 + double(k % 97) * 0.37;
        const double b = end - 1.0 - double(k++ % 89) * 0.41;
        benchmark::DoNotOptimize(index.read(rec, a, b));
    }
}
BENCHMARK(BM_cursor_read_full)->Unit(benchmark::kMicrosecond);

void BM_cursor_append_full(benchmark::State& state) {
    CursorIndex index;
    double t = 0.0;
    for (qsizetype k = 0; k < BUFFER_LEN; ++k, t += 1.0 / RATE)
        index.append(t, 2.0, 3.0, 6.0);
    const long long before = g_allocs.load();
    for (auto _ : state) {
        index.append(t, 2.0 + std::fmod(t, 1.0), 3.0, 6.0);
        t += 1.0 / RATE;
    }
    state.counters["allocs/append"] =
        benchmark::Counter(double(g_allocs.load() - before) / double(state.iterations()));
    benchmark::DoNotOptimize(index.size());
}
BENCHMARK(BM_cursor_append_full);

void BM_cursor_drag(benchmark::State& state) {
    Recording& rec = full_recording();
    QWidget window, right;
    auto* box = new QVBoxLayout(&window);
    box->setContentsMargins(0, 0, 0, 0);
    auto* area = new PlotArea(rec, &window);
    box->addWidget(area);
    (new QVBoxLayout(&right))->addWidget(area->cursor_box());
    window.resize(1240, 760);
    window.show();
    right.show();
    area->set_window(std::nullopt);
    area->redraw();
    QCoreApplication::processEvents();
    area->set_cursors(true);
    area->plot()->replot(QCustomPlot::rpImmediateRefresh);
    QCoreApplication::processEvents();
    const QCPRange span = area->time_span();
    std::vector<double> cpu;
    long k = 0;
    for (auto _ : state) {
        const double t = span.lower + span.size() * (0.05 + 0.6 * double(k++ % 200) / 200.0);
        const double c0 = thread_cpu_ms();
        area->cursor_lines()->set_time(CursorLines::A, t);
        QCoreApplication::processEvents();
        cpu.push_back(thread_cpu_ms() - c0);
    }
    std::sort(cpu.begin(), cpu.end());
    const double median = cpu[cpu.size() / 2];
    state.counters["median_cpu_ms"] = median;
    state.counters["cpu_pct_at_60hz"] = median * FRAME_RATE / 10.0;
}
BENCHMARK(BM_cursor_drag)->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace

int main(int argc, char** argv) {
    return kelvra::bench::run_with_widgets(argc, argv);
}
