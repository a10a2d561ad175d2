// kelvra-icon-render: writes the program's icon as PNG files for the desktop's icon theme,
// at build time, from the same drawing code that gives the running program its window icon.
//
//   kelvra-icon-render <folder> <size>...
//
// Each size becomes <folder>/<size>x<size>/apps/kelvra.png, the layout of the hicolor theme.
// Runs without a display (QT_QPA_PLATFORM=offscreen); exits with 1 and a message on the error
// stream when a size is not a positive number or a file cannot be written.
#include "look/icon.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kelvra-icon-render <folder> <size>...\n");
        return 1;
    }
    // Only the program's name reaches the toolkit; the arguments are ours.
    static char name[] = "kelvra-icon-render";
    static char* qt_argv[] = {name, nullptr};
    int qt_argc = 1;
    QGuiApplication app(qt_argc, qt_argv);

    const QString folder = QString::fromLocal8Bit(argv[1]);
    QList<int> sizes;
    for (int i = 2; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        if (!ok || size < 1 || size > kelvra::EDGE) {
            std::fprintf(stderr, "kelvra-icon-render: not an icon size: %s\n", argv[i]);
            return 1;
        }
        sizes << size;
    }

    // The window icon itself, so that the theme's pictures are the very pixmaps the program
    // shows: one full-size drawing, scaled smoothly to each size.
    const QIcon icon = kelvra::app_icon(sizes);
    for (int size : sizes) {
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        if (image.size() != QSize(size, size)) {
            std::fprintf(stderr, "kelvra-icon-render: the icon has no %dx%d picture\n", size, size);
            return 1;
        }
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
        const QString path = dir + QStringLiteral("/kelvra.png");
        if (!QDir().mkpath(dir) || !image.save(path, "PNG")) {
            std::fprintf(stderr, "kelvra-icon-render: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
