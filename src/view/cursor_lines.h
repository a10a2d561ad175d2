#pragma once
// The two measuring cursors on the time plots: vertical lines A and B through every laid-out
// plot, each with its letter at the top of the uppermost plot. They keep times, not pixels,
// so they stay on their samples while the time axis moves (a change of window, following
// the live data) and across a change of face.
//
// A press of the left button within GRAB_PIXELS of a line takes that cursor along with the
// pointer on every plot at once; a press elsewhere is left to the plot (it pans). The lines
// sit on a layer of their own with its own paint buffer while they show, so moving a cursor
// redraws only that layer, not the traces under it.

#include "view/readout.h"

#include <qcustomplot.h>

#include <QObject>

#include <array>
#include <optional>

namespace kelvra {

class TextTag;

inline constexpr double GRAB_PIXELS = 4.0;

class CursorLines : public QObject {
    Q_OBJECT
public:
    enum Which { A = 0, B = 1 };

    CursorLines(QCustomPlot* plot, const std::array<QCPAxisRect*, PLOT_COUNT>& rects,
                QObject* parent = nullptr);

    // How many plots, from the top, are laid out.
    void set_laid_out(int count);
    // Switched on, A and B stand at one and two thirds of the span; switched off, nothing of
    // them is drawn.
    void set_on(bool on, const QCPRange& span);
    bool on() const { return on_; }
    double time(Which w) const { return times_[w]; }
    // Moves a cursor to a time; tells moved().
    void set_time(Which w, double t);
    // The cursor being dragged, if any.
    std::optional<Which> dragging() const { return drag_; }
    // Where a cursor's line stands on a plot, in widget pixels.
    double pixel(Which w, PlotId p) const;
    QCPItemStraightLine* line(Which w, PlotId p) const { return lines_[w][std::size_t(p)]; }
    TextTag* label(Which w) const { return labels_[w]; }

signals:
    void moved();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<Which> grab_at(QPointF pos) const;
    void place();
    void refresh();

    QCustomPlot* plot_;
    std::array<QCPAxisRect*, PLOT_COUNT> rects_;
    QCPLayer* layer_ = nullptr;
    std::array<std::array<QCPItemStraightLine*, PLOT_COUNT>, 2> lines_{};
    std::array<TextTag*, 2> labels_{};
    std::array<double, 2> times_{0.0, 0.0};
    int laid_out_ = PLOT_COUNT;
    bool on_ = false;
    bool buffers_pending_ = false;
    std::optional<Which> drag_;
};

} // namespace kelvra
