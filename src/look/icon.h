#pragma once
// The program's icon: the cell's current-voltage characteristic on the plot paper, flat
// along the axis up to the knee at the breakthrough voltage, then rising steeply. Painted
// in code from the theme's colours at one large size and scaled down.

#include <QIcon>
#include <QImage>
#include <QList>

namespace kelvra {

// Side length of the full-size image; all geometry is given in units of EDGE / 1024.
inline constexpr int EDGE = 1024;
inline const QList<int> ICON_SIZES{16, 32, 48, 64, 128, 256};

// The mark on a transparent square image (32-bit ARGB, premultiplied) of the given edge
// length. An edge below 1 gives a null image.
QImage render(int edge = EDGE);

// A window icon holding one pixmap per size, each scaled smoothly from one full-size
// rendering. Needs the application object to exist.
QIcon app_icon(const QList<int>& sizes = ICON_SIZES);

} // namespace kelvra
