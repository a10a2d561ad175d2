#pragma once
// A time trace that stays cheap to draw with a wide pen.
//
// The graph keeps QCustomPlot's adaptive sampling, which reduces a stretch denser than the
// pixels to the minimum and maximum of every pixel column, so short spikes stay visible.
// What is left is a zig-zag of min/max pairs, and stroking that with an antialiased pen
// wider than one pixel is where the raster engine spends its time (a whole recording costs
// hundreds of milliseconds). Where the samples are denser than the pixel columns, the trace
// is therefore filled as a band instead: per pixel column the extent of the line in that
// column, widened by the pen as the stroke would widen it. The band covers what the stroke
// covers; sparse traces and 1-pixel pens are stroked as usual.

#include <qcustomplot.h>

#include <QRectF>
#include <QVector>

namespace kelvra {

class Trace : public QCPGraph {
    Q_OBJECT
public:
    Trace(QCPAxis* key_axis, QCPAxis* value_axis);

protected:
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override;
};

// The line without the inner points of runs at one height; it draws exactly the same.
QVector<QPointF> without_level_runs(const QVector<QPointF>& lines);

// True when the line (pixel points, x not decreasing) has more points between x_min and
// x_max than the pixel columns it spans there.
bool denser_than_pixels(const QVector<QPointF>& lines, double x_min, double x_max);

// The line stroked with a pen of `pen_width` pixels, as one rectangle per pixel column it
// crosses between x_min and x_max: in each column, what a stroke of the pen's width around the
// neighbouring points and segments reaches, so a steep edge is as heavy as a flat and a peak
// reaches its value plus the pen's radius. The first and last rectangles reach the pen's radius
// past the ends (square caps). Neighbouring columns of equal extent share one rectangle.
// Columns are centred on whole numbers; runs of points are split where a point is not a
// number. Points must come with x not decreasing. Filling the rectangles side by side costs a
// fraction of filling one jagged outline.
QVector<QRectF> band_columns(const QVector<QPointF>& lines, double pen_width, double x_min, double x_max);

} // namespace kelvra
