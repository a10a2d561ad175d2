#pragma once
// The V–I plane: current against cell voltage, the curve the regulator actually walks.
// Below the knee the cell takes no current, above it the current runs away. The plane draws
// the newest energized stretch as a filled curve, the last energized samples as a fading
// trail, the newest energized sample as a lit point with its coordinates dropped onto the
// axes and written beside it, and the breakthrough voltage and the setpoint as dashed lines.

#include "view/paper.h"

#include <qcustomplot.h>

#include <QBrush>
#include <QPointF>
#include <QVector>

#include <array>
#include <optional>

namespace kelvra {

class Recording;

inline constexpr qsizetype PLANE_LOCUS = 4000; // newest samples the plane looks at
inline constexpr int PLANE_TRAIL = 140;        // energized samples in the trail
inline constexpr int PLANE_HEIGHT = 250;       // maximum height; the minimum is 72 % of it

// Alpha of trail brush k (0 faintest .. 139 strongest): 14 + 210 × ((k + 1) / 140)³, truncated.
int trail_alpha(int k);
// The 140 trail fills of the colour `current`, made once.
const std::array<QBrush, PLANE_TRAIL>& TRAIL_BRUSHES();

// What one update of the plane shows, computed from the recording.
struct PlaneFrame {
    QVector<double> locus_u, locus_i; // the newest energized stretch
    QVector<double> trail_u, trail_i; // the last energized samples, oldest first
    double knee = 0.0;                // breakthrough line, V
    double target = 0.0;              // setpoint line, A
    double right = 1.12;              // voltage range 0 .. right
    double top = 1.18;                // current range floor .. top
    double floor = -0.0472;
    bool knee_label_left = false;  // the breakthrough label stands left of its line
    bool point_label_left = false; // the coordinates label stands left of the point

    // The working point, the newest trail point; none without a trail.
    std::optional<QPointF> point() const;
};

// The frame of the plane for the recording's newest PLANE_LOCUS samples; none when the
// recording is empty (the plane then keeps its picture).
std::optional<PlaneFrame> plane_frame(const Recording& recording);

class Locus;
class TrailDots;

class PlaneView : public QCustomPlot {
    Q_OBJECT
public:
    explicit PlaneView(QWidget* parent = nullptr);

    // Updates the plane from the recording; an empty recording leaves it unchanged.
    void refresh(const Recording& recording);
    void show_frame(const PlaneFrame& frame);

    QCPAxisRect* sheet() const { return rect_; }
    // For checks: the items as they stand.
    const PlaneFrame& frame() const { return frame_; }
    QCPItemRect* dead_zone() const { return dead_zone_; }
    QCPItemStraightLine* knee_line() const { return knee_line_; }
    QCPItemStraightLine* target_line() const { return target_line_; }
    TextTag* knee_label() const { return knee_label_; }
    TextTag* target_label() const { return target_label_; }
    TextTag* point_label() const { return point_label_; }
    QCPItemTracer* head() const { return head_; }
    QCPItemTracer* halo() const { return halo_; }
    QCPCurve* guide() const { return guide_; }
    QCPCurve* locus() const;
    QCPCurve* trail() const;
    // Alphas of the trail points as drawn, oldest first.
    QVector<int> trail_alphas() const;

protected:
    // The plane takes no mouse input; the wheel belongs to the column it stands in.
    void wheelEvent(QWheelEvent* event) override;

private:
    void _keep_labels_apart(const PlaneFrame& f);
    QCPAxisRect* rect_ = nullptr;
    PlaneFrame frame_;
    // What the last full replot laid paper, grid and axes out for.
    struct Drawn {
        double right, top, knee;
        QSize size;
        friend bool operator==(const Drawn&, const Drawn&) = default;
    };
    std::optional<Drawn> drawn_;
    QCPItemRect* dead_zone_ = nullptr;
    Locus* locus_ = nullptr;
    QCPItemStraightLine* knee_line_ = nullptr;
    QCPItemStraightLine* target_line_ = nullptr;
    TextTag* knee_label_ = nullptr;
    TextTag* target_label_ = nullptr;
    TrailDots* trail_ = nullptr;
    QCPCurve* guide_ = nullptr;
    QCPItemTracer* halo_ = nullptr;
    QCPItemTracer* head_ = nullptr;
    TextTag* point_label_ = nullptr;
};

} // namespace kelvra
