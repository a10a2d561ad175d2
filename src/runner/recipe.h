#pragma once
// A test recipe: the sequence a cell goes through without an operator (parameters, then
// setpoints held, ramped and stepped, blocks of steps repeated), read from a TOML file and
// checked completely before anything is opened.

#include "link/registers.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvra::runner {

// The highest setpoint a recipe may ask for, whatever the window's full scale says: the
// board refuses anything above.
inline constexpr double SETPOINT_MAX_A = 12.0;
// The poll rates a recipe may name, as the window offers them.
inline constexpr std::array<int, 4> RECIPE_RATES{2, 5, 10, 25};

enum class StepKind { Set, Hold, Ramp, Step, Repeat };

struct Step {
    StepKind kind = StepKind::Hold;
    double amps = 0.0;    // set_a, ramp_to_a or step_to_a
    double seconds = 0.0; // hold_s (set, hold), over_s (ramp), settle_within_s (step)
    int repeat = 0;       // cycles of a block
    std::vector<Step> steps;
    // Ramps only: the board's ramp register for a rise (A/min x 10), one per cycle position
    // where the rise starts from a different setpoint (first cycle, later cycles). 0 for a
    // fall, which the runner walks down itself.
    int ramp_raw_first = 0;
    int ramp_raw_again = 0;
    int line = 0;
    int column = 0;
};

struct Parameter {
    Reg reg;
    int raw = 0;
};

struct Recipe {
    QString file;
    QString name;
    std::optional<QString> port;
    std::optional<int> slave;
    int rate_hz = 25;
    std::vector<Parameter> parameters; // in the order of the register map
    std::optional<double> max_cell_voltage_v;
    std::optional<double> max_current_a;
    int abort_mask = 0; // status bits that abort the recipe
    std::vector<Step> steps;
    QStringList formats; // "xlsx", "csv"
    std::optional<QString> folder;

    // The recipe's own value of the ramp register, when it sets one.
    std::optional<int> ramp_raw() const;
};

struct RecipeError {
    QString file;
    int line = 0;
    int column = 0;
    QString message; // English

    // "FILE:LINE:COLUMN: message"
    QString text() const;
};

// A recipe that cannot be run; every fault found, in file order.
class RecipeInvalid : public std::runtime_error {
public:
    explicit RecipeInvalid(std::vector<RecipeError> errors);
    const std::vector<RecipeError>& errors() const { return errors_; }

private:
    std::vector<RecipeError> errors_;
};

// Reads and checks the recipe in `text`; `file` names it in the errors. Setpoints are capped
// by `full_scale` (the window's 100 %) and by SETPOINT_MAX_A. Throws RecipeInvalid.
Recipe parse_recipe(std::string_view text, const QString& file, double full_scale);
// The same for a file; one that cannot be read is a RecipeInvalid at 1:1.
Recipe read_recipe(const QString& path, double full_scale);

// German name of a step kind: "Sollwert", "Halten", "Rampe", "Sprung", "Wiederholung".
QString kind_text(StepKind kind);
// English key of a step kind for the run's meta and the JSON lines: "set", "hold", ...
QString kind_key(StepKind kind);
// One line of the plan for a step (German), without its number.
QString describe(const Step& step);
// The longest a step takes in seconds (a setpoint step at most its settling time).
double duration_of(const Step& step);
double duration_of(const Recipe& recipe);
// "1 h 02 min 05 s", "3 min 20 s", "12 s".
QString duration_text(double seconds);
// The plan --dry-run prints: the run, the parameters, every step and the total duration.
QStringList plan_lines(const Recipe& recipe);

} // namespace kelvra::runner
