#pragma once
// Graph paper: the look every plot of the live view shares (the four time plots and the V–I
// plane), a text label for plot items that takes rich text, and a tick spacing that thins
// tick numbers by the room their labels take.

#include <qcustomplot.h>

#include <QPointer>
#include <QTextDocument>

#include <string_view>

namespace kelvra {

// Tick numbers of every axis: family "Menlo", 9 points (the platform substitutes a monospaced
// face where Menlo is missing).
QFont axis_font();
// Axis titles: the plot's own face at 10 points.
QFont axis_label_font(const QFont& base);

// Grid lines are drawn in the axis colour at this opacity; minor lines fainter.
inline constexpr double GRID_OPACITY = 0.55;
inline constexpr double MINOR_GRID_OPACITY = 0.22;

// The plot widget around the plots: `bg` surround, everything antialiased, numbers with a
// decimal point whatever the system locale, no context menu, and no plot of its own yet
// (the caller adds its axis rects).
void style_sheet_widget(QCustomPlot* plot);

// Styles one axis rect as graph paper: `screen` paper framed by a 1-pixel `graticule` line,
// grid on both axes, axis lines and ticks in `graticule`, tick numbers in `muted` with
// axis_font, titles in `muted`, a left axis exactly `left_width` pixels wide.
void style_paper(QCPAxisRect* rect, int left_width);

// A text label for plot items. It draws rich text (or plain text in one colour) at a
// position, with the point (ax, ay) of its own box at that position: ax and ay are
// fractions of the box's width and height from its top-left corner, so (0, 1) puts the
// bottom-left corner on the position and (-0.06, 1.25) keeps it 6 % of its width to the
// right and a quarter of its height above. An optional frame and fill are drawn around it.
class TextTag : public QCPAbstractItem {
    Q_OBJECT
public:
    explicit TextTag(QCustomPlot* plot);

    QCPItemPosition* const position;

    // Rich text as given; `keep_spaces` renders runs of blanks as typed.
    void set_html(const QString& html, bool keep_spaces = false);
    // Plain text in one colour (escaped, shown as typed).
    void set_text(const QString& text, const QColor& color, int pixel_size = 11);
    const QString& html() const { return html_; }
    QString plain_text() const { return doc_.toPlainText(); }

    void set_anchor(double ax, double ay);
    double anchor_x() const { return ax_; }
    double anchor_y() const { return ay_; }
    void set_frame(const QPen& pen, const QBrush& brush);
    void set_padding(double pixels);
    // A box that would run past the right edge of its clip rectangle is mirrored about its
    // position, to the left of it (a marker's label beside the newest samples).
    void set_flip_to_fit(bool flip) { flip_to_fit_ = flip; }

    // The box's size in pixels and where it is drawn at the last layout of the plot.
    QSizeF box_size() const;
    QRectF box_rect() const;

    double selectTest(const QPointF& pos, bool only_selectable, QVariant* details = nullptr) const override;

protected:
    void draw(QCPPainter* painter) override;

private:
    bool flip_to_fit_ = false;
    QTextDocument doc_;
    QString html_;
    bool keep_spaces_ = false;
    double ax_ = 0.0;
    double ay_ = 0.0;
    double padding_ = 0.0;
    QPen frame_pen_ = Qt::NoPen;
    QBrush frame_brush_ = Qt::NoBrush;
};

// Tick spacing in steps of 1, 2 and 5 times a power of ten: the smallest step whose tick
// numbers fill less than `fill` of the axis length (widths on a horizontal axis, heights on
// a vertical one), so a short axis gets fewer numbers instead of overlapping ones.
class ThinTicker : public QCPAxisTicker {
public:
    ThinTicker(QCPAxis* axis, double fill);

protected:
    double getTickStep(const QCPRange& range) override;
    int getSubTickCount(double step) override;

private:
    QPointer<QCPAxis> axis_;
    double fill_;
    QFont font_;
    double char_width_ = 0.0;
    double line_height_ = 0.0;
};

} // namespace kelvra
