// Speed of the run store and the exports on the sizes a bench engineer produces: a run of
// 180000 rows (two hours at 25 Hz, about 11 MB on disk), a folder of 100 runs of 20000 rows
// and one of 5000 runs of 100 rows.

#include "runs/export.h"
#include "runs/runs.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace kelvra;

namespace {

// Times saving, loading, exporting, listing and renaming of runs against temporary folders that
// are deleted with their benchmark. The rows are synthetic but repeatable: a seeded generator
// fills them, and they are then packed into a table. The benchmarks of the long run share one such
// table, while the two listing benchmarks build smaller ones and fill their folder before the
// timed loop starts.
constexpr std::size_t LONG_RUN = 180000;

// Rows as the recording makes them: times 40 ms apart, converted register words (raw / 10),
// power as their product, phase and status as integers.
std::vector<PhysRow> recorded_rows(std::size_t n, quint32 seed) {
    // A fixed seed gives the same rows on every run, so timings and file sizes stay comparable.
    // The order of the draws below is part of that: moving one changes the values after it.
    QRandomGenerator rng(seed);
    std::vector<PhysRow> rows;
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Row 0 is at 12.5 s and row 179999 at 12.5 + 7199.96 = 7212.46 s.
        const double t = 12.5 + 0.04 * double(i);
        // A draw of 0 to 299 becomes 0.0 to 29.9 in steps of 0.1.
        const double current = double(rng.bounded(300)) / 10.0;
        const double setpoint = double(rng.bounded(2) ? 30 : 25) / 10.0;
        const double voltage = double(rng.bounded(120)) / 10.0;
        const double breakthrough = 25 / 10.0;
        const double ctrl = double(rng.bounded(200)) / 10.0;
        rows.push_back({t, current, setpoint, voltage, breakthrough, ctrl, current * voltage,
                        double(rng.bounded(3)), double(rng.bounded(2) ? 0 : 256)});
    }
    return rows;
}

Table table_of(const std::vector<PhysRow>& rows) {
    Table t;
    t.columns = channel_names();
    t.reserve(rows.size(), CHANNEL_COUNT);
    for (const PhysRow& r : rows)
        t.add_row(r);
    return t;
}

const Table& long_table() {
    // Built on the first call and kept until the program ends; later calls return the same table.
    static const Table table = table_of(recorded_rows(LONG_RUN, 1));
    return table;
}

void save_long_run(benchmark::State& state) {
    QTemporaryDir dir;
    const Table& table = long_table();
    double created = 1.7e9;
    for (auto _ : state) {
        const QString path = save_run("Langer Lauf", table, dir.path(), created);
        // Reading the size and deleting the file stay outside the measured time, and the next save
        // finds the folder empty again.
        state.PauseTiming();
        state.counters["bytes"] = double(QFile(path).size());
        QFile::remove(path);
        created += 1.0;
        state.ResumeTiming();
    }
}
BENCHMARK(save_long_run)->Unit(benchmark::kMillisecond);

void load_long_run(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = save_run("Langer Lauf", long_table(), dir.path(), 1.7e9);
    for (auto _ : state) {
        RunDoc doc = load_run(path);
        // Using the row count keeps the compiler from discarding the load as unused.
        benchmark::DoNotOptimize(doc.table.row_count());
    }
}
BENCHMARK(load_long_run)->Unit(benchmark::kMillisecond);

void export_long_run_xlsx(benchmark::State& state) {
    QTemporaryDir dir;
    const QString dest = dir.filePath("lauf.xlsx");
    ExportMeta meta;
    meta.name = "Langer Lauf";
    meta.created = 1.7e9;
    for (auto _ : state) {
        // Every iteration writes to the same path, so from the second one on the file already
        // exists.
        write_xlsx(dest, long_table(), meta);
        state.PauseTiming();
        state.counters["bytes"] = double(QFile(dest).size());
        state.ResumeTiming();
    }
}
BENCHMARK(export_long_run_xlsx)->Unit(benchmark::kMillisecond);

void export_long_run_csv(benchmark::State& state) {
    QTemporaryDir dir;
    const QString dest = dir.filePath("lauf.csv");
    for (auto _ : state)
        write_csv(dest, long_table());
}
BENCHMARK(export_long_run_csv)->Unit(benchmark::kMillisecond);

void list_hundred_runs(benchmark::State& state) {
    QTemporaryDir dir;
    const Table table = table_of(recorded_rows(20000, 2));
    for (int i = 0; i < 100; ++i)
        save_run(QStringLiteral("Lauf %1").arg(i), table, dir.path(), 1.7e9 + i * 60.0);
    for (auto _ : state) {
        const auto runs = list_runs(dir.path());
        // A listing that drops runs would look fast, so a wrong count is reported as an error.
        if (runs.size() != 100) state.SkipWithError("not every run listed");
        benchmark::DoNotOptimize(runs.data());
    }
}
BENCHMARK(list_hundred_runs)->Unit(benchmark::kMillisecond);

// A year of runs (5000 runs of 100 rows): the listing from cold, nothing read before, as at
// the program's start.
void list_five_thousand_runs(benchmark::State& state) {
    QTemporaryDir dir;
    const Table table = table_of(recorded_rows(100, 3));
    for (int i = 0; i < 5000; ++i)
        save_run(QStringLiteral("Lauf %1").arg(i), table, dir.path(), 1.7e9 + i * 8640.0);
    for (auto _ : state) {
        const auto runs = list_runs(dir.path());
        if (runs.size() != 5000) state.SkipWithError("not every run listed");
        benchmark::DoNotOptimize(runs.data());
    }
}
BENCHMARK(list_five_thousand_runs)->Unit(benchmark::kMillisecond);

void rename_long_run(benchmark::State& state) {
    QTemporaryDir dir;
    QString path = save_run("Langer Lauf", long_table(), dir.path(), 1.7e9);
    int n = 0;
    // The returned path feeds the next call, since a rename may move the file. The names alternate
    // "Lauf 1", "Lauf 0", "Lauf 1", so each call really changes the name.
    for (auto _ : state)
        path = rename_run(path, QStringLiteral("Lauf %1").arg(++n % 2));
}
BENCHMARK(rename_long_run)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
