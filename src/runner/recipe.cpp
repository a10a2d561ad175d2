/*
 * Reads a TOML recipe, checks it before anything is written to the board, and produces the
 * parameters and steps with raw register values worked out. read_recipe loads the file for
 * parse_recipe, which walks the top-level keys and collects problems in one Checker instead of
 * stopping at the first, so they are reported together. Ramp rates are computed only when the rest
 * is free of errors, because each depends on the setpoint left by the steps before it. The
 * functions at the end turn a recipe into durations and German text.
 */
#include "runner/recipe.h"

#include "operation/params.h"

#include <QFile>

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace kelvra::runner {

namespace {

// Recipes are hand-written text; a file much larger than that is a mistake.
constexpr qint64 RECIPE_MAX_BYTES = 1 << 20;
constexpr double SECONDS_MAX = 30.0 * 24 * 3600; // a month: longer is a typo
constexpr int REPEAT_MAX = 1000000;
// Highest values accepted under [limits]; both limits must also lie above 0, so 0 itself is
// refused.
constexpr double CELL_VOLTAGE_LIMIT_MAX = 100.0;
constexpr double CURRENT_LIMIT_MAX = 12.5;
constexpr double MANUAL_LIMIT_MAX = 12.0;

// The length is passed along because a string view need not end in a zero byte.
QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Trailing zeros and a bare point come off: 12.500 gives 12.5 and 100.000 gives 100. The loop ends
// once the point is gone, so the zeros of 100 survive. Values below 0.0005 show as 0.
QString number(double v) {
    QString s = QString::number(v, 'f', 3);
    while (s.contains(QLatin1Char('.')) && (s.endsWith(QLatin1Char('0')) || s.endsWith(QLatin1Char('.'))))
        s.chop(1);
    return s;
}

// The panel's field for a parameter register, or none.
std::optional<ParamSpec> panel_spec(std::string_view name) {
    // The tables are searched in this order, and the spec found decides both the upper bound and
    // whether parse_recipe accepts decimals.
    for (const ParamSpec& s : PROCESS_PARAMS)
        if (s.reg.name == name) return s;
    for (const ParamSpec& s : EVERYDAY_TUNING)
        if (s.reg.name == name) return s;
    for (const ParamSpec& s : ADVANCED_TUNING)
        if (s.reg.name == name) return s;
    // Reached only when no table above lists the name; the maximum then comes from this file.
    if (name == regs::manual_limit.name) return ParamSpec{regs::manual_limit, true, MANUAL_LIMIT_MAX, 0.1};
    return std::nullopt;
}

// Collects the problems of one recipe file with their places. The reading helpers report a bad
// value through fail and return nothing, so a caller only has to skip it; parse_recipe throws at
// the end if `errors` is not empty.
class Checker {
public:
    // The smaller of the window's full scale and SETPOINT_MAX_A caps the setpoints, so a larger
    // stored scale cannot lift them above the constant.
    Checker(const QString& file, double full_scale)
        : file_(file), setpoint_max_(std::min(full_scale, SETPOINT_MAX_A)) {}

    std::vector<RecipeError> errors;

    void fail(const toml::source_region& at, const QString& message) {
        errors.push_back({file_, int(at.begin.line), int(at.begin.column), message});
    }
    void fail(const toml::node& at, const QString& message) { fail(at.source(), message); }

    // A number (integer or decimal) within [lo, hi]; `open_lo` excludes lo.
    std::optional<double> real(const toml::node& node, const QString& key, double lo, double hi,
                               bool open_lo = false) {
        // TOML keeps integers and decimals apart, so 5 and 5.0 arrive as different node types;
        // both are taken.
        std::optional<double> v;
        if (node.is_integer())
            v = double(*node.value<int64_t>());
        else if (node.is_floating_point())
            v = *node.value<double>();
        if (!v) {
            fail(node, QStringLiteral("%1: expected a number").arg(key));
            return std::nullopt;
        }
        // TOML can spell inf and nan. Comparisons with nan are false, so without isfinite it would
        // pass as being in range.
        if (!std::isfinite(*v) || *v < lo || *v > hi || (open_lo && *v == lo)) {
            fail(node, QStringLiteral("%1 = %2 is out of range (%3%4 to %5)")
                           .arg(key, number(*v), open_lo ? QStringLiteral("above ") : QString(), number(lo),
                                number(hi)));
            return std::nullopt;
        }
        return v;
    }
    std::optional<int64_t> whole(const toml::node& node, const QString& key, int64_t lo, int64_t hi) {
        // 5.0 is a decimal in TOML and is refused here although its value is whole.
        if (!node.is_integer()) {
            fail(node, QStringLiteral("%1: expected a whole number").arg(key));
            return std::nullopt;
        }
        const int64_t v = *node.value<int64_t>();
        if (v < lo || v > hi) {
            fail(node, QStringLiteral("%1 = %2 is out of range (%3 to %4)")
                           .arg(key, QString::number(v), QString::number(lo), QString::number(hi)));
            return std::nullopt;
        }
        return v;
    }
    std::optional<QString> text(const toml::node& node, const QString& key) {
        if (!node.is_string()) {
            fail(node, QStringLiteral("%1: expected a text in quotes").arg(key));
            return std::nullopt;
        }
        return q(*node.value<std::string_view>());
    }
    // The pointer looks into the parsed tree and is good only as long as that tree lives.
    const toml::table* table(const toml::node& node, const QString& key) {
        if (const toml::table* t = node.as_table()) return t;
        fail(node, QStringLiteral("%1: expected a table").arg(key));
        return nullptr;
    }
    // Unknown keys are errors, so a mistyped limit or parameter cannot go unnoticed. `where` is
    // appended as it is and brings its own leading space.
    void unknown(const toml::key& key, const QString& where) {
        fail(key.source(), QStringLiteral("unknown key \"%1\"%2").arg(q(key.str()), where));
    }

    // Both ends count: 0 A and the cap itself are valid setpoints.
    std::optional<double> amps(const toml::node& node, const QString& key) {
        return real(node, key, 0.0, setpoint_max_);
    }

    // Reads one step table and calls itself for the inner steps of a repeat block. An empty result
    // means the problem has already been reported, so the caller adds no error of its own.
    std::optional<Step> step(const toml::node& node, bool nested);
    // Walks the steps in running order and fills in their ramp register values. `setpoint` goes in
    // as the current before the first step and comes out as what the last one leaves.
    void ramps(std::vector<Step>& steps, double& setpoint);

private:
    QString file_;
    double setpoint_max_;
};

std::optional<Step> Checker::step(const toml::node& node, bool nested) {
    const toml::table* t = table(node, nested ? QStringLiteral("step.steps") : QStringLiteral("step"));
    if (!t) return std::nullopt;
    static const std::set<std::string_view> known{"set_a",     "hold_s",          "ramp_to_a", "over_s",
                                                  "step_to_a", "settle_within_s", "repeat",    "steps"};
    // Keys that decide what the step does. hold_s is not among them because it may accompany
    // set_a; it becomes the action only when this list stays empty.
    std::vector<std::string_view> actions;
    bool bad = false;
    for (auto&& [k, v] : *t) {
        if (!known.contains(k.str())) {
            unknown(k, QStringLiteral(" in a step"));
            bad = true;
            continue;
        }
        if (k.str() == "set_a" || k.str() == "ramp_to_a" || k.str() == "step_to_a" || k.str() == "repeat")
            actions.push_back(k.str());
    }
    Step s;
    // The place is kept in the step because ramps reports its errors later, with no TOML node at
    // hand.
    s.line = int(t->source().begin.line);
    s.column = int(t->source().begin.column);
    const auto at = [&](std::string_view key) { return t->get(key); };
    if (actions.size() > 1) {
        fail(*t, QStringLiteral("a step does exactly one thing, this one has both %1 and %2")
                     .arg(q(actions[0]), q(actions[1])));
        return std::nullopt;
    }
    // Which companion keys belong to which action.
    const auto only = [&](std::initializer_list<std::string_view> allowed, const QString& action) {
        for (auto&& [k, v] : *t) {
            const std::string_view key = k.str();
            // Keys outside `known` were reported by the first loop and are skipped here so that
            // they do not show up twice.
            if (!known.contains(key) || std::find(allowed.begin(), allowed.end(), key) != allowed.end())
                continue;
            fail(k.source(), QStringLiteral("\"%1\" does not go with %2").arg(q(key), action));
            bad = true;
        }
    };
    const auto need = [&](std::string_view key, const QString& action) -> const toml::node* {
        const toml::node* n = at(key);
        if (!n) {
            // A missing key has no place of its own, so the error points at the step's table.
            fail(*t, QStringLiteral("%1 needs \"%2\"").arg(action, q(key)));
            bad = true;
        }
        return n;
    };
    // Without an action key the step can only be a hold; whether hold_s is there at all is checked
    // in the last branch.
    const std::string_view action = actions.empty() ? std::string_view("hold_s") : actions[0];
    if (action == "set_a") {
        s.kind = StepKind::Set;
        only({"set_a", "hold_s"}, QStringLiteral("set_a"));
        // The pointer cannot be null: the action was found as a key of this very table. The same
        // holds for the other actions below.
        if (auto v = amps(*at("set_a"), QStringLiteral("set_a")))
            s.amps = *v;
        else
            bad = true;
        // Optional here: without it s.seconds keeps the default from Step.
        if (const toml::node* h = at("hold_s")) {
            if (auto v = real(*h, QStringLiteral("hold_s"), 0.0, SECONDS_MAX))
                s.seconds = *v;
            else
                bad = true;
        }
    } else if (action == "ramp_to_a") {
        s.kind = StepKind::Ramp;
        only({"ramp_to_a", "over_s"}, QStringLiteral("ramp_to_a"));
        if (auto v = amps(*at("ramp_to_a"), QStringLiteral("ramp_to_a")))
            s.amps = *v;
        else
            bad = true;
        if (const toml::node* o = need("over_s", QStringLiteral("ramp_to_a"))) {
            // The last argument excludes 0, because ramp_raw divides by this time.
            if (auto v = real(*o, QStringLiteral("over_s"), 0.0, SECONDS_MAX, true))
                s.seconds = *v;
            else
                bad = true;
        }
    } else if (action == "step_to_a") {
        s.kind = StepKind::Step;
        only({"step_to_a", "settle_within_s"}, QStringLiteral("step_to_a"));
        if (auto v = amps(*at("step_to_a"), QStringLiteral("step_to_a")))
            s.amps = *v;
        else
            bad = true;
        if (const toml::node* o = need("settle_within_s", QStringLiteral("step_to_a"))) {
            if (auto v = real(*o, QStringLiteral("settle_within_s"), 0.0, SECONDS_MAX, true))
                s.seconds = *v;
            else
                bad = true;
        }
    } else if (action == "repeat") {
        s.kind = StepKind::Repeat;
        if (nested) {
            // Blocks go one level deep only. Cursor in engine.h has a single cycle and a single
            // inner index, so a deeper block would have no place to be counted.
            fail(*at("repeat"), QStringLiteral("a repeat block cannot hold another repeat block"));
            return std::nullopt;
        }
        only({"repeat", "steps"}, QStringLiteral("repeat"));
        if (auto v = whole(*at("repeat"), QStringLiteral("repeat"), 1, REPEAT_MAX))
            s.repeat = int(*v);
        else
            bad = true;
        if (const toml::node* list = need("steps", QStringLiteral("repeat"))) {
            const toml::array* a = list->as_array();
            if (!a) {
                fail(*list, QStringLiteral("steps: expected [[step.steps]] tables"));
                bad = true;
            } else if (a->empty()) {
                fail(*list, QStringLiteral("steps: a repeat block needs at least one step"));
                bad = true;
            } else {
                // A bad inner step does not end the loop, so mistakes in the later ones are
                // reported too; the block as a whole is then dropped.
                for (const toml::node& inner : *a) {
                    if (auto st = step(inner, true))
                        s.steps.push_back(std::move(*st));
                    else
                        bad = true;
                }
            }
        }
    } else {
        s.kind = StepKind::Hold;
        const toml::node* h = at("hold_s");
        if (!h) {
            // An unknown key, perhaps a misspelt action, has been reported by now; a second error
            // about the missing action would only repeat it.
            if (!bad)
                fail(*t, QStringLiteral("a step needs one of set_a, ramp_to_a, step_to_a, hold_s or repeat"));
            return std::nullopt;
        }
        only({"hold_s"}, QStringLiteral("hold_s alone"));
        if (auto v = real(*h, QStringLiteral("hold_s"), 0.0, SECONDS_MAX))
            s.seconds = *v;
        else
            bad = true;
    }
    // A half-filled step never leaves this function. The errors behind `bad` make parse_recipe
    // throw, so a recipe cannot run with a step missing.
    if (bad) return std::nullopt;
    return s;
}

// The board's ramp register value for a rise from `from` to `to` over `seconds`, 0 for no
// rise; -1 for a rise the register cannot hold.
int ramp_raw(double from, double to, double seconds) {
    // A fall or a level ramp needs no rate in the register: engine.h has falls walked down in
    // setpoint steps. This also keeps the rate below positive.
    if (to <= from) return 0;
    // From 2 A to 8 A over 120 s is 6 / 120 * 60 = 3 A/min, or raw 30 at 0.1 A/min per count.
    const double per_min = (to - from) / seconds * 60.0;
    const std::int64_t raw = regs::ramp.to_raw(per_min);
    // A rise too slow for one count must not come out as 0, which the register takes as no limit:
    // 0.1 A over an hour is about 0.0017 A/min and gives -1. 0xFFFF is the most a 16-bit register
    // holds.
    return raw < 1 || raw > 0xFFFF ? -1 : int(raw);
}

void Checker::ramps(std::vector<Step>& steps, double& setpoint) {
    for (Step& s : steps) {
        switch (s.kind) {
        case StepKind::Set:
        case StepKind::Step:
            setpoint = s.amps;
            break;
        case StepKind::Hold:
            break;
        case StepKind::Ramp: {
            const int raw = ramp_raw(setpoint, s.amps, s.seconds);
            if (raw < 0)
                errors.push_back(
                    {file_, s.line, s.column,
                     QStringLiteral(
                         "ramp_to_a: %1 A to %2 A over %3 s does not fit the board's ramp register "
                         "(0.1 to 6553.5 A/min)")
                         .arg(number(setpoint), number(s.amps), number(s.seconds))});
            // Both values start out equal; the repeat case below overwrites ramp_raw_again where
            // later cycles start from another setpoint. max turns the -1 of a reported error into
            // 0.
            s.ramp_raw_first = s.ramp_raw_again = std::max(raw, 0);
            setpoint = s.amps;
            break;
        }
        case StepKind::Repeat: {
            // Example: starting at 0 A, a repeated block ramps to 5 A in 60 s and then to 2 A in
            // 60 s. The first cycle rises by 5 A, raw 50; later cycles start at 2 A and rise by 3
            // A, raw 30, which goes into ramp_raw_again.
            const double entry = setpoint;
            ramps(s.steps, setpoint);
            // A block that ends where it began has identical cycles. Otherwise one more pass is
            // enough: steps name absolute currents, so the second cycle ends at the same setpoint
            // as the first and the third starts like the second.
            if (s.repeat > 1 && setpoint != entry) {
                // Later cycles start where the block ended.
                std::vector<Step> again = s.steps;
                double sp = setpoint;
                const std::size_t before = errors.size();
                ramps(again, sp);
                for (std::size_t i = 0; i < s.steps.size(); ++i)
                    s.steps[i].ramp_raw_again = again[i].ramp_raw_first;
                // The same step reported twice says nothing new.
                std::set<std::pair<int, int>> seen;
                // Errors from before the second pass stay as they are; from that pass one is added
                // only if its line and column are new. A ramp that fits in the first cycle but not
                // in later ones is therefore still reported.
                std::vector<RecipeError> kept(errors.begin(), errors.begin() + qsizetype(before));
                for (const RecipeError& e : kept)
                    seen.insert({e.line, e.column});
                for (std::size_t i = before; i < errors.size(); ++i)
                    if (seen.insert({errors[i].line, errors[i].column}).second) kept.push_back(errors[i]);
                errors = std::move(kept);
            }
            break;
        }
        }
    }
}

} // namespace

// The ramp setting from [parameters], not the rate of a ramp step. It is empty when the recipe
// sets none, the case for which the engine keeps the register as it found it.
std::optional<int> Recipe::ramp_raw() const {
    for (const Parameter& p : parameters)
        if (p.reg == regs::ramp) return p.raw;
    return std::nullopt;
}

QString RecipeError::text() const {
    // One arg call with all the strings fills the places in a single pass, so a "%1" inside the
    // file name or message is left alone.
    return QStringLiteral("%1:%2:%3: %4").arg(file, QString::number(line), QString::number(column), message);
}

// what() carries the first error only; errors() has them all. The base class is initialised before
// errors_, so `errors` is still intact when its first entry is read and is moved away only
// afterwards.
RecipeInvalid::RecipeInvalid(std::vector<RecipeError> errors)
    : std::runtime_error(errors.empty() ? std::string("bad recipe") : errors.front().text().toStdString()),
      errors_(std::move(errors)) {}

// Returns a recipe only if no check failed, otherwise throws RecipeInvalid. `file` serves the
// messages and Recipe::file; nothing is read from disk here.
Recipe parse_recipe(std::string_view text, const QString& file, double full_scale) {
    toml::table root;
    const std::string source = file.toStdString();
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        // A syntax error leaves no tree to check, so it is reported alone.
        throw RecipeInvalid(
            {{file, int(e.source().begin.line), int(e.source().begin.column), q(e.description())}});
    }
    Checker c(file, full_scale);
    Recipe r;
    r.file = file;
    bool have_name = false;
    bool have_steps = false;
    for (auto&& [k, v] : root) {
        const std::string_view key = k.str();
        const QString qk = q(key);
        if (key == "name") {
            // Set even when the value turns out to be bad, so that the end of the function does
            // not also call the name missing. have_steps works the same way.
            have_name = true;
            if (auto t = c.text(v, qk)) {
                if (t->trimmed().isEmpty()) c.fail(v, QStringLiteral("name: the run needs a name"));
                r.name = t->trimmed();
            }
        } else if (key == "port") {
            if (auto t = c.text(v, qk)) r.port = t->trimmed();
        } else if (key == "slave") {
            if (auto n = c.whole(v, qk, SLAVE_ADDR_MIN, SLAVE_ADDR_MAX)) r.slave = int(*n);
        } else if (key == "rate_hz") {
            // The message below spells the rates out by hand and has to change together with
            // RECIPE_RATES.
            if (v.is_integer() && std::find(RECIPE_RATES.begin(), RECIPE_RATES.end(), *v.value<int64_t>()) !=
                                      RECIPE_RATES.end())
                r.rate_hz = int(*v.value<int64_t>());
            else
                c.fail(v, QStringLiteral("rate_hz: expected 2, 5, 10 or 25"));
        } else if (key == "parameters") {
            const toml::table* t = c.table(v, qk);
            if (!t) continue;
            for (auto&& [pk, pv] : *t) {
                const QString pq = q(pk.str());
                // The recipe gives a letter where the register takes 0 or 1, so direction is
                // handled apart from the numeric panel specs.
                if (pk.str() == "direction") {
                    // A value that is not a string leaves `d` empty, which equals neither letter,
                    // so both kinds of mistake end in the same message.
                    const std::optional<QString> d = pv.is_string() ? c.text(pv, pq) : std::nullopt;
                    if (d == QStringLiteral("A") || d == QStringLiteral("B"))
                        r.parameters.push_back({regs::direction, *d == QStringLiteral("B") ? 1 : 0});
                    else
                        c.fail(pv, QStringLiteral("direction: expected \"A\" or \"B\""));
                    continue;
                }
                const std::optional<ParamSpec> spec = panel_spec(pk.str());
                // TOML allows a quoted empty key; it is refused whatever panel_spec finds for it.
                if (!spec || pk.str().empty()) {
                    c.unknown(pk, QStringLiteral(" in [parameters]"));
                    continue;
                }
                const QString unit = spec->reg.qunit();
                if (spec->decimals) {
                    if (auto x = c.real(pv, pq, 0.0, spec->maximum)) {
                        const int raw = int(spec->reg.to_raw(*x));
                        // The ramp register reads 0 as "no limit": a rate too small for it
                        // would let the current jump instead of creeping.
                        if (spec->reg == regs::ramp && *x > 0.0 && raw == 0)
                            c.fail(pv, QStringLiteral("ramp = %1 is below the board's smallest rate "
                                                      "(0.1 A/min); 0 would mean no limit")
                                           .arg(number(*x)));
                        else
                            r.parameters.push_back({spec->reg, raw});
                    }
                } else if (auto n = c.whole(pv, pq, 0, std::int64_t(spec->maximum))) {
                    r.parameters.push_back({spec->reg, int(spec->reg.to_raw(double(*n)))});
                }
            }
            // Sorting by register index gives the parameters an order that does not depend on how
            // the recipe lists them.
            std::stable_sort(r.parameters.begin(), r.parameters.end(),
                             [](const Parameter& a, const Parameter& b) {
                                 return reg_index(a.reg.name) < reg_index(b.reg.name);
                             });
        } else if (key == "limits") {
            const toml::table* t = c.table(v, qk);
            if (!t) continue;
            for (auto&& [lk, lv] : *t) {
                const QString lq = q(lk.str());
                if (lk.str() == "max_cell_voltage_v") {
                    // A refused value leaves the limit empty, but the recorded error makes
                    // parse_recipe throw, so a recipe never runs with a limit lost this way.
                    r.max_cell_voltage_v = c.real(lv, lq, 0.0, CELL_VOLTAGE_LIMIT_MAX, true);
                } else if (lk.str() == "max_current_a") {
                    r.max_current_a = c.real(lv, lq, 0.0, CURRENT_LIMIT_MAX, true);
                } else if (lk.str() == "abort_on") {
                    const toml::array* a = lv.as_array();
                    if (!a) {
                        c.fail(lv, QStringLiteral("abort_on: expected a list of status bit names"));
                        continue;
                    }
                    // Each name adds its bit to abort_mask, so naming one twice changes nothing.
                    // An entry that is not a string leaves `name` empty and matches no bit.
                    for (const toml::node& bit : *a) {
                        const std::optional<std::string_view> name = bit.value<std::string_view>();
                        const auto found =
                            std::find_if(STATUS_BITS.begin(), STATUS_BITS.end(),
                                         [&](const auto& b) { return name && b.second == *name; });
                        if (found == STATUS_BITS.end())
                            c.fail(bit, QStringLiteral("abort_on: expected a status bit name (%1)").arg([] {
                                QStringList names;
                                for (const auto& b : STATUS_BITS)
                                    names << q(b.second);
                                return names.join(QStringLiteral(", "));
                            }()));
                        else
                            r.abort_mask |= found->first;
                    }
                } else {
                    c.unknown(lk, QStringLiteral(" in [limits]"));
                }
            }
        } else if (key == "step") {
            have_steps = true;
            const toml::array* a = v.as_array();
            // Tested before the table check, so that "step = []" gets the message about missing
            // steps and not the one about the wrong form.
            if (a && a->empty()) {
                c.fail(v, QStringLiteral("step: the recipe needs at least one step"));
                continue;
            }
            if (!a || !a->is_array_of_tables()) {
                c.fail(v, QStringLiteral("step: expected [[step]] tables"));
                continue;
            }
            // A bad step is left out and the loop goes on, so one run of the checker shows the
            // mistakes in all the steps.
            for (const toml::node& n : *a)
                if (auto s = c.step(n, false)) r.steps.push_back(std::move(*s));
        } else if (key == "export") {
            const toml::table* t = c.table(v, qk);
            if (!t) continue;
            for (auto&& [ek, ev] : *t) {
                if (ek.str() == "formats") {
                    const toml::array* a = ev.as_array();
                    if (!a) {
                        c.fail(ev, QStringLiteral("formats: expected a list of \"xlsx\" and \"csv\""));
                        continue;
                    }
                    for (const toml::node& f : *a) {
                        const std::optional<std::string_view> name = f.value<std::string_view>();
                        if (!name || (*name != "xlsx" && *name != "csv"))
                            c.fail(f, QStringLiteral("formats: expected \"xlsx\" or \"csv\""));
                        else if (r.formats.contains(q(*name)))
                            c.fail(f, QStringLiteral("formats: \"%1\" is listed twice").arg(q(*name)));
                        else
                            r.formats << q(*name);
                    }
                } else if (ek.str() == "folder") {
                    if (auto t2 = c.text(ev, QStringLiteral("folder"))) {
                        // Trimming serves this check alone: the folder is stored as written, since
                        // blanks can be part of a path.
                        if (t2->trimmed().isEmpty())
                            c.fail(ev, QStringLiteral("folder: expected a folder"));
                        else
                            r.folder = *t2;
                    }
                } else {
                    c.unknown(ek, QStringLiteral(" in [export]"));
                }
            }
        } else {
            c.unknown(k, QString());
        }
    }
    // An absent key has no position, so these two errors point at the start of the file.
    if (!have_name)
        c.errors.push_back({file, 1, 1, QStringLiteral("the recipe needs a name (name = \"...\")")});
    if (!have_steps)
        c.errors.push_back({file, 1, 1, QStringLiteral("the recipe needs at least one [[step]]")});
    // With a bad step left out, the ramps after it would be reckoned from the wrong setpoint and
    // could raise false errors, so this waits for a clean list. The chain starts at 0 A: a first
    // step that ramps to 6 A counts as a rise of 6 A.
    if (c.errors.empty()) {
        double setpoint = 0.0;
        c.ramps(r.steps, setpoint);
    }
    if (!c.errors.empty()) {
        // Keys are visited in the order of the tree and the missing-key errors come last, so the
        // list is brought into file order here. Errors at the same place keep the order in which
        // they were found.
        std::stable_sort(c.errors.begin(), c.errors.end(), [](const RecipeError& a, const RecipeError& b) {
            return std::pair(a.line, a.column) < std::pair(b.line, b.column);
        });
        throw RecipeInvalid(std::move(c.errors));
    }
    return r;
}

// An unreadable or oversized file throws the same RecipeInvalid as a faulty recipe, so the caller
// needs only one handler.
Recipe read_recipe(const QString& path, double full_scale) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw RecipeInvalid(
            {{path, 1, 1, QStringLiteral("cannot read the recipe: %1").arg(f.errorString())}});
    // Asks for one byte more than allowed: getting it proves the file too large without loading
    // the rest. 1048576 bytes pass, 1048577 do not.
    const QByteArray bytes = f.read(RECIPE_MAX_BYTES + 1);
    if (bytes.size() > RECIPE_MAX_BYTES)
        throw RecipeInvalid({{path, 1, 1, QStringLiteral("the recipe is larger than 1 MiB")}});
    // The view points into `bytes`, which lives until parse_recipe has returned.
    return parse_recipe(std::string_view(bytes.constData(), std::size_t(bytes.size())), path, full_scale);
}

QString kind_text(StepKind kind) {
    // With no default case the compiler can warn when StepKind gains a value that has no text
    // here.
    switch (kind) {
    case StepKind::Set:
        return QStringLiteral("Sollwert");
    case StepKind::Hold:
        return QStringLiteral("Halten");
    case StepKind::Ramp:
        return QStringLiteral("Rampe");
    case StepKind::Step:
        return QStringLiteral("Sprung");
    case StepKind::Repeat:
        return QStringLiteral("Wiederholung");
    }
    return {};
}

QString kind_key(StepKind kind) {
    switch (kind) {
    case StepKind::Set:
        return QStringLiteral("set");
    case StepKind::Hold:
        return QStringLiteral("hold");
    case StepKind::Ramp:
        return QStringLiteral("ramp");
    case StepKind::Step:
        return QStringLiteral("step");
    case StepKind::Repeat:
        return QStringLiteral("repeat");
    }
    return {};
}

QString describe(const Step& s) {
    // One decimal only, so the text can be coarser than the setpoint in the recipe.
    const QString a = QString::number(s.amps, 'f', 1);
    switch (s.kind) {
    case StepKind::Set:
        return s.seconds > 0 ? QStringLiteral("Sollwert %1 A, halten %2").arg(a, duration_text(s.seconds))
                             : QStringLiteral("Sollwert %1 A").arg(a);
    case StepKind::Hold:
        return QStringLiteral("Halten %1").arg(duration_text(s.seconds));
    case StepKind::Ramp:
        return QStringLiteral("Rampe auf %1 A in %2").arg(a, duration_text(s.seconds));
    case StepKind::Step:
        return QStringLiteral("Sprung auf %1 A, eingeschwungen binnen %2").arg(a, duration_text(s.seconds));
    case StepKind::Repeat:
        // Gives the counts only; plan_lines lists the inner steps beneath.
        return QStringLiteral("Wiederholung: %1 Zyklen zu %2 Schritten")
            .arg(QString::number(s.repeat), QString::number(s.steps.size()));
    }
    return {};
}

// For a setpoint step, `seconds` is the time it may take to settle, so the result is an upper
// bound and not a forecast. A block of 10 s and 5 s repeated 4 times gives (10 + 5) * 4 = 60 s.
double duration_of(const Step& s) {
    if (s.kind != StepKind::Repeat) return s.seconds;
    double cycle = 0.0;
    for (const Step& inner : s.steps)
        cycle += duration_of(inner);
    return cycle * s.repeat;
}

double duration_of(const Recipe& r) {
    double total = 0.0;
    for (const Step& s : r.steps)
        total += duration_of(s);
    return total;
}

QString duration_text(double seconds) {
    // Rounded once, before the split, so 59.6 s reads "1 min 00 s" and not "60 s". Negative times
    // count as 0.
    const auto total = qint64(std::llround(std::max(0.0, seconds)));
    // For 3725 s: h = 1, m = 62 % 60 = 2 and s = 5, shown as "1 h 02 min 05 s".
    const qint64 h = total / 3600, m = total / 60 % 60, s = total % 60;
    if (h > 0) return QString::asprintf("%lld h %02lld min %02lld s", h, m, s);
    if (m > 0) return QString::asprintf("%lld min %02lld s", m, s);
    return QString::asprintf("%lld s", s);
}

// Lists a repeat block once with its steps indented below, however many cycles it runs; the
// numbering counts top-level steps only, like step_number_ in the engine.
QStringList plan_lines(const Recipe& r) {
    QStringList out;
    out << QStringLiteral("Rezept %1: Lauf „%2“, %3 Hz").arg(r.file, r.name, QString::number(r.rate_hz));
    for (const Parameter& p : r.parameters) {
        // Undoes the mapping from parse_recipe, where B is stored as 1 and A as 0.
        QString value = p.reg == regs::direction ? QString(p.raw ? QStringLiteral("B") : QStringLiteral("A"))
                                                 : p.reg.fmt(p.raw);
        if (!p.reg.unit.empty()) value += QStringLiteral(" ") + p.reg.qunit();
        out << QStringLiteral("  Parameter %1 = %2").arg(p.reg.qname(), value);
    }
    const qsizetype n = qsizetype(r.steps.size());
    for (qsizetype i = 0; i < n; ++i) {
        const Step& s = r.steps[std::size_t(i)];
        out << QStringLiteral("  %1/%2  %3").arg(QString::number(i + 1), QString::number(n), describe(s));
        // Only a repeat block has inner steps; for the other kinds this loop does nothing.
        for (const Step& inner : s.steps)
            out << QStringLiteral("          %1").arg(describe(inner));
    }
    out << QStringLiteral("Gesamtdauer höchstens %1").arg(duration_text(duration_of(r)));
    return out;
}

} // namespace kelvra::runner
