#pragma once
// The state banner: one large word naming who holds the actuator (idle, approach,
// regulation, a safety hold, manual drive, or no connection at all), a line of explanation
// under it, and seven status lamps that stay dark until they mean something.

#include "link/registers.h"
#include "view/table.h"

#include <QFrame>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

class QLabel;
class QWidget;

namespace kelvra {

class Chip;
class FitLabel;

// Word, colour token and sub-line of one state.
struct BannerState {
    QString word;
    std::string_view token;
    QString sub;
    friend bool operator==(const BannerState&, const BannerState&) = default;
};

// The state a sample shows. The first that applies wins: a safety hold (measurement fault or
// overcurrent), manual mode, no phase register, approach, regulation, and otherwise idle.
BannerState banner_state(const PhysRow& row, int status, std::optional<double> full_scale);

// The state without a connection; `reason` (when given) replaces the default sub-line.
BannerState offline_state(const std::optional<QString>& reason = std::nullopt);

class StateBanner : public QFrame {
    Q_OBJECT
public:
    // The lamps in grid order, row by row, left column first.
    enum Lamp : int {
        LAMP_K3 = 0,
        LAMP_DIRECTION,
        LAMP_MEAS_FAULT,
        LAMP_OVERCURRENT,
        LAMP_COMMS_LOST,
        LAMP_DIR_FAULT,
        LAMP_BREAKTHROUGH_INERT,
    };
    static constexpr int LAMP_COUNT = 7;

    explicit StateBanner(QWidget* parent = nullptr);

    // Word, sub-line and lamps from one sample: its physical row and its raw words (the raw
    // status word lights the lamps).
    void show_sample(const PhysRow& row, const RawWords& values);
    // No connection: the word "Keine Verbindung", the reason (or the default text), all
    // lamps dark.
    void show_offline(const std::optional<QString>& reason = std::nullopt);
    // Whether the firmware supervises measurement and current; switches two tool tips.
    void set_supervised(bool supervised);
    // The expert face shows the lamps, the simple face word and sub-line only.
    void set_expert(bool expert);
    // The current's full scale in A for the percentage in the regulation sub-line; none or 0
    // for no percentage.
    void set_full_scale(std::optional<double> amps);
    std::optional<double> full_scale() const { return full_scale_; }

    const BannerState& state() const { return state_; }
    FitLabel* word_label() const { return word_; }
    QLabel* sub_label() const { return sub_; }
    Chip* lamp(Lamp which) const { return lamps_[std::size_t(which)]; }
    QWidget* lamp_grid() const { return grid_; }

private:
    void _apply(const BannerState& state, bool force);

    BannerState state_;
    std::optional<double> full_scale_;
    FitLabel* word_ = nullptr;
    QLabel* sub_ = nullptr;
    QWidget* grid_ = nullptr;
    std::array<Chip*, LAMP_COUNT> lamps_{};
};

} // namespace kelvra
