#pragma once
// What the two measuring cursors read off a stretch of samples: the values at each cursor,
// the differences, the time-weighted means, the current's extremes, the charge the cell
// converted (∫ I dt) and the energy it took (∫ P dt).
//
// The integrals are trapezoids over the samples, cut exactly at each cursor by linear
// interpolation. A hole in the samples (a lost connection, a pause) is not bridged: an
// interval longer than GAP_FACTOR times the median spacing of the range adds nothing and is
// reported as time not covered. Stored runs carry no poll rate, so the spacing is read from
// the samples themselves.
//
// A cursor moves at the operator's hand over up to two hours of samples, so the index keeps
// running sums per sample and extremes per block: a reading costs a few binary searches and
// one pass over the blocks, never one over the samples.

#include "view/recording.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace kelvra {

inline constexpr double GAP_FACTOR = 3.0;         // an interval this many median spacings long is a gap
inline constexpr qsizetype CURSOR_BLOCK = 256;    // samples per block of kept extremes
inline constexpr qsizetype MEDIAN_SAMPLES = 2048; // spacings looked at for the median
inline constexpr double RESISTANCE_MIN_DI = 0.05; // A: below this |ΔI| the ratio ΔU/ΔI means nothing

// The values at one instant, interpolated between the two samples around it.
struct CursorPoint {
    double t = 0.0;
    double current = 0.0;      // A
    double cell_voltage = 0.0; // V
    double ctrl_voltage = 0.0; // V
    double power = 0.0;        // W
};

// The reading between cursors A and B. Differences are B minus A; the integrals, means and
// extremes cover the stretch between them whichever comes first.
struct CursorReading {
    CursorPoint a;
    CursorPoint b;
    double dt = 0.0;                    // s, B − A
    double d_current = 0.0;             // A
    double d_voltage = 0.0;             // V (cell)
    std::optional<double> mean_current; // A, over the covered time
    std::optional<double> mean_voltage; // V, over the covered time
    double min_current = 0.0;           // A
    double max_current = 0.0;           // A
    double charge = 0.0;                // As
    double energy = 0.0;                // J
    double gap = 0.0;                   // s not covered by samples
    std::optional<double> resistance;   // Ω, ΔU/ΔI when |ΔI| is large enough

    double charge_mah() const { return charge / 3.6; }
    double energy_wh() const { return energy / 3600.0; }
};

// Running sums and block extremes over a recording, kept in step with it: sync() appends the
// samples that arrived since the last call (constant time each) and rebuilds when the
// recording was cleared or replaced. Index i names the same sample as in the recording.
class CursorIndex {
public:
    explicit CursorIndex(qsizetype maxlen = BUFFER_LEN);

    // Brings the index up to the recording's contents.
    void sync(const Recording& rec);
    // Appends one sample (time, current, cell voltage, power) after the newest one; the
    // oldest falls out once maxlen are kept, as in the recording. The storage is reserved at
    // construction: nothing is allocated here.
    void append(double t, double current, double voltage, double power);
    void clear();

    qsizetype size() const { return q_.size(); }
    // Samples appended since the last clear, including those the rings dropped.
    qint64 appended() const { return appended_; }

    // The reading between the times ta and tb; none with fewer than one sample. Times
    // outside the samples are held at the first or last sample. The recording must be the one
    // last synced.
    std::optional<CursorReading> read(const Recording& rec, double ta, double tb) const;

private:
    struct Block {
        double min_i;
        double max_i;
        double max_dt; // the longest interval ending in this block
    };
    const Block& block(qint64 absolute) const {
        return blocks_[std::size_t(absolute / CURSOR_BLOCK) % blocks_.size()];
    }

    Ring q_, e_, w_; // running ∫I dt, ∫P dt, ∫U dt from the first sample
    std::vector<Block> blocks_;
    qint64 appended_ = 0;
    std::optional<std::array<double, 4>> newest_; // the newest sample as appended: t, I, U, P
};

// The rows of the samples with lo <= t <= hi, as Recording::rows() writes them.
Table rows_between(const Recording& rec, double lo, double hi);

// The file name proposed for an export of the range lo .. hi of a run: "<run> <lo>-<hi> s.xlsx",
// times to a tenth of a second, characters a file name cannot hold (and leading dots) replaced
// and a long name shortened.
QString range_file_name(const QString& run, double lo, double hi,
                        const QString& suffix = QStringLiteral("xlsx"));

} // namespace kelvra
