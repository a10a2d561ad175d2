#pragma once
// The hover: the reading a chart recorder's operator takes with a ruler. While the pointer
// moves over the time plots, a vertical crosshair runs through all of them at the sample
// nearest the pointer, and each plot gets a dot on its trace and a small tag with its value
// there. Pointer movements are taken at most HOVER_RATE times a second, always the newest.

#include "view/paper.h"
#include "view/readout.h"

#include <qcustomplot.h>

#include <QObject>
#include <QPointF>
#include <QTimer>

#include <array>
#include <optional>

namespace kelvra {

class Recording;

inline constexpr int HOVER_RATE = 30; // deliveries per second at most

class Hover : public QObject {
    Q_OBJECT
public:
    // The hover items go on the plot's overlay layer, one set per time plot.
    Hover(QCustomPlot* plot, const Recording& recording, const std::array<QCPAxisRect*, PLOT_COUNT>& rects,
          QObject* parent = nullptr);

    // How many plots, from the top, are laid out (4 in the expert face, 2 in the simple one).
    void set_laid_out(int count);

    // A pointer position in the plot widget. Over no plot: hides the hover at once. Otherwise
    // it is kept and delivered by the rate timer, the newest position only.
    void pointer_moved(QPointF pos);
    // The pointer left the plot widget.
    void pointer_left();

    // Delivers a pointer position now: outside the laid-out plots nothing happens (whatever
    // is shown stays); inside, the hover moves to the sample nearest in time.
    void deliver(QPointF pos);
    // Moves the hover to the sample nearest to time x (the later one on a tie).
    void show_at(double x);
    // Hides crosshairs, dots and tags; tells hover_left when something was shown.
    void hide();

    bool shown() const { return shown_; }
    std::optional<qsizetype> index() const { return index_; }
    bool pending() const { return timer_.isActive(); }
    QCPItemStraightLine* crosshair(PlotId p) const { return items_[std::size_t(p)].line; }
    QCPItemTracer* dot(PlotId p) const { return items_[std::size_t(p)].dot; }
    TextTag* tag(PlotId p) const { return items_[std::size_t(p)].tag; }
    // The rectangle that spans the laid-out plots, axes included.
    QRectF span() const;

signals:
    void hovered(qsizetype index);
    void hover_left();

private:
    struct Items {
        QCPAxisRect* rect = nullptr;
        QCPItemStraightLine* line = nullptr;
        QCPItemTracer* dot = nullptr;
        TextTag* tag = nullptr;
    };
    bool over_plot(QPointF pos) const;
    void set_buffered(bool buffered);
    void refresh_layer();

    QCustomPlot* plot_;
    QCPLayer* overlay_ = nullptr;
    bool buffers_pending_ = false;
    const Recording& rec_;
    std::array<Items, PLOT_COUNT> items_;
    int laid_out_ = PLOT_COUNT;
    QTimer timer_;
    std::optional<QPointF> newest_;
    bool shown_ = false;
    std::optional<qsizetype> index_;
};

} // namespace kelvra
