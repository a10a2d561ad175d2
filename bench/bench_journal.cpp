// The journal of a recording: the writer thread's CPU time for an hour at 25 Hz, storing a
// two-hour recording from its journal at "Stopp" against save_run of the same rows, and the
// recovery of such a journal after a crash. Real files in a temporary folder.

#include "runs/capture.h"
#include "runs/journal.h"
#include "runs/recovery.h"
#include "runs/runs.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

using namespace kelvra;

namespace {

constexpr std::size_t HOUR = 90000;      // an hour at 25 Hz
constexpr std::size_t LONG_RUN = 180000; // two hours

// Rows as the recording makes them (see bench_runs): 40 ms apart, converted register words.
std::vector<PhysRow> recorded_rows(std::size_t n, quint32 seed) {
    QRandomGenerator rng(seed);
    std::vector<PhysRow> rows;
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 12.5 + 0.04 * double(i);
        const double current = double(rng.bounded(300)) / 10.0;
        const double voltage = double(rng.bounded(120)) / 10.0;
        rows.push_back({t, current, double(rng.bounded(2) ? 30 : 25) / 10.0, voltage, 2.5,
                        double(rng.bounded(200)) / 10.0, current * voltage, double(rng.bounded(3)),
                        double(rng.bounded(2) ? 0 : 256)});
    }
    return rows;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The writer alone, its syncs included: CPU seconds of its thread for an hour of rows.
void journal_writer_hour(benchmark::State& state) {
    const std::vector<PhysRow> rows = recorded_rows(HOUR, 7);
    double cpu = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        JournalWriter writer(dir.path(), QStringLiteral("Stunde"), 1.7e9);
        for (const PhysRow& r : rows)
            writer.push(r);
        writer.finish();
        cpu = writer.cpu_seconds();
        writer.discard();
    }
    state.counters["writer_cpu_s"] = cpu;
}
BENCHMARK(journal_writer_hour)->Unit(benchmark::kMillisecond)->Iterations(3);

// "Stopp" of a two-hour recording: store from its journal, beside save_run of the same rows.
void store_long_run_from_journal(benchmark::State& state) {
    const std::vector<PhysRow> rows = recorded_rows(LONG_RUN, 1);
    double store_s = 0, save_s = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        RunCapture capture(QStringLiteral("Langer Lauf"), dir.path(), 0.0);
        for (const PhysRow& r : rows)
            capture.add(r[CH_T], r);
        capture.finish();
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        capture.store(std::optional<double>(1.7e9));
        store_s = seconds_since(t0);
        state.PauseTiming();
        t0 = std::chrono::steady_clock::now();
        save_run(QStringLiteral("Langer Lauf"), std::span<const PhysRow>(rows),
                 dir.filePath(QStringLiteral("d")), 1.7e9);
        save_s = seconds_since(t0);
        state.ResumeTiming();
    }
    state.counters["store_ms"] = store_s * 1e3;
    state.counters["save_run_ms"] = save_s * 1e3;
    state.counters["ratio"] = store_s / save_s;
}
BENCHMARK(store_long_run_from_journal)->Unit(benchmark::kMillisecond)->Iterations(3);

// The recovery of a two-hour journal its program left behind.
void recover_long_journal(benchmark::State& state) {
    const std::vector<PhysRow> rows = recorded_rows(LONG_RUN, 3);
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        {
            JournalWriter writer(dir.path(), QStringLiteral("Abgestürzt"), 1.7e9);
            for (const PhysRow& r : rows)
                writer.push(r);
            writer.finish();
        } // let go without storing, as a killed program does
        JournalRecovery recovery;
        state.ResumeTiming();
        const RecoveryReport report = recovery.run(dir.path());
        if (report.recovered.size() != 1) state.SkipWithError("nothing recovered");
    }
}
BENCHMARK(recover_long_journal)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
