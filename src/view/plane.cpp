#include "view/plane.h"

#include "look/theme.h"
#include "view/axes.h"
#include "view/readout.h"
#include "view/recording.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kelvra {

int trail_alpha(int k) {
    const double f = double(k + 1) / double(PLANE_TRAIL);
    return int(14.0 + 210.0 * f * f * f);
}

const std::array<QBrush, PLANE_TRAIL>& TRAIL_BRUSHES() {
    static const std::array<QBrush, PLANE_TRAIL> brushes = [] {
        std::array<QBrush, PLANE_TRAIL> b;
        for (int k = 0; k < PLANE_TRAIL; ++k)
            b[std::size_t(k)] = QBrush(tint("current", trail_alpha(k)));
        return b;
    }();
    return brushes;
}

std::optional<QPointF> PlaneFrame::point() const {
    if (trail_u.isEmpty()) return std::nullopt;
    return QPointF(trail_u.back(), trail_i.back());
}

std::optional<PlaneFrame> plane_frame(const Recording& rec) {
    const qsizetype n = rec.size();
    if (n == 0) return std::nullopt;
    const qsizetype start = n - std::min(n, PLANE_LOCUS);
    const Ring& u = rec[CH_CELL_VOLTAGE];
    const Ring& i = rec[CH_CELL_CURRENT];
    const Ring& ph = rec[CH_REG_PHASE];
    std::vector<double> phases(std::size_t(n - start));
    ph.copy(start, n - start, phases.data());
    const auto [lo, hi] = last_run(std::span<const double>(phases));

    PlaneFrame f;
    f.locus_u.reserve(hi - lo);
    f.locus_i.reserve(hi - lo);
    for (qsizetype k = lo; k < hi; ++k) {
        f.locus_u.push_back(u[start + k]);
        f.locus_i.push_back(i[start + k]);
    }
    // The trail: the last PLANE_TRAIL energized samples, oldest first.
    std::vector<qsizetype> lit;
    for (qsizetype k = qsizetype(phases.size()); k-- > 0 && qsizetype(lit.size()) < PLANE_TRAIL;)
        if (phases[std::size_t(k)] > 0) lit.push_back(k);
    for (auto it = lit.rbegin(); it != lit.rend(); ++it) {
        f.trail_u.push_back(u[start + *it]);
        f.trail_i.push_back(i[start + *it]);
    }

    f.knee = rec.last(CH_BREAKTHROUGH, 0.0);
    f.target = rec.last(CH_SETPOINT, 0.0);
    // The ranges follow the locus, or every sample looked at when there is no locus.
    double peak_i = 0.0, peak_u = 0.0;
    auto widen = [&](double uu, double ii) {
        if (uu > peak_u) peak_u = uu;
        if (ii > peak_i) peak_i = ii;
    };
    if (!f.locus_u.isEmpty())
        for (qsizetype k = 0; k < f.locus_u.size(); ++k)
            widen(f.locus_u[k], f.locus_i[k]);
    else
        for (qsizetype k = start; k < n; ++k)
            widen(u[k], i[k]);
    auto largest = [](double a, double b, double c) {
        double m = c;
        if (a > m) m = a;
        if (b > m) m = b;
        return m;
    };
    f.top = largest(peak_i, f.target, 1.0) * 1.18;
    f.right = largest(peak_u, f.knee, 1.0) * 1.12;
    f.floor = -ZERO_MARGIN * f.top;
    f.knee_label_left = f.knee > 0.7 * f.right;
    if (const auto p = f.point()) f.point_label_left = p->x() > 0.62 * f.right;
    return f;
}

// ---- drawing helpers ------------------------------------------------------------------------

namespace {

void bind(QCPAbstractItem* item, QCPAxisRect* rect) {
    item->setClipAxisRect(rect);
    item->setClipToAxisRect(true);
    item->setSelectable(false);
    for (QCPItemPosition* p : item->positions()) {
        p->setAxes(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
        p->setAxisRect(rect);
    }
}

} // namespace

// The locus, filled down to 0 A and drawn with the current trace's pen. Thousands of
// samples of a steady regulation pile up on a few pixels; the curve keeps one point per
// pixel step and strokes each pixel segment once, so spikes stay and the wide pen costs
// what the picture needs.
class Locus : public QCPCurve {
public:
    Locus(QCPAxis* key, QCPAxis* value) : QCPCurve(key, value) {}

protected:
    void draw(QCPPainter* painter) override {
        if (data()->isEmpty()) return;
        // Both axes are linear: pixel = offset + scale × value.
        const double kx0 = keyAxis()->coordToPixel(0.0), kx1 = keyAxis()->coordToPixel(1.0) - kx0;
        const double vy0 = valueAxis()->coordToPixel(0.0), vy1 = valueAxis()->coordToPixel(1.0) - vy0;
        struct Pt {
            QPointF p;
            quint32 cell; // position on a half-pixel grid, packed
        };
        std::vector<Pt> pts;
        pts.reserve(std::size_t(data()->size()));
        for (auto it = data()->constBegin(); it != data()->constEnd(); ++it) {
            const QPointF p(kx0 + kx1 * it->key, vy0 + vy1 * it->value);
            if (!std::isfinite(p.x()) || !std::isfinite(p.y())) continue;
            const quint32 cell =
                (quint32(std::lround(p.x() * 2)) & 0xFFFF) << 16 | (quint32(std::lround(p.y() * 2)) & 0xFFFF);
            if (!pts.empty() && pts.back().cell == cell) {
                pts.back().p = p; // the newest point of a pixel step stands for it
                continue;
            }
            pts.push_back({p, cell});
        }
        if (pts.empty()) return;
        if (brush().style() != Qt::NoBrush) {
            // Filled down to 0 A, counting windings: a step forth and straight back adds
            // nothing to the filled area, so the wiggle of a steady regulation folds away.
            std::vector<const Pt*> walk;
            walk.reserve(pts.size());
            for (const Pt& q : pts) {
                if (walk.size() >= 2 && walk[walk.size() - 2]->cell == q.cell) {
                    walk.pop_back();
                    continue;
                }
                walk.push_back(&q);
            }
            QPolygonF fill;
            fill.reserve(qsizetype(walk.size() + 2));
            for (const Pt* q : walk)
                fill << q->p;
            fill << QPointF(walk.back()->p.x(), vy0) << QPointF(walk.front()->p.x(), vy0);
            applyFillAntialiasingHint(painter);
            painter->setPen(Qt::NoPen);
            painter->setBrush(brush());
            painter->drawPolygon(fill, Qt::WindingFill);
        }
        // The line: every pixel segment once, in one path so that the translucent pen does
        // not darken where segments meet.
        QPainterPath path;
        QSet<quint64> seen;
        path.moveTo(pts.front().p);
        for (std::size_t k = 1; k < pts.size(); ++k) {
            quint64 a = pts[k - 1].cell, b = pts[k].cell;
            if (a > b) std::swap(a, b);
            if (seen.contains(a << 32 | b)) continue;
            seen.insert(a << 32 | b);
            if (path.currentPosition() != pts[k - 1].p) path.moveTo(pts[k - 1].p);
            path.lineTo(pts[k].p);
        }
        if (pts.size() == 1) path.lineTo(pts.front().p);
        applyDefaultAntialiasingHint(painter);
        QPen p = pen();
        p.setCapStyle(Qt::RoundCap);
        p.setJoinStyle(Qt::RoundJoin);
        painter->setPen(p);
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(path);
    }
};

// The trail: points of size 4 without outline, each with its own brush; the newest point
// always gets the strongest brush. Each brush is painted once into a small sprite at the
// screen's pixel ratio; placing 140 sprites costs a fraction of rasterizing 140 discs.
class TrailDots : public QCPCurve {
public:
    static constexpr double SIZE = 4.0;
    static constexpr int SPRITE = 6; // logical pixels, the disc centred

    TrailDots(QCPAxis* key, QCPAxis* value) : QCPCurve(key, value) {
        setLineStyle(QCPCurve::lsNone);
        setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, SIZE));
    }
    QVector<int> alphas() const {
        QVector<int> out;
        const int n = int(std::min<qsizetype>(data()->size(), PLANE_TRAIL));
        for (int k = 0; k < n; ++k)
            out.push_back(TRAIL_BRUSHES()[std::size_t(PLANE_TRAIL - n + k)].color().alpha());
        return out;
    }

protected:
    void draw(QCPPainter* painter) override {
        const int n = int(std::min<qsizetype>(data()->size(), PLANE_TRAIL));
        if (n == 0) return;
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        if (sprites_.empty() || ratio != ratio_) make_sprites(ratio);
        auto it = data()->constEnd() - n;
        for (int k = 0; k < n; ++k, ++it) {
            const QPointF c = coordsToPixels(it->key, it->value);
            painter->drawImage(c - QPointF(SPRITE / 2.0, SPRITE / 2.0),
                               sprites_[std::size_t(PLANE_TRAIL - n + k)]);
        }
    }

private:
    void make_sprites(qreal ratio) {
        ratio_ = ratio;
        sprites_.clear();
        const int side = int(std::ceil(SPRITE * ratio));
        for (const QBrush& brush : TRAIL_BRUSHES()) {
            QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
            img.setDevicePixelRatio(ratio);
            img.fill(Qt::transparent);
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(brush);
            p.drawEllipse(QPointF(SPRITE / 2.0, SPRITE / 2.0), SIZE / 2.0, SIZE / 2.0);
            sprites_.push_back(img);
        }
    }

    std::vector<QImage> sprites_;
    qreal ratio_ = 1.0;
};

// ---- PlaneView ------------------------------------------------------------------------------

void PlaneView::wheelEvent(QWheelEvent* event) {
    // QCustomPlot accepts every wheel event, zoom or not; left unaccepted the wheel goes on
    // to the scrolling left column, as over any other picture in it.
    event->ignore();
}

PlaneView::PlaneView(QWidget* parent) : QCustomPlot(parent) {
    style_sheet_widget(this);
    setMinimumHeight(int(PLANE_HEIGHT * 0.72));
    setMaximumHeight(PLANE_HEIGHT);
    setInteractions(QCP::Interactions());
    // QCustomPlot keeps the mouse to itself; the plane takes none, so what it ignores (the
    // wheel above all) goes on to the column it stands in.
    setAttribute(Qt::WA_NoMousePropagation, false);
    // Nothing moves over the plane on its own: one paint buffer is enough.
    layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    // The curve, the points and the lines change with every sample; paper, grid and axes only
    // with the ranges. The curve's layer has a buffer of its own, so a steady run redraws
    // only it.
    layer(QStringLiteral("main"))->setMode(QCPLayer::lmBuffered);
    connect(this, &QCustomPlot::afterReplot, this, [this] {
        drawn_ = {frame_.right, frame_.top, frame_.knee, size()};
    });

    rect_ = new QCPAxisRect(this);
    plotLayout()->addElement(0, 0, rect_);
    style_paper(rect_, 40);
    rect_->setAutoMargins(QCP::msBottom);
    rect_->setMargins(QMargins(40, 4, 4, 0));
    QCPAxis* x = rect_->axis(QCPAxis::atBottom);
    QCPAxis* y = rect_->axis(QCPAxis::atLeft);
    x->setLabel(QStringLiteral("U Zelle [V]"));
    y->setLabel(QStringLiteral("I Zelle [A]"));
    x->setTicker(QSharedPointer<QCPAxisTicker>(new ThinTicker(x, 0.45)));
    y->setTicker(QSharedPointer<QCPAxisTicker>(new ThinTicker(y, 0.45)));

    addLayer(QStringLiteral("behind"), layer(QStringLiteral("grid")), QCustomPlot::limBelow);
    setCurrentLayer(QStringLiteral("behind"));
    dead_zone_ = new QCPItemRect(this);
    bind(dead_zone_, rect_);
    dead_zone_->setPen(Qt::NoPen);
    dead_zone_->setBrush(QBrush(tint("breakthrough", 70)));

    setCurrentLayer(QStringLiteral("main"));
    locus_ = new Locus(x, y);
    locus_->setPen(QPen(tint("current", 200), 2.4));
    locus_->setBrush(QBrush(tint("current", 22)));
    locus_->setSelectable(QCP::stNone);

    knee_line_ = new QCPItemStraightLine(this);
    bind(knee_line_, rect_);
    knee_line_->setPen(QPen(color("breakthrough"), 1, Qt::DashLine));
    target_line_ = new QCPItemStraightLine(this);
    bind(target_line_, rect_);
    target_line_->setPen(QPen(color("setpoint"), 1, Qt::DashLine));

    knee_label_ = new TextTag(this);
    bind(knee_label_, rect_);
    knee_label_->set_text(QStringLiteral("Durchbruch"), color("breakthrough"));
    knee_label_->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
    target_label_ = new TextTag(this);
    bind(target_label_, rect_);
    target_label_->set_text(QStringLiteral("Sollwert"), color("setpoint"));
    target_label_->position->setTypeX(QCPItemPosition::ptAxisRectRatio);
    target_label_->set_anchor(0.0, 1.0);

    trail_ = new TrailDots(x, y);
    trail_->setSelectable(QCP::stNone);

    guide_ = new QCPCurve(x, y);
    guide_->setPen(QPen(tint("current", 90), 1, Qt::DotLine));
    guide_->setSelectable(QCP::stNone);

    halo_ = new QCPItemTracer(this);
    bind(halo_, rect_);
    halo_->setStyle(QCPItemTracer::tsCircle);
    halo_->setSize(19);
    halo_->setPen(Qt::NoPen);
    halo_->setBrush(QBrush(tint("current", 38)));
    head_ = new QCPItemTracer(this);
    bind(head_, rect_);
    head_->setStyle(QCPItemTracer::tsCircle);
    head_->setSize(11);
    head_->setPen(QPen(color("screen"), 2));
    head_->setBrush(QBrush(color("current")));
    point_label_ = new TextTag(this);
    bind(point_label_, rect_);

    show_frame(PlaneFrame{});
}

QCPCurve* PlaneView::locus() const {
    return locus_;
}
QCPCurve* PlaneView::trail() const {
    return trail_;
}
QVector<int> PlaneView::trail_alphas() const {
    return trail_->alphas();
}

void PlaneView::refresh(const Recording& recording) {
    if (const auto f = plane_frame(recording)) show_frame(*f);
}

void PlaneView::_keep_labels_apart(const PlaneFrame& f) {
    // While the cell regulates at its current, the working point sits at the top just right
    // of the breakthrough line, and its coordinates above it would run over the "Durchbruch"
    // label there. Try the breakthrough label on the other side of its line, then the
    // coordinates below the point, and take the first placement where the two stay apart.
    const double knee_x[2] = {f.knee_label_left ? 1.03 : -0.03, f.knee_label_left ? -0.03 : 1.03};
    const double point_y[2] = {1.25, -0.25};
    const QRectF room = rect_->rect();
    for (int pass = 0; pass < 2; ++pass) // first inside the sheet, then anywhere
        for (double py : point_y)
            for (double kx : knee_x) {
                knee_label_->set_anchor(kx, 0.5);
                point_label_->set_anchor(f.point_label_left ? 1.06 : -0.06, py);
                const QRectF knee = knee_label_->box_rect(), point = point_label_->box_rect();
                const bool inside = room.contains(knee) && room.contains(point);
                if (!knee.intersects(point) && (inside || pass == 1)) return;
            }
}

void PlaneView::show_frame(const PlaneFrame& f) {
    frame_ = f;
    locus_->setData(f.locus_u, f.locus_i);
    trail_->setData(f.trail_u, f.trail_i);

    rect_->axis(QCPAxis::atBottom)->setRange(0.0, f.right);
    rect_->axis(QCPAxis::atLeft)->setRange(f.floor, f.top);

    dead_zone_->topLeft->setCoords(0.0, 0.0);
    dead_zone_->bottomRight->setCoords(f.knee, f.floor);
    dead_zone_->setVisible(f.knee > 0.0);

    knee_line_->point1->setCoords(f.knee, 0.0);
    knee_line_->point2->setCoords(f.knee, 1.0);
    knee_label_->position->setCoords(f.knee, 0.05);
    knee_label_->set_anchor(f.knee_label_left ? 1.03 : -0.03, 0.5);

    target_line_->point1->setCoords(0.0, f.target);
    target_line_->point2->setCoords(1.0, f.target);
    target_label_->position->setCoords(0.03, f.target);

    if (const auto p = f.point()) {
        const double u = p->x(), i = p->y();
        head_->position->setCoords(u, i);
        halo_->position->setCoords(u, i);
        head_->setVisible(true);
        halo_->setVisible(true);
        guide_->setData(QVector<double>{0, 1, 2}, QVector<double>{u, u, 0.0}, QVector<double>{0.0, i, i},
                        true);
        point_label_->set_html(plane_point_html(u, i), true);
        point_label_->position->setCoords(u, i);
        point_label_->set_anchor(f.point_label_left ? 1.06 : -0.06, 1.25);
        point_label_->setVisible(true);
        _keep_labels_apart(f);
    } else {
        head_->setVisible(false);
        halo_->setVisible(false);
        guide_->data()->clear();
        point_label_->set_html(QString());
        point_label_->setVisible(false);
    }
    const Drawn now{f.right, f.top, f.knee, size()};
    if (drawn_ && *drawn_ == now)
        layer(QStringLiteral("main"))->replot();
    else
        replot(QCustomPlot::rpQueuedReplot);
}

} // namespace kelvra
