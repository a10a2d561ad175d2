// Poll rate and evenness of the poll thread against the simulator over a real pseudo-terminal:
//   - 25 Hz for 20 s with the wire time of a 57600 baud line (--wire);
//   - the same with a USB adapter's latency timer (--latency 16);
//   - interval 0 (as fast as the line allows) with the wire time alone, as a fraction of
//     what the wire permits: two transactions of 8 + 21 bytes, 11 bits a character, with a
//     3.5-character gap on each side, about 13.8 ms a cycle.
// The rate and spacing come from the cycle start times the samples carry, counted from the
// first sample after the start sequence. The poll thread's own CPU time per cycle is read
// from its thread clock, in the thread itself, from `connected` to `disconnected`; the
// rate the footer would show is the last once-a-second summary of the run.
//
// Prints one line per figure, "name value unit", for scripts/bench. The simulator's path
// comes from KELVRA_SIM; --seconds N shortens the runs (for a quick look).

#include "link/client.h"
#include "support/sim_process.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace kelvra;

namespace {

constexpr double BAUD = 57600.0;
constexpr double BITS_PER_CHAR = 11.0;
constexpr double REQUEST_BYTES = 8.0;
constexpr double REPLY_BYTES = 21.0; // 8 registers: address, function, count, 16 data, CRC
constexpr double GAP_CHARS = 3.5;

// Seconds one poll cycle (process and diagnostic block) spends on the wire.
double wire_cycle_s() {
    return 2.0 * (REQUEST_BYTES + REPLY_BYTES + 2.0 * GAP_CHARS) * BITS_PER_CHAR / BAUD;
}

struct Run {
    double rate_hz = 0.0;
    double spacing_sd_ms = 0.0;
    double spacing_max_ms = 0.0;
    long samples = 0;
    double cpu_per_cycle_us = 0.0;
    double shown_rate_hz = 0.0; // the rate the footer showed last (the poll thread's summary)
    QString error;
};

// CPU seconds the calling thread has used.
double thread_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Polls the simulator started with `sim_args` at `interval` for `seconds` after the first
// sample and returns the achieved rate and the spread of the sample spacing.
Run measure(const QStringList& sim_args, double interval, double seconds) {
    Run run;
    testing::SimProcess sim(sim_args);
    if (!sim.start()) {
        run.error = sim.error();
        return run;
    }
    std::vector<double> stamps;
    stamps.reserve(std::size_t(seconds * 200.0) + 16);
    Client client(sim.pty(), 1, interval);
    QEventLoop loop;
    // Direct connections run in the poll thread: its clock, and its count of cycles.
    double cpu_start = 0.0;
    double cpu_end = 0.0;
    std::atomic<long> cycles{0};
    QObject::connect(
        &client, &Client::connected, &loop, [&] { cpu_start = thread_cpu_s(); }, Qt::DirectConnection);
    QObject::connect(
        &client, &Client::disconnected, &loop, [&] { cpu_end = thread_cpu_s(); }, Qt::DirectConnection);
    QObject::connect(
        &client, &Client::sample, &loop, [&] { cycles.fetch_add(1, std::memory_order_relaxed); },
        Qt::DirectConnection);
    QObject::connect(&client, &Client::sample, &loop, [&](double t, const RawWords&) {
        stamps.push_back(t);
        if (t - stamps.front() >= seconds) client.stop();
    });
    QObject::connect(&client, &Client::health, &loop,
                     [&](const LinkHealth& h) { run.shown_rate_hz = h.rate; });
    QObject::connect(&client, &Client::disconnected, &loop, [&](const QString& reason) {
        if (!reason.isEmpty()) run.error = reason;
        loop.quit();
    });
    QTimer guard; // a run that never gets going ends with an error, not a hang
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
        run.error = QStringLiteral("no end after %1 s").arg(seconds + 30.0);
        client.stop();
    });
    guard.start(int((seconds + 30.0) * 1000.0));
    client.start();
    loop.exec();
    client.wait(5000);
    if (cycles.load() > 0) run.cpu_per_cycle_us = (cpu_end - cpu_start) / double(cycles.load()) * 1e6;
    if (stamps.size() < 3) {
        if (run.error.isEmpty()) run.error = QStringLiteral("fewer than three samples");
        return run;
    }
    // Samples after the stop request but before the thread noticed it do not count.
    while (stamps.size() > 2 && stamps.back() - stamps.front() > seconds)
        stamps.pop_back();
    const std::size_t n = stamps.size();
    run.samples = long(n);
    run.rate_hz = double(n - 1) / (stamps.back() - stamps.front());
    const double mean = (stamps.back() - stamps.front()) / double(n - 1);
    double sum = 0.0;
    for (std::size_t i = 1; i < n; ++i) {
        const double d = stamps[i] - stamps[i - 1];
        sum += (d - mean) * (d - mean);
        run.spacing_max_ms = std::max(run.spacing_max_ms, d * 1e3);
    }
    run.spacing_sd_ms = std::sqrt(sum / double(n - 2)) * 1e3;
    return run;
}

void print(const char* name, double value, const char* unit) {
    std::printf("%s %.4f %s\n", name, value, unit);
    std::fflush(stdout);
}

bool report(const char* prefix, const Run& run) {
    if (!run.error.isEmpty()) {
        std::fprintf(stderr, "bench_link: %s: %s\n", prefix, qPrintable(run.error));
        return false;
    }
    const QByteArray p(prefix);
    print((p + ".rate").constData(), run.rate_hz, "Hz");
    print((p + ".spacing_sd").constData(), run.spacing_sd_ms, "ms");
    print((p + ".spacing_max").constData(), run.spacing_max_ms, "ms");
    print((p + ".samples").constData(), double(run.samples), "samples");
    print((p + ".poll_cpu").constData(), run.cpu_per_cycle_us, "us/cycle");
    print((p + ".shown_rate").constData(), run.shown_rate_hz, "Hz");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double seconds = 20.0;
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--seconds"));
    if (at >= 0 && at + 1 < args.size()) seconds = std::max(2.0, args[at + 1].toDouble());
    if (testing::SimProcess::binary().isEmpty()) {
        std::fprintf(stderr, "bench_link: set KELVRA_SIM to the simulator's path\n");
        return 2;
    }
    bool ok = true;
    ok &= report("link.wire_25hz", measure({"--pty", "--wire"}, 0.04, seconds));
    ok &= report("link.latency16_25hz", measure({"--pty", "--wire", "--latency", "16"}, 0.04, seconds));
    const Run fast = measure({"--pty", "--wire"}, 0.0, seconds / 2.0);
    ok &= report("link.wire_max", fast);
    if (fast.error.isEmpty()) {
        print("link.wire_limit", 1.0 / wire_cycle_s(), "Hz");
        print("link.wire_max_fraction", 100.0 * fast.rate_hz * wire_cycle_s(), "%");
    }
    return ok ? 0 : 1;
}
