// kelvra-soak: the main window against kelvra-sim for a long session with random line
// faults and operator actions; prints a summary and exits 0 when the soak passed.
//
//   kelvra-soak [--minutes M] [--rate HZ] [--seed N]
//
// Needs KELVRA_SIM (the simulator) and KELVRA_RUNS_DIR (an empty run folder) in the
// environment; scripts/soak sets both up and runs it under Xvfb.

#include "soak/driver.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    kelvra::soak::Settings settings;
    const QStringList args = QApplication::arguments().mid(1);
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        bool ok = false;
        if (args[i] == QLatin1String("--minutes"))
            settings.minutes = args[i + 1].toDouble(&ok);
        else if (args[i] == QLatin1String("--rate"))
            settings.rate = args[i + 1].toDouble(&ok);
        else if (args[i] == QLatin1String("--seed"))
            settings.seed = args[i + 1].toUInt(&ok);
        if (!ok || settings.minutes <= 0 || settings.rate <= 0) {
            std::fprintf(stderr, "usage: kelvra-soak [--minutes M] [--rate HZ] [--seed N]\n");
            return 2;
        }
    }
    if (args.size() % 2 != 0) {
        std::fprintf(stderr, "usage: kelvra-soak [--minutes M] [--rate HZ] [--seed N]\n");
        return 2;
    }
    if (qEnvironmentVariable("KELVRA_RUNS_DIR").isEmpty()) {
        std::fprintf(stderr, "kelvra-soak: set KELVRA_RUNS_DIR to an empty run folder\n");
        return 2;
    }
    QTemporaryDir home;
    settings.settings = home.filePath(QStringLiteral("settings.ini"));
    settings.key = QString::number(QRandomGenerator::system()->generate64(), 16);

    kelvra::soak::Driver driver(settings);
    QObject::connect(&driver, &kelvra::soak::Driver::finished, &app, &QApplication::quit);
    if (!driver.start()) return 1;
    app.exec();
    QTextStream out(stdout);
    return driver.report(out) ? 0 : 1;
}
