#pragma once
// The texts of the live view: the large readings beside the traces, the hover tags and the
// coordinates of the V–I plane's working point. Rich text in the MONO font stack, numbers
// always with a decimal point.

#include "view/table.h"

#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace kelvra {

// The four time plots, top to bottom.
enum PlotId : int { PLOT_CURRENT = 0, PLOT_VOLTAGE, PLOT_CONTROL, PLOT_POWER };
inline constexpr int PLOT_COUNT = 4;

// What each time plot reads out: its main channel, the unit, the colour token, and the
// channel of the second line (setpoint, breakthrough) or -1 for none.
struct PlotChannel {
    Channel channel;
    std::string_view unit;
    std::string_view token;
    int second;
};
inline constexpr std::array<PlotChannel, PLOT_COUNT> HOVER_CHANNELS{{
    {CH_CELL_CURRENT, "A", "current", CH_SETPOINT},
    {CH_CELL_VOLTAGE, "V", "ucell", CH_BREAKTHROUGH},
    {CH_CTRL_VOLTAGE, "V", "uctrl", -1},
    {CH_POWER, "W", "power", -1},
}};

// A value as a percentage of a full scale, rounded to the nearest whole number with halves
// to the even neighbour (37.5 gives 38, 2.5 gives 2). None when there is no full scale
// (none or zero) or the result is not a finite number.
std::optional<int> percent_of(double value, std::optional<double> full_scale);

// The sub-line of the current reading: "Soll 3.0 A", with " = 50 %" when a full scale is set.
QString setpoint_subline(double setpoint, std::optional<double> full_scale);

// The rich text of one reading; with no row the value "—" in `muted` and no unit or sub-line.
QString reading_html(PlotId plot, const std::optional<PhysRow>& row, std::optional<double> full_scale);

// The rich text of one hover tag at a sample.
QString hover_tag_html(PlotId plot, const PhysRow& row);

// The coordinates label of the plane's working point: "2.8 V  3.0 A".
QString plane_point_html(double u, double i);

} // namespace kelvra
