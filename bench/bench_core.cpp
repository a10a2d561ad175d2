// Costs of the widget-free core on a full recording: appending a sample, the window and time
// searches the redraw and hover make, and the knee analysis. Allocations are counted by
// replacing the global operator new, so "allocs" per append must stay 0 once the rings are full.

#include "runs/analysis.h"
#include "supervision/events.h"
#include "view/recording.h"

#include "counted_new.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>


using namespace kelvra;

namespace {

constexpr double RATE = 25.0; // fastest poll rate, Hz

RawWords sample_at(long k) {
    // A cell driven up and down: the control voltage ramps, current flows above a knee.
    const int ctrl = 1 + int(k % 50);
    const int cell_v = 20 + ctrl / 2;
    const int cell_i = ctrl > 25 ? (ctrl - 25) * 3 : 0;
    RawWords w;
    w.insert(regs::ctrl_voltage, ctrl);
    w.insert(regs::cell_voltage, cell_v);
    w.insert(regs::cell_current, cell_i);
    w.insert(regs::setpoint, 30);
    w.insert(regs::breakthrough, 25);
    w.insert(regs::direction, 0);
    w.insert(regs::status, cell_i > 0 ? 2 : 0);
    w.insert(regs::fw, 0x0104);
    w.insert(regs::uptime, int(k / 25 % 65536));
    w.insert(regs::frames_err, 0);
    w.insert(regs::reg_phase, cell_i > 0 ? 2 : 1);
    return w;
}

Recording& full_recording() {
    static Recording rec = [] {
        Recording r;
        for (long k = 0; k < BUFFER_LEN; ++k)
            r.append(1000.0 + double(k) / RATE, sample_at(k));
        return r;
    }();
    return rec;
}

void BM_append_full(benchmark::State& state) {
    Recording rec;
    long k = 0;
    for (; k < BUFFER_LEN; ++k)
        rec.append(double(k) / RATE, sample_at(k));
    const RawWords w = sample_at(7);
    const long long before = g_allocs.load();
    for (auto _ : state) {
        PhysRow row = rec.append(double(k++) / RATE, w);
        benchmark::DoNotOptimize(row);
    }
    state.counters["allocs/append"] =
        benchmark::Counter(double(g_allocs.load() - before) / double(state.iterations()));
}
BENCHMARK(BM_append_full);

void BM_fill_recording(benchmark::State& state) {
    for (auto _ : state) {
        const long long bytes_before = g_alloc_bytes.load();
        Recording rec;
        for (long k = 0; k < BUFFER_LEN; ++k)
            rec.append(double(k) / RATE, sample_at(k));
        state.counters["MB"] = double(g_alloc_bytes.load() - bytes_before) / (1024.0 * 1024.0);
        state.counters["ring MB"] = double(rec.bytes()) / (1024.0 * 1024.0);
        benchmark::DoNotOptimize(rec);
    }
}
BENCHMARK(BM_fill_recording)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_visible_count(benchmark::State& state) {
    const Recording& rec = full_recording();
    const double window = double(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(rec.visible_count(window));
}
BENCHMARK(BM_visible_count)->Arg(60)->Arg(600);

void BM_tail_window(benchmark::State& state) {
    const Recording& rec = full_recording();
    const qsizetype n = rec.visible_count(60.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(rec.tail(CH_CELL_CURRENT, n));
}
BENCHMARK(BM_tail_window);

// What the "Alles" view hands each trace: every sample of a full recording.
void BM_tail_whole(benchmark::State& state) {
    const Recording& rec = full_recording();
    for (auto _ : state)
        benchmark::DoNotOptimize(rec.tail(CH_CELL_CURRENT, rec.size()));
}
BENCHMARK(BM_tail_whole)->Unit(benchmark::kMicrosecond);

void BM_since_and_nearest(benchmark::State& state) {
    const Recording& rec = full_recording();
    const double span = rec.last(CH_T, 0.0);
    double x = 0.0;
    for (auto _ : state) {
        x = std::fmod(x + 97.31, span);
        benchmark::DoNotOptimize(rec.since(x));
        benchmark::DoNotOptimize(rec.nearest(x));
    }
}
BENCHMARK(BM_since_and_nearest);

void BM_analyse_full(benchmark::State& state) {
    const Recording& rec = full_recording(); // driven throughout: one stretch of 180000 samples
    for (auto _ : state)
        benchmark::DoNotOptimize(analyse(rec));
}
BENCHMARK(BM_analyse_full)->Unit(benchmark::kMillisecond);

void BM_monitor_observe(benchmark::State& state) {
    BoardMonitor mon;
    const RawWords w = sample_at(30);
    for (auto _ : state)
        benchmark::DoNotOptimize(mon.observe(1.0, w));
}
BENCHMARK(BM_monitor_observe);

} // namespace

BENCHMARK_MAIN();
