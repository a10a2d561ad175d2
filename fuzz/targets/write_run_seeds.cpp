// Writes run files with the real run store into a folder, as seeds for fuzz_runs:
// a short run, one longer than the head the listing reads first, an empty one, and one
// with a name outside ASCII. Usage: write_run_seeds FOLDER
#include "runs/runs.h"

#include <QString>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

std::vector<kelvra::PhysRow> rows(int n) {
    std::vector<kelvra::PhysRow> out;
    for (int i = 0; i < n; ++i) {
        const double t = i * 0.04;
        const double current = i < n / 4 ? 0.0 : 1.2 + 0.01 * std::sin(t);
        const double voltage = 2.0 + 0.3 * current;
        out.push_back({t, current, 1.2, voltage, 0.0, voltage + 0.8, current * voltage,
                       double(i < n / 4 ? 0 : 2), double(0x0001 | (i % 50 == 0 ? 0x0040 : 0))});
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_run_seeds FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    try {
        const double created = 1796040000.25;
        kelvra::save_run(QStringLiteral("kurz"), rows(12), folder, created);
        kelvra::save_run(QStringLiteral("lang"), rows(400), folder, created + 60);
        kelvra::save_run(QStringLiteral("leer"), std::vector<kelvra::PhysRow>{}, folder, created + 120);
        kelvra::save_run(QStringLiteral("Prüfung 5 µA \"A/B\""), rows(3), folder, created + 180);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_run_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
