#pragma once
// The plot area: the sheet of graph paper the operator watches a run on. Four traces
// against time stacked one above the other (cell current with its setpoint, cell voltage
// with the breakthrough voltage, control voltage, power), a large reading of each newest
// value in a narrow column to their right, the regulator's phases washed in behind the
// current, and event markers. It draws only from the sample recording and only when the
// main window calls redraw. It also owns the V–I plane (placed elsewhere by the window)
// and the hover readout.

#include "view/axes.h"
#include "view/cursor_stats.h"
#include "view/readout.h"
#include "view/table.h"

#include <qcustomplot.h>

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

class QLabel;

namespace kelvra {

class CursorBox;
class CursorLines;
class Hover;
class PlaneView;
class Recording;
class TextTag;
class Trace;

inline constexpr double WINDOW_SECONDS = 60.0; // time window at start

// The window lengths the main window offers, in this order; "Alles" is the whole recording.
struct WindowChoice {
    const char* label;
    std::optional<double> seconds;
};
inline constexpr std::array<WindowChoice, 5> WINDOW_CHOICES{{
    {"30 s", 30.0},
    {"1 min", 60.0},
    {"5 min", 300.0},
    {"15 min", 900.0},
    {"Alles", std::nullopt},
}};

// Pen widths of the four main traces, by colour token.
inline constexpr std::array<std::pair<std::string_view, double>, 4> PEN_WIDTH{{
    {"current", 2.4},
    {"ucell", 1.8},
    {"uctrl", 1.4},
    {"power", 1.6},
}};
double pen_width(std::string_view token); // throws std::out_of_range for another token

// The pen of an event marker by token: `muted` dotted, `danger` and `pending` dashed, all
// 1 pixel wide in the token's colour. Another token is a programming error and throws
// std::invalid_argument.
QPen marker_pen(std::string_view token);
// The colour of a marker's label: the token's colour, but `text` for `muted`.
QColor marker_label_color(std::string_view token);

// The fill of the phase wash: approach (1) `approach` at alpha 46, regulation (2)
// `regulate` at alpha 34; idle, unavailable and any other phase have none.
std::optional<QBrush> phase_brush(int phase);

inline constexpr int WASH_LIMIT = 200;   // phase wash entries kept
inline constexpr int MARKER_LIMIT = 100; // marker lines kept
inline constexpr int READOUT_WIDTH = 140;
inline constexpr int PLOT_GAP = 6;         // pixels between the plots, and to the reading column
inline constexpr int LEFT_AXIS_WIDTH = 52; // so the four plots line up
inline constexpr double VIEW_MARGIN = 0.02;

// The plot widget of the time plots. It tells the operator's own dragging and wheel turns
// apart from ranges set by the program.
class TimeSheet : public QCustomPlot {
    Q_OBJECT
public:
    explicit TimeSheet(QWidget* parent = nullptr) : QCustomPlot(parent) {}
    // True while a mouse move or wheel event of the operator is being handled.
    bool by_operator() const { return by_operator_; }
    // Lays the plots out now (as the next replot would), so their rectangles are current.
    void lay_out() { updateLayout(); }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool by_operator_ = false;
};

class PlotArea : public QWidget {
    Q_OBJECT
public:
    // One stretch of a phase: from the sample that opened it to the one that closed it (the
    // newest stretch grows to the newest sample at every redraw). Approach and regulation
    // are washed in with their fill; idle and unknown phases have none and only mark where
    // the previous band ends.
    struct WashEntry {
        int phase;
        double start;
        double end;
        std::optional<QBrush> fill;
    };
    struct Marker {
        QCPItemStraightLine* line;
        TextTag* label;
    };

    explicit PlotArea(const Recording& recording, QWidget* parent = nullptr);
    ~PlotArea() override;

    // The V–I plane; the main window places it (in the left column). Shown only in the
    // expert face.
    QWidget* plane_widget() const;
    PlaneView* plane() const;

    // Hands the visible samples to the traces, moves the time axis when following, fits the
    // y axes, updates the V–I plane and places the readings.
    void redraw();
    // Fits the y axes to the samples inside the current time span.
    void refit();
    // The time window in seconds, or none for the whole recording; none also stops
    // following and shows the whole recording.
    void set_window(std::optional<double> seconds);
    std::optional<double> window() const { return window_; }
    // Whether the time axis follows the newest sample; takes effect at the next redraw.
    void set_follow(bool follow);
    bool follow() const { return follow_; }
    // Time span from 0 to the newest sample (0 .. 1 s for an empty recording).
    void show_whole();
    // How many trailing samples the traces get: the window's while following, all otherwise.
    qsizetype visible_count() const;
    // Writes the four readings; none shows "—".
    void show_readouts(const std::optional<PhysRow>& row);
    // Extends or opens the phase wash; called for every sample in order.
    void note_phase(double t, int phase);
    // A labelled vertical line at time t on the current plot, in the pen of the token.
    void add_marker(double t, const QString& text, std::string_view token = "muted");
    // Removes all washes and markers.
    void clear();
    // The expert face (four plots, all readings, the plane) or the simple one (current and
    // voltage at twice the height).
    void set_expert(bool expert);
    bool expert() const { return expert_; }
    // The current's full scale in A for the percentage in the current reading (none or 0
    // for none); the reading shown is rewritten with it at once.
    void set_full_scale(std::optional<double> amps);
    std::optional<double> full_scale() const { return full_scale_; }

    // For the window and for checks.
    TimeSheet* plot() const { return plot_; }
    QCPAxisRect* rect(PlotId p) const { return rects_[std::size_t(p)]; }
    QCPRange time_span() const;
    QCPRange value_range(PlotId p) const;
    Trace* trace(Channel ch) const;
    QLabel* reading(PlotId p) const { return readings_[std::size_t(p)]; }
    QWidget* reading_column() const { return column_; }
    const std::deque<WashEntry>& washes() const { return washes_; }
    // The phase wash as drawn: one row of the current plot's paper, to be repeated over its
    // height.
    QImage wash_row() const;
    const std::deque<Marker>& markers() const { return markers_; }
    Hover* hover() const { return hover_; }
    // The lowest laid-out plot, which carries the time axis.
    PlotId lowest_plot() const { return expert_ ? PLOT_POWER : PLOT_VOLTAGE; }

    // The measuring cursors (plots_cursors.cpp). Their readout box is placed by the main
    // window (above the control panel) and shown only while they are on.
    void set_cursors(bool on);
    bool cursors_on() const;
    CursorLines* cursor_lines() const { return cursor_lines_; }
    CursorBox* cursor_box() const;
    // The times of A and B in order (earlier first), while the cursors are on.
    std::optional<std::pair<double, double>> cursor_range() const;
    // Brings the cursor index up to the recording and reads between the cursors.
    std::optional<CursorReading> cursor_reading();
    // Writes the readout box anew (after new samples, a load, a move).
    void update_cursor_box();

signals:
    // The cursors were switched on or off, or one of them moved.
    void cursors_changed();
    // The operator panned or zoomed a time plot by hand.
    void panned();
    // The hover moved to the sample at this recording index.
    void hovered(qsizetype index);
    // The hover was hidden.
    void hover_left();

private:
    void _lay_out_face(bool expert);
    void _sync_traces(qsizetype n);
    void _load_traces(qsizetype start);
    void _fit(qsizetype start, qsizetype stop);
    void _set_span(double lo, double hi);
    void _on_x_changed(int source, const QCPRange& range);
    void _place_readings();
    void _build_cursors();

    const Recording& rec_;
    TimeSheet* plot_ = nullptr;
    QWidget* column_ = nullptr;
    std::array<QCPAxisRect*, PLOT_COUNT> rects_{};
    std::array<Trace*, CHANNEL_COUNT> traces_{}; // by channel; t, phase and status have none
    std::array<QLabel*, PLOT_COUNT> readings_{};
    QPointer<PlaneView> plane_;
    Hover* hover_ = nullptr;
    CursorLines* cursor_lines_ = nullptr;
    QPointer<CursorBox> cursor_box_;
    CursorIndex cursor_index_;

    std::optional<double> window_ = WINDOW_SECONDS;
    bool follow_ = true;
    bool expert_ = true;
    bool laid_out_ = false;
    std::optional<double> full_scale_;
    std::optional<PhysRow> last_row_; // the row the readings show
    std::deque<WashEntry> washes_;
    QCPAbstractItem* wash_ = nullptr; // paints all bands at once
    std::deque<Marker> markers_;
    bool linking_ = false;

    // What the traces hold: the samples from held_first_t to held_last_t, the newest of
    // them with these values. New samples are appended and old ones dropped; anything
    // else reloads them.
    qsizetype held_ = 0;
    double held_first_t_ = 0.0;
    PhysRow held_last_{};
    bool reload_ = true;
    std::vector<double> scratch_; // kept, so a refit over two hours allocates nothing
};

} // namespace kelvra
