// The main window's work for one sample, offscreen, in the expert face: the road of one
// sample from the poll thread's signal to the dirty mark (recording, phase wash, readings,
// banner, panel readbacks, board monitor, firmware label and status-bar line). The window
// is connected to the simulator over a pseudo-terminal at 2 Hz, so a poll client exists;
// the timed samples are emitted from the GUI thread and so reach the window directly. The
// recording holds two hours of samples, as after a long session.
// Reports the median of its iterations as median_ms (wall) and median_cpu_ms (GUI thread).

#include "app/window_fixture.h"
#include "link/client.h"
#include "support/sim_process.h"
#include "view/cell_model.h"
#include "view/plots.h"

#include "widget_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include <unistd.h>

using namespace kelvra;

namespace {

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// A whole sample as a board with firmware 1.04 sends it: the cell's process words and the
// diagnostic block with counters that advance as a healthy line's do.
RawWords board_sample(testing::CellModel& cell, double t, int k) {
    RawWords w = cell.sample(t);
    w.insert(regs::ramp, 0);
    w.insert(regs::direction, 0);
    w.insert(regs::fw, 0x0104);
    w.insert(regs::uptime, int(t) % 65536);
    w.insert(regs::frames_ok, (2 * k) % 65536);
    w.insert(regs::frames_err, 0);
    w.insert(regs::exceptions, 0);
    w.insert(regs::state, 0);
    w.insert(regs::i2c_timeouts, 0);
    return w;
}

void BM_OnSample(benchmark::State& state) {
    testing::SimProcess sim({"--pty"});
    if (!sim.start()) {
        state.SkipWithError(qPrintable(sim.error()));
        return;
    }
    testing::WindowFixture fixture;
    MainWindow& w = fixture.open(sim.pty(), 1, 0.5, true);
    w.resize(1600, 1000);
    w.show();
    w.connect_now();
    if (!testing::wait_until([&] { return w.client && !w.rec.empty(); }, 15000)) {
        state.SkipWithError("no sample from the simulator");
        return;
    }
    testing::CellModel cell;
    const double rate = 25.0;
    const double now = Client::monotonic();
    const qsizetype fill = BUFFER_LEN - 1000;
    // Two hours before now, so the timed samples continue the recording in time order.
    for (qsizetype k = 0; k < fill; ++k) {
        const double t = double(k) / rate;
        const PhysRow row = w.rec.append(now - double(fill) / rate + t, cell.sample(t));
        w.plots->note_phase(row[CH_T], int(row[CH_REG_PHASE]));
    }
    w._update_plots();
    QCoreApplication::processEvents();

    std::vector<RawWords> samples;
    for (int k = 0; k < 4000; ++k)
        samples.push_back(board_sample(cell, double(fill + k) / rate, k));
    std::vector<double> ms, cpu;
    double stamp = Client::monotonic();
    std::size_t i = 0;
    for (auto _ : state) {
        const RawWords& words = samples[i++ % samples.size()];
        stamp += 1.0 / rate;
        const double c0 = thread_cpu_ms();
        const auto t0 = std::chrono::steady_clock::now();
        emit w.client->sample(stamp, words);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        cpu.push_back(thread_cpu_ms() - c0);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
    state.counters["median_cpu_ms"] = cpu[cpu.size() / 2];
    w.close();
}
BENCHMARK(BM_OnSample)->Unit(benchmark::kMicrosecond)->Iterations(3000);

double resident_mb() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0, resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return got == 2 ? double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

// A 24-hour recording at 25 Hz (2160000 samples) fed through the window's sample path at full
// speed, the live buffer already full: the resident memory at the end against its value when
// the recording started. The rows go to the journal in the run folder (KELVRA_RUNS_DIR).
void BM_RecordingMemory24h(benchmark::State& state) {
    testing::SimProcess sim({"--pty"});
    if (!sim.start()) {
        state.SkipWithError(qPrintable(sim.error()));
        return;
    }
    testing::WindowFixture fixture;
    MainWindow& w = fixture.open(sim.pty(), 1, 0.5, true);
    w.connect_now();
    if (!testing::wait_until([&] { return w.client && !w.rec.empty(); }, 15000)) {
        state.SkipWithError("no sample from the simulator");
        return;
    }
    testing::CellModel cell;
    const double rate = 25.0;
    double stamp = Client::monotonic();
    std::vector<RawWords> samples;
    for (int k = 0; k < 4000; ++k)
        samples.push_back(board_sample(cell, double(k) / rate, k));
    for (qsizetype k = 0; k < BUFFER_LEN; ++k) {
        stamp += 1.0 / rate;
        emit w.client->sample(stamp, samples[std::size_t(k) % samples.size()]);
    }
    QCoreApplication::processEvents();
    const std::size_t day = 24 * 3600 * 25;
    double start_mb = 0, end_mb = 0;
    for (auto _ : state) {
        w._start_recording(QStringLiteral("Ein Tag"));
        start_mb = resident_mb();
        for (std::size_t k = 0; k < day; ++k) {
            stamp += 1.0 / rate;
            emit w.client->sample(stamp, samples[k % samples.size()]);
            if (k % 25000 == 0) QCoreApplication::processEvents();
        }
        end_mb = resident_mb();
        state.PauseTiming();
        w._stop_recording();
        state.ResumeTiming();
    }
    state.counters["rss_start_mb"] = start_mb;
    state.counters["rss_growth_mb"] = end_mb - start_mb;
    state.counters["rows"] = double(day);
    w.close();
}
BENCHMARK(BM_RecordingMemory24h)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    return kelvra::bench::run_with_widgets(argc, argv);
}
