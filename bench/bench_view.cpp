// The live view's drawing costs, offscreen at the size of a bench monitor's centre column:
//   redraw of the whole two-hour recording (180000 samples, not following), one new
//   sample per redraw as in the "Alles" view; redraw while following a 60 s window at
//   25 Hz, 2 or 3 new samples per redraw as the 100 ms timer sees them; the readings and
//   the banner for one sample; the V–I plane's update for one new sample (its frame from
//   the newest 4000 samples and its replot); one hover delivery (crosshairs, dots and tags
//   moved, the overlay repainted) over the whole recording. A redraw is timed up to the finished picture (the
//   queued replots of the time plots and the plane run inside the timed region).
// Each reports the median of its iterations as median_ms (wall clock) and median_cpu_ms
// (CPU time of the GUI thread).

#include "view/banner.h"
#include "view/cell_model.h"
#include "view/hover.h"
#include "view/plane.h"
#include "view/plots.h"
#include "view/recording.h"

#include "widget_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

using namespace kelvra;

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the calling thread in ms: on a shared machine it varies far less than the
// wall clock; the wall clock still counts what the GUI thread waits for.
double thread_cpu_ms() {
#ifdef CLOCK_THREAD_CPUTIME_ID
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
#else
    return 0.0;
#endif
}

struct Median {
    std::vector<double> ms, cpu;
    Clock::time_point t0;
    double c0 = 0.0;
    void start() {
        c0 = thread_cpu_ms();
        t0 = Clock::now();
    }
    void stop() {
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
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

struct View {
    Recording rec;
    testing::CellModel cell;
    QWidget left; // where the main window hangs the plane
    QWidget window;
    PlotArea* area;
    double t = 0.0;
    double rate = 25.0;

    View() {
        auto* box = new QVBoxLayout(&window);
        box->setContentsMargins(0, 0, 0, 0);
        area = new PlotArea(rec, &window);
        box->addWidget(area);
        left.setFixedWidth(300);
        (new QVBoxLayout(&left))->addWidget(area->plane_widget());
        left.show();
        window.resize(1240, 760);
        window.show();
        QCoreApplication::processEvents();
    }
    void feed(qsizetype n) {
        for (qsizetype k = 0; k < n; ++k, t += 1.0 / rate) {
            const PhysRow row = rec.append(t, cell.sample(t));
            area->note_phase(row[CH_T], channel_int(row[CH_REG_PHASE]));
        }
    }
    void draw() {
        area->redraw();
        QCoreApplication::processEvents();
    }
};

void BM_RedrawWholeRecording(benchmark::State& state) {
    View v;
    v.feed(BUFFER_LEN);
    v.area->set_window(std::nullopt);
    v.draw();
    Median m;
    for (auto _ : state) {
        v.feed(1);
        m.start();
        v.draw();
        m.stop();
    }
    m.report(state);
}
BENCHMARK(BM_RedrawWholeRecording)->Unit(benchmark::kMillisecond)->Iterations(60);

// The first redraw after a run was loaded: everything handed to the traces afresh.
void BM_RedrawWholeRecordingFresh(benchmark::State& state) {
    View v;
    v.feed(BUFFER_LEN);
    v.area->set_window(std::nullopt);
    Median m;
    for (auto _ : state) {
        v.area->clear();
        m.start();
        v.draw();
        m.stop();
    }
    m.report(state);
}
BENCHMARK(BM_RedrawWholeRecordingFresh)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RedrawFollowing60s(benchmark::State& state) {
    View v;
    v.feed(qsizetype(600 * v.rate));
    v.area->set_window(60.0);
    v.area->set_follow(true);
    v.draw();
    Median m;
    int k = 0;
    for (auto _ : state) {
        v.feed(++k % 2 ? 2 : 3); // 2.5 samples per 100 ms at 25 Hz
        m.start();
        v.draw();
        m.stop();
    }
    m.report(state);
}
BENCHMARK(BM_RedrawFollowing60s)->Unit(benchmark::kMillisecond)->Iterations(300);

// The plane alone, as every redraw updates it: one new sample, the frame from the newest
// 4000 samples, and the plane's replot.
void BM_PlaneUpdate(benchmark::State& state) {
    View v;
    v.feed(BUFFER_LEN);
    v.area->set_window(60.0);
    v.area->set_follow(true);
    v.draw();
    Median m;
    for (auto _ : state) {
        v.feed(1);
        m.start();
        v.area->plane()->refresh(v.rec);
        QCoreApplication::processEvents();
        m.stop();
    }
    m.report(state);
}
BENCHMARK(BM_PlaneUpdate)->Unit(benchmark::kMillisecond)->Iterations(300);

// One hover delivery over the whole two-hour recording: the pointer swept across the
// plots, every delivery moved to another sample and painted.
void BM_HoverUpdate(benchmark::State& state) {
    View v;
    v.feed(BUFFER_LEN);
    v.area->set_window(std::nullopt);
    v.draw();
    Hover* hover = v.area->hover();
    const QRectF span = hover->span();
    hover->deliver(span.center()); // the first delivery sets the overlay up
    QCoreApplication::processEvents();
    Median m;
    int k = 0;
    for (auto _ : state) {
        const double x = span.left() + 60.0 + double((k++ * 37) % int(span.width() - 200.0));
        m.start();
        hover->deliver(QPointF(x, span.center().y()));
        QCoreApplication::processEvents();
        m.stop();
    }
    m.report(state);
}
BENCHMARK(BM_HoverUpdate)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_ReadoutsAndBanner(benchmark::State& state) {
    View v;
    StateBanner banner;
    banner.set_full_scale(6.0);
    banner.show();
    v.area->set_full_scale(6.0);
    testing::CellModel cell;
    std::vector<std::pair<PhysRow, RawWords>> samples;
    Recording rec;
    for (int k = 0; k < 2000; ++k) {
        const double t = 20.0 + k * 0.04;
        RawWords w = cell.sample(t);
        samples.emplace_back(rec.append(t, w), w);
    }
    Median m;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& [row, words] = samples[i++ % samples.size()];
        m.start();
        v.area->show_readouts(row);
        banner.show_sample(row, words);
        m.stop();
    }
    m.report(state);
}
BENCHMARK(BM_ReadoutsAndBanner)->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace

int main(int argc, char** argv) {
    return kelvra::bench::run_with_widgets(argc, argv);
}
