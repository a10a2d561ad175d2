#pragma once
// Events: what the operator is told, with a level and a German sentence, and the board
// monitor that derives them from consecutive raw samples (status-bit edges, board restarts,
// the firmware version) and counts the board's own link errors.

#include "link/registers.h"

#include <QDebug>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace kelvra {

enum class Level { INFO, WARN, FAULT };

// "info", "warn", "fault".
QString level_text(Level level);
// The level of one of those texts; none for any other text.
std::optional<Level> level_from_text(QStringView text);

// Keys of the one button that answers an event in the notice strip.
inline constexpr QLatin1String ACTION_ACK_OVERCURRENT{"ack_overcurrent"};
inline constexpr QLatin1String ACTION_RECONNECT{"reconnect"};
inline constexpr QLatin1String ACTION_CONNECT{"connect"};
inline constexpr QLatin1String ACTION_TOKEN{"token"};

struct Event {
    double wall = 0.0;       // seconds since the epoch at creation
    std::optional<double> t; // place on the recording's time axis
    Level level = Level::INFO;
    QString text;
    std::optional<QString> marker; // label of a marker line, drawn only together with t
    std::optional<QString> action; // one of the ACTION_ keys
    QString help; // what to do about it, shown as a tooltip in the strip and the log; may be empty

    // The wall time is taken now.
    Event(Level level, QString text, std::optional<double> t = std::nullopt,
          std::optional<QString> marker = std::nullopt, std::optional<QString> action = std::nullopt);

    // Event(info, 'Getrennt.')
    QString debug_text() const;
};

QDebug operator<<(QDebug debug, const Event& event);

// Turns every raw sample of one connection into the events it implies. Any register may be
// missing from a sample; its check is then skipped and its stored previous value kept.
class BoardMonitor {
public:
    BoardMonitor() = default;

    // Forgets the previous board: called on every new connection, before its first sample.
    void reset();

    // The events of one sample, in order: firmware, restart, status edges (rising, then
    // falling). `t` is the sample's time on the recording's axis; every event carries it.
    QList<Event> observe(double t, const RawWords& values);

    // Link errors the board counted since this connection.
    qint64 errors_since_connect() const { return errors_since_connect_; }
    // Board restarts detected since this connection.
    int resets() const { return resets_; }
    // A firmware version is known and supervises measurement and overcurrent.
    bool supervised() const { return fw_ && *fw_ >= FW_SUPERVISION; }
    // The last status word, 0 before the first.
    int status() const { return status_.value_or(0); }
    // The firmware word last seen.
    std::optional<int> fw() const { return fw_; }

    // "—" without a version, else major.minor from the high and low byte: 259 gives "1.03".
    static QString fw_text(std::optional<int> fw);

private:
    std::optional<int> status_;
    std::optional<int> uptime_;
    std::optional<int> frames_err_;
    std::optional<int> fw_;
    qint64 errors_since_connect_ = 0;
    int resets_ = 0;
};

} // namespace kelvra
