#pragma once
// The board parameters the control panel offers as fields: their German labels and help
// texts, and how each field is built (decimal or whole number, maximum, step).

#include "link/registers.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

namespace kelvra {

// German label of each parameter register. The main window names registers with these in
// its messages too; exactly these nine registers have a field.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9> PARAM_LABELS{{
    {"ramp", "Rampe"},
    {"breakthrough", "Durchbruch"},
    {"slave_addr", "Platinen-Adresse"},
    {"tune_step", "Sprunghöhe"},
    {"tune_detect", "Stromschwelle"},
    {"tune_ki", "Ki"},
    {"tune_start", "Anfahrstart"},
    {"tune_dwell", "Sprungpause"},
    {"tune_kp", "Kp"},
}};

// What each parameter does, for the operator: the tool tip of its label and its field.
extern const std::array<std::pair<std::string_view, std::string_view>, 9> PARAM_HELP;

// The label of a parameter register; empty for a register without a field.
QString param_label(std::string_view name);
QString param_label(const QString& name);
// The help text of a parameter register; empty for a register without a field.
QString param_help(std::string_view name);

// How one field is built: the register, whether it shows one decimal (otherwise whole
// numbers), its maximum in physical units and its step. Every field starts at 0, except
// the slave address, which starts at SLAVE_ADDR_MIN.
struct ParamSpec {
    Reg reg;
    bool decimals = false;
    double maximum = 0.0;
    double step = 1.0;
};

// The ramp maximum is the largest word at the register's scale of 10.
inline constexpr std::array<ParamSpec, 2> PROCESS_PARAMS{{
    {regs::ramp, true, 6553.5, 0.1},
    {regs::breakthrough, true, 40.0, 0.1},
}};
inline constexpr std::array<ParamSpec, 1> ADDRESS_PARAMS{{
    {regs::slave_addr, false, double(SLAVE_ADDR_MAX), 1.0},
}};
// The tuning values an operator adjusts often.
inline constexpr std::array<ParamSpec, 3> EVERYDAY_TUNING{{
    {regs::tune_step, true, 5.0, 0.1},
    {regs::tune_detect, true, 12.0, 0.1},
    {regs::tune_ki, false, 2000.0, 1.0},
}};
// The tuning values whose defaults fit as long as supply and cell stay the same.
inline constexpr std::array<ParamSpec, 3> ADVANCED_TUNING{{
    {regs::tune_start, false, 1000.0, 50.0},
    {regs::tune_dwell, false, 6000.0, 1.0},
    {regs::tune_kp, false, 2000.0, 1.0},
}};

// The current the setpoint's 100 % stands for, a setting of the bench: 12 A is the limit of
// the measuring shunt. The window and the recipe runner cap setpoints by it.
inline constexpr double DEFAULT_FULL_SCALE_A = 6.0;
inline constexpr double FULL_SCALE_MIN_A = 0.5;
inline constexpr double FULL_SCALE_MAX_A = 12.0;

// A stored full scale as the panel takes it: within its range, to a tenth of an ampere; the
// default when it is no number.
inline double full_scale_from(double stored, bool ok = true) {
    if (!ok || !std::isfinite(stored)) return DEFAULT_FULL_SCALE_A;
    return std::nearbyint(std::clamp(stored, FULL_SCALE_MIN_A, FULL_SCALE_MAX_A) * 10.0) / 10.0;
}

} // namespace kelvra
