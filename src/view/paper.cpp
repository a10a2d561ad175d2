/*
 * Gives the plots one graph-paper look and supplies two helpers for drawing on it. The widget is
 * styled first, since that step empties its layout; each axis rect added afterwards gets its
 * paper, frame and grid. TextTag lays its text out in a QTextDocument whose size drives both
 * placement and painting. ThinTicker picks a tick step by measuring the numbers with the font,
 * locale and format the axis draws them in.
 */
#include "view/paper.h"

#include "look/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>

#include <algorithm>
#include <array>
#include <cmath>

namespace kelvra {

QFont axis_font() {
    QFont f(QStringLiteral("Menlo"));
    // ThinTicker takes the width of one digit for every character, so a substitute face must be
    // monospaced too.
    f.setStyleHint(QFont::Monospace);
    f.setPointSizeF(9.0);
    return f;
}

QFont axis_label_font(const QFont& base) {
    QFont f(base);
    f.setPointSizeF(10.0);
    return f;
}

void style_sheet_widget(QCustomPlot* plot) {
    plot->setLocale(QLocale::c());
    plot->setBackground(QBrush(color("bg")));
    plot->setAntialiasedElements(QCP::aeAll);
    plot->setNoAntialiasingOnDrag(false);
    plot->setContextMenuPolicy(Qt::NoContextMenu);
    plot->setPlottingHint(QCP::phCacheLabels, true);
    // Without tracking, Qt reports pointer moves only while a button is held down.
    plot->setMouseTracking(true);
    // This deletes the default axis rect together with its axes, so call the function before
    // adding rects and keep no pointers to the old ones.
    plot->plotLayout()->clear();
    plot->plotLayout()->setMargins(QMargins(0, 0, 0, 0));
}

namespace {

void style_axis(QCPAxis* axis, bool frame_only) {
    const QColor line = color("graticule");
    axis->setBasePen(QPen(line, 1));
    axis->setTickPen(QPen(line, 1));
    axis->setSubTickPen(QPen(line, 1));
    axis->setTickLabelColor(color("muted"));
    axis->setTickLabelFont(axis_font());
    axis->setLabelColor(color("muted"));
    axis->setLabelFont(axis_label_font(axis->parentPlot()->font()));
    axis->setNumberFormat(QStringLiteral("g"));
    axis->setNumberPrecision(6);
    axis->setTickLabelPadding(3);
    axis->setLabelPadding(2);
    axis->setPadding(0);
    axis->setOffset(0);
    axis->setVisible(true);
    if (frame_only) {
        // The top and right axes only draw the paper's frame.
        axis->setTicks(false);
        axis->setTickLabels(false);
        axis->grid()->setVisible(false);
        return;
    }
    QCPGrid* grid = axis->grid();
    QColor major = line;
    major.setAlphaF(GRID_OPACITY);
    QColor minor = line;
    minor.setAlphaF(MINOR_GRID_OPACITY);
    grid->setVisible(true);
    grid->setPen(QPen(major, 1, Qt::SolidLine));
    // Same pen as the other major lines, so zero does not stand out.
    grid->setZeroLinePen(QPen(major, 1, Qt::SolidLine));
    grid->setSubGridVisible(true);
    grid->setSubGridPen(QPen(minor, 1, Qt::SolidLine));
    grid->setAntialiased(true);
    grid->setAntialiasedSubGrid(true);
}

} // namespace

void style_paper(QCPAxisRect* rect, int left_width) {
    // The paper goes behind everything, the grid above it, the axes above the traces.
    rect->setLayer(QStringLiteral("background"));
    rect->setBackground(QBrush(color("screen")));
    style_axis(rect->axis(QCPAxis::atBottom), false);
    style_axis(rect->axis(QCPAxis::atLeft), false);
    // Missing frame axes are added before the loop below, which puts every axis on its layer. The
    // bottom and left axes must already exist.
    if (!rect->axis(QCPAxis::atTop)) rect->addAxis(QCPAxis::atTop);
    if (!rect->axis(QCPAxis::atRight)) rect->addAxis(QCPAxis::atRight);
    style_axis(rect->axis(QCPAxis::atTop), true);
    style_axis(rect->axis(QCPAxis::atRight), true);
    for (QCPAxis* axis : rect->axes()) {
        axis->setLayer(QStringLiteral("axes"));
        axis->grid()->setLayer(QStringLiteral("grid"));
    }
    // Tick marks point into the paper, so the frame stays a clean line.
    for (QCPAxis* axis : {rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft)}) {
        axis->setTickLength(4, 0);
        axis->setSubTickLength(2, 0);
    }
    QMargins m = rect->margins();
    // Only the left side changes here. The layout recomputes any side listed in the rect's auto
    // margins, so the width holds only when the left side is not among them.
    m.setLeft(left_width);
    rect->setMargins(m);
}

// ---- TextTag --------------------------------------------------------------------------------

TextTag::TextTag(QCustomPlot* plot)
    : QCPAbstractItem(plot), position(createPosition(QStringLiteral("position"))) {
    // A QTextDocument starts with a margin of 4, which would enlarge the box and shift the anchor.
    doc_.setDocumentMargin(0);
    setSelectable(false);
}

void TextTag::set_html(const QString& html, bool keep_spaces) {
    // Callers may set the same text on each update; an unchanged one keeps its finished layout.
    if (html == html_ && keep_spaces == keep_spaces_) return;
    html_ = html;
    keep_spaces_ = keep_spaces;
    if (keep_spaces)
        doc_.setHtml(QStringLiteral("<div style='white-space:pre'>") + html + QStringLiteral("</div>"));
    else
        doc_.setHtml(html);
}

void TextTag::set_text(const QString& text, const QColor& color, int pixel_size) {
    set_html(QStringLiteral("<span style='font-size:%1px;color:%2'>%3</span>")
                 .arg(pixel_size)
                 .arg(color.name(QColor::HexRgb).toUpper(), text.toHtmlEscaped()),
             true);
}

void TextTag::set_anchor(double ax, double ay) {
    ax_ = ax;
    ay_ = ay;
}

void TextTag::set_frame(const QPen& pen, const QBrush& brush) {
    frame_pen_ = pen;
    frame_brush_ = brush;
}

void TextTag::set_padding(double pixels) {
    padding_ = std::max(0.0, pixels);
    // The padding is part of the document, so the box size, anchor fractions and frame all include
    // it.
    doc_.setDocumentMargin(padding_);
}

QSizeF TextTag::box_size() const {
    return doc_.documentLayout()->documentSize();
}

QRectF TextTag::box_rect() const {
    const QSizeF s = box_size();
    const QPointF at = position->pixelPosition();
    QRectF box(QPointF(at.x() - ax_ * s.width(), at.y() - ay_ * s.height()), s);
    // clipRect() is a QRect, whose right() is one less than its true edge, hence the + 1. With the
    // position at 100 and a box from 103 to 153 that does not fit, the left edge moves to 200 -
    // 153 = 47; the box then ends at 97, with the same gap of 3.
    if (flip_to_fit_ && box.right() > clipRect().right() + 1) box.moveLeft(2 * at.x() - box.right());
    return box;
}

double TextTag::selectTest(const QPointF&, bool, QVariant*) const {
    // A negative distance tells QCustomPlot that the item was not hit.
    return -1.0;
}

void TextTag::draw(QCPPainter* painter) {
    if (html_.isEmpty()) return;
    // Whole pixels keep the glyphs crisp and the frame on the pixel grid.
    QRectF box = box_rect();
    box.moveTopLeft(QPointF(std::round(box.left()), std::round(box.top())));
    if (!box.intersects(clipRect())) return;
    if (frame_pen_.style() != Qt::NoPen || frame_brush_.style() != Qt::NoBrush) {
        painter->setPen(frame_pen_);
        painter->setBrush(frame_brush_);
        // The half-pixel inset centres a 1-pixel pen on the box's outermost pixels instead of
        // straddling its edge.
        painter->drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    painter->save();
    painter->translate(box.topLeft());
    QAbstractTextDocumentLayout::PaintContext context;
    // Applies to text that sets no colour of its own; set_text always sets one.
    context.palette.setColor(QPalette::Text, color("text"));
    doc_.documentLayout()->draw(painter, context);
    painter->restore();
}

// ---- ThinTicker -----------------------------------------------------------------------------

ThinTicker::ThinTicker(QCPAxis* axis, double fill) : axis_(axis), fill_(fill) {}

double ThinTicker::getTickStep(const QCPRange& range) {
    const double span = range.size();
    if (!axis_ || !(span > 0) || !std::isfinite(span)) return QCPAxisTicker::getTickStep(range);
    const bool horizontal = axis_->orientation() == Qt::Horizontal;
    const double length = horizontal ? axis_->axisRect()->width() : axis_->axisRect()->height();
    if (length <= 0) return QCPAxisTicker::getTickStep(range);
    // Tick numbers are set in a monospaced face: a label is as wide as its characters.
    const QFont font = axis_->tickLabelFont();
    // Measured again only when the axis font changes.
    if (font != font_) {
        font_ = font;
        const QFontMetricsF fm(font);
        char_width_ = fm.horizontalAdvance(QLatin1Char('0'));
        line_height_ = fm.height();
    }
    const QLocale locale = axis_->parentPlot()->locale();
    const double room = fill_ * length;
    static constexpr std::array<double, 3> MANTISSAS{1.0, 2.0, 5.0};
    // Start a little below the step that would give one label per pixel and go up.
    int exponent = int(std::floor(std::log10(span / length)));
    for (int guard = 0; guard < 40; ++exponent, ++guard) {
        const double base = std::pow(10.0, exponent);
        for (double m : MANTISSAS) {
            const double step = m * base;
            const double first = std::ceil(range.lower / step);
            const double last = std::floor(range.upper / step);
            const double count = last - first + 1;
            if (count > length) continue; // far too dense; skip measuring
            double used = 0;
            for (double k = first; k <= last; k += 1.0) {
                if (horizontal)
                    used += char_width_ * double(locale.toString(k * step, 'g', 6).size());
                else
                    used += line_height_;
                if (used >= room) break;
            }
            // A step with no multiple inside the range uses no room and passes, leaving the axis
            // without numbers. If zero lies in the range, one label always remains; when even that
            // does not fit, the search runs out and the base class decides.
            if (used < room) return step;
        }
    }
    return QCPAxisTicker::getTickStep(range);
}

int ThinTicker::getSubTickCount(double) {
    // One minor line halfway between the numbered ones: graph paper without clutter.
    return 1;
}

} // namespace kelvra
