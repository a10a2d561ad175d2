#pragma once
// Numbers read out of recorded samples: the cell's knee (breakthrough) voltage from the newest
// driven stretch of the buffer, with a proposal for the board's breakthrough register, and
// the judgement of one setpoint step.

#include "view/recording.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace kelvra {

// A sample with at least this cell current (A) conducts ("wet"); below it, it is "dry".
inline constexpr double CONDUCTING = 0.1;
// The proposal lies this far (V) below the highest dry voltage, so that the approach phase
// hands over to regulation just before the knee.
inline constexpr double KNEE_MARGIN = 0.2;
// Half-width (A) of the band in which a stepped current counts as settled.
inline constexpr double TOLERANCE = 0.2;
// Undriven samples up to this index distance do not split a driven stretch.
inline constexpr qsizetype STRETCH_GAP = 2;

// The buffer holds nothing to analyse; the text is a German sentence for the operator.
class NotEnoughData : public std::runtime_error {
public:
    explicit NotEnoughData(const QString& text);
    QString text() const { return QString::fromUtf8(what()); }
};

struct Analysis {
    qsizetype samples = 0;
    double duration = 0.0;                // s, first to last sample of the stretch
    std::optional<double> dry_voltage;    // V, highest cell voltage without current
    std::optional<double> wet_voltage;    // V, lowest cell voltage with current
    std::optional<double> wet_current;    // A, the current of that sample
    QMap<QString, double> recommendation; // at most "breakthrough" -> V
    QStringList notes;                    // German sentences, in order

    // Between the two bounds when both are known, else the one that is known.
    std::optional<double> knee_voltage() const;
};

// Indices of all samples whose control voltage is above 0, in order.
std::vector<qsizetype> _driven(const Recording& rec);
// The newest stretch of driven indices: walking back from the last index, an index joins
// while its distance to the earliest one taken so far is at most `gap`. Ascending.
std::vector<qsizetype> _last_stretch(std::span<const qsizetype> indices, qsizetype gap = STRETCH_GAP);

// The knee of the newest driven stretch. Throws NotEnoughData when nothing was driven or the
// stretch has fewer than 5 samples; every other outcome is a result with notes.
Analysis analyse(const Recording& rec, double threshold = CONDUCTING);

struct StepResult {
    std::optional<double> settle; // s from the step to the start of the final stay in the band
    double overshoot = 0.0;       // A, largest deviation past the target beyond the band
    double peak_error = 0.0;      // A, largest absolute deviation
    std::optional<double> final;  // A, the last current
    qsizetype samples = 0;

    bool settled() const { return settle.has_value(); }
    // The German sentence for the event.
    QString text(double target) const;
};

// Judges the samples after a setpoint step (times in s, currents in A, in order; pairs beyond
// the shorter list are ignored). Direction +1 for a step up, -1 for a step down; without
// one, it follows from the first current.
StepResult step_response(std::span<const double> times, std::span<const double> currents, double step_time,
                         double target, double tolerance = TOLERANCE,
                         std::optional<int> direction = std::nullopt);

} // namespace kelvra
