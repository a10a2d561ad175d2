#include "app/entry.h"

#include "app/cli.h"
#include "app/mainwindow.h"
#include "link/build_config.h"
#include "link/rtu.h"
#include "look/icon.h"
#include "look/theme.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <clocale>
#include <cstdio>

namespace kelvra {

bool load_toolkit_german(QTranslator& translator) {
    return translator.load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

int run_main(const std::optional<QStringList>& args, int argc, char** argv) {
    QStringList list;
    if (args) {
        list = *args;
    } else {
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
    }
    const ParseResult parsed = parse_command_line(list);
    if (parsed.kind == ParseResult::Kind::Help) {
        std::fputs(parsed.text.toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parsed.kind == ParseResult::Kind::Error) {
        std::fputs(parsed.text.toLocal8Bit().constData(), stderr);
        return 2;
    }
    const QString env_error = tunlok_default_port_error();
    if (!env_error.isEmpty()) {
        std::fprintf(stderr, "kelvra: error: %s\n", env_error.toLocal8Bit().constData());
        return 2;
    }

    // The stepper arrows are image files the style sheet names; they exist before the
    // application object does.
    init_theme();

    // Only the program's own name reaches the toolkit: no toolkit option can be passed.
    static char name[] = "kelvra";
    static char* qt_argv[] = {name, nullptr};
    static int qt_argc = 1;
    QApplication app(qt_argc, qt_argv);
    // Qt adopted the environment's locale; numbers written for machines (the workbook
    // library formats with printf) must keep their decimal point.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setOrganizationName(QStringLiteral("Orvik"));
    QApplication::setApplicationName(QStringLiteral("kelvra"));
    QApplication::setApplicationVersion(QStringLiteral(KELVRA_VERSION));
    QApplication::setWindowIcon(app_icon());
    // Lets a Wayland dock match the window to the installed kelvra.desktop, whichever of the
    // two programs started it.
    QGuiApplication::setDesktopFileName(QStringLiteral("kelvra"));
    // The window speaks German whatever the system's locale, so the toolkit's own dialogs
    // and buttons ("OK", "Abbrechen", the save dialog) must too.
    QTranslator toolkit_german;
    if (load_toolkit_german(toolkit_german)) QApplication::installTranslator(&toolkit_german);

    const Options& o = parsed.options;
    MainWindow window(o.port, o.slave, o.interval());
    if (o.windowed)
        window.show();
    else
        window.showMaximized();
    if (o.connect) window.connect_now();
    return QApplication::exec();
}

} // namespace kelvra
