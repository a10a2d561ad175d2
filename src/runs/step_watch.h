#pragma once
// The watch over one setpoint step: from the moment the new setpoint went out, the cell
// current is judged against the target until it has stayed in the tolerance band long
// enough to call it settled, or the time is up. The window and the recipe runner judge
// their steps with this one watch, so a step passes or fails the same in both.

#include "runs/analysis.h"
#include "view/recording.h"

#include <optional>

namespace kelvra {

// How long a step may take to settle before the window gives its verdict, and how long the
// current must have stayed in the band before it counts as settled (a pass through the band
// on the way to an overshoot is not settling).
inline constexpr double STEP_TIMEOUT = 10.0;
inline constexpr double STEP_HOLD = 1.0;

struct StepWatch {
    double t0 = 0.0;     // recording time of the step
    double target = 0.0; // A
    int direction = 1;   // +1 for a step up, -1 for a step down
    double timeout = STEP_TIMEOUT;

    // A step to `target` at recording time `t0`, its direction taken from the newest current.
    static StepWatch begin(const Recording& rec, double t0, double target, double timeout = STEP_TIMEOUT);

    // The verdict at recording time `t_now`: none while the step is still open, else the
    // step response over the samples since the step (settled or not).
    std::optional<StepResult> judge(const Recording& rec, double t_now) const;
};

} // namespace kelvra
