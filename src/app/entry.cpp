#include "app/entry.h"

#include "app/cli.h"
#include "app/mainwindow.h"
#include "link/build_config.h"
#include "link/rtu.h"
#include "look/icon.h"
#include "look/theme.h"

#include <QApplication>
#include <QMessageBox>
#include <QLibraryInfo>
#include <QTranslator>

#include <clocale>
#include <cstdio>
#include <memory>
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kelvra {

namespace {

// Only the program's own name reaches the toolkit: no toolkit option can be passed.
char program_name[] = "kelvra";
char* qt_argv[] = {program_name, nullptr};
int qt_argc = 1;

bool stderr_is_terminal() {
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

} // namespace

void report_start_error(const QString& message, bool in_box) {
    std::fprintf(stderr, "kelvra: error: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    if (!in_box) return;
    std::unique_ptr<QApplication> own;
    if (!QCoreApplication::instance()) own = std::make_unique<QApplication>(qt_argc, qt_argv);
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(TITLE), message, QMessageBox::Ok);
    // The message quotes the environment's text: shown as it is, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool load_toolkit_german(QTranslator& translator) {
    return translator.load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

int run_main(const std::optional<QStringList>& args, int argc, char** argv, StartedFrom from) {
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
        // Started from the menu, the error output goes to no terminal anybody sees.
        report_start_error(env_error, from == StartedFrom::Launcher && !stderr_is_terminal());
        return 2;
    }

    // The stepper arrows are image files the style sheet names; they exist before the
    // application object does.
    init_theme();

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
