#pragma once
// The shared shapes of sample data: the channel list, one physical row of a live sample,
// and a table of stored values as a run file or an export holds it.

#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kelvra {

// The channel names in their fixed order: the column order of every table, stored run and export.
inline constexpr std::size_t CHANNEL_COUNT = 9;
inline constexpr std::array<std::string_view, CHANNEL_COUNT> CHANNELS{
    "t", "cell_current", "setpoint", "cell_voltage", "breakthrough", "ctrl_voltage", "power", "reg_phase", "status"};

// Positions of the channels in CHANNELS and in a PhysRow.
enum Channel : int {
    CH_T = 0,
    CH_CELL_CURRENT,
    CH_SETPOINT,
    CH_CELL_VOLTAGE,
    CH_BREAKTHROUGH,
    CH_CTRL_VOLTAGE,
    CH_POWER,
    CH_REG_PHASE,
    CH_STATUS,
};

// Index of a channel name in CHANNELS, or -1.
constexpr int channel_index(std::string_view name) {
    for (std::size_t i = 0; i < CHANNELS.size(); ++i)
        if (CHANNELS[i] == name) return int(i);
    return -1;
}
int channel_index(const QString& name);
QString channel_name(int index);
QStringList channel_names();

// `reg_phase` and `status` carry whole numbers; files and exports write them as integers.
constexpr bool is_integer_channel(int index) { return index == CH_REG_PHASE || index == CH_STATUS; }

// One physical row in CHANNELS order. The integer channels hold whole numbers exactly.
using PhysRow = std::array<double, CHANNEL_COUNT>;

// One value of a stored table. Run files from elsewhere may hold anything, so a value
// remembers whether it was an integer, a floating-point number, or not a number at all.
struct Value {
    enum class Kind : std::uint8_t { Missing, Int, Real, Other };
    Kind kind = Kind::Missing;
    double number = 0.0; // the value for Int and Real; whole for Int

    static Value integer(double v) { return {Kind::Int, v}; }
    static Value real(double v) { return {Kind::Real, v}; }
    static Value other() { return {Kind::Other, 0.0}; }
    bool is_number() const { return kind == Kind::Int || kind == Kind::Real; }
    friend bool operator==(const Value&, const Value&) = default;
};

// A table of rows that may differ in length: all values one after another, with the
// start of each row, so a run of 180000 rows is two allocations, not 180000.
class Table {
public:
    QStringList columns;

    std::size_t row_count() const { return starts_.empty() ? 0 : starts_.size() - 1; }
    std::span<const Value> row(std::size_t i) const {
        return {cells_.data() + starts_[i], starts_[i + 1] - starts_[i]};
    }
    void reserve(std::size_t rows, std::size_t cells_per_row) {
        starts_.reserve(rows + 1);
        cells_.reserve(rows * cells_per_row);
    }
    // Rows are built by pushing values and closing each row.
    void push(const Value& v) {
        if (starts_.empty()) starts_.push_back(0);
        cells_.push_back(v);
    }
    void end_row() {
        if (starts_.empty()) starts_.push_back(0);
        starts_.push_back(cells_.size());
    }
    void add_row(std::span<const Value> values) {
        for (const Value& v : values) push(v);
        end_row();
    }
    void add_row(const PhysRow& row); // CHANNELS order; integer channels as Int
    void clear() {
        cells_.clear();
        starts_.clear();
    }

private:
    std::vector<Value> cells_;
    std::vector<std::size_t> starts_;
};

} // namespace kelvra
