#include "look/icon.h"

#include "look/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kelvra {

QImage render(int edge) {
    if (edge < 1) return {};
    QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything below is in units u of a 1024 grid; pens and radii scale with it.
    p.scale(edge / 1024.0, edge / 1024.0);

    const QRectF screen(168, 168, 688, 688);
    p.setPen(Qt::NoPen);
    p.setBrush(color("bg"));
    p.drawRoundedRect(QRectF(96, 96, 832, 832), 190, 190); // body
    p.setBrush(color("card_border"));
    p.drawRoundedRect(screen.adjusted(-6, -6, 6, 6), 118, 118); // rim
    p.setBrush(color("screen"));
    p.drawRoundedRect(screen, 112, 112);

    QPainterPath clip;
    clip.addRoundedRect(screen, 112, 112);
    p.setClipPath(clip);

    // The knee: where the cell starts to conduct, at the breakthrough voltage.
    const double knee_x = screen.left() + 0.3 * screen.width();
    QPen dash(color("breakthrough"), 14, Qt::CustomDashLine, Qt::SquareCap);
    dash.setDashPattern({2.2, 2.0});
    p.setPen(dash);
    p.drawLine(QPointF(knee_x, screen.top() + 74), QPointF(knee_x, screen.bottom() - 74));

    // The characteristic: flat along the base line up to the knee, then rising steeply.
    const double base = screen.bottom() - 150;
    const QPointF end(screen.right() - 96, screen.top() + 132);
    QPainterPath curve(QPointF(screen.left() + 74, base));
    curve.lineTo(knee_x, base);
    curve.cubicTo(QPointF(knee_x + 26, base - 230), QPointF(knee_x + 132, screen.top() + 250), end);

    QPainterPath shade = curve;
    shade.lineTo(end.x(), base);
    shade.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color("current"));
    p.setOpacity(0.10);
    p.drawPath(shade);
    p.setOpacity(1.0);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color("current"), 62, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(curve);

    p.setBrush(color("current"));
    p.setPen(QPen(color("screen"), 22));
    p.drawEllipse(end, 56, 56);
    p.end();
    return image;
}

QIcon app_icon(const QList<int>& sizes) {
    const QImage full = render(EDGE);
    QIcon icon;
    for (int size : sizes) {
        if (size < 1) continue;
        icon.addPixmap(
            QPixmap::fromImage(full.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    }
    return icon;
}

} // namespace kelvra
