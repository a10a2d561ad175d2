#pragma once
// The main() of the benchmarks that draw or hold widgets: an application object, offscreen
// unless the caller names a platform.

#include <benchmark/benchmark.h>

#include <QApplication>

namespace kelvra::bench {

inline int run_with_widgets(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace kelvra::bench
