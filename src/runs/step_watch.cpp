/*
 * Judges a setpoint step from recorded currents: begin fixes start, target and direction, and
 * judge re-reads the samples since the step on each call, keeping nothing in between.
 */
#include "runs/step_watch.h"

#include <span>

namespace kelvra {

StepWatch StepWatch::begin(const Recording& rec, double t0, double target, double timeout) {
    // Without a sample the current counts as 0.0.
    const double current = rec.last(CH_CELL_CURRENT).value_or(0.0);
    return StepWatch{t0, target, current <= target ? 1 : -1, timeout};
}

std::optional<StepResult> StepWatch::judge(const Recording& rec, double t_now) const {
    const qsizetype start = rec.since(t0) + 1;
    const qsizetype n = rec.size() - start;
    if (n <= 0) return std::nullopt;
    const QList<double> times = rec.tail(CH_T, n);
    const QList<double> currents = rec.tail(CH_CELL_CURRENT, n);
    StepResult result =
        step_response(std::span<const double>(times.constData(), std::size_t(times.size())),
                      std::span<const double>(currents.constData(), std::size_t(currents.size())), t0, target,
                      TOLERANCE, direction);
    // With t0 = 5 and settle = 0.8, the hold is met from 6.8 on.
    const bool held = result.settled() && t_now - (t0 + *result.settle) >= STEP_HOLD;
    if (!held && t_now - t0 < timeout) return std::nullopt;
    return result;
}

} // namespace kelvra
