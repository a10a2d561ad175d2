#pragma once
// The event log: a window listing every event of this program run with its clock time,
// for reading back after a run. Non-modal, so the bench can be operated while it is open.

#include "supervision/events.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <array>
#include <string_view>
#include <utility>

class QListWidget;

namespace kelvra {

// Colour token of each level: the strip's bar, and the log's entries for WARN and FAULT.
inline constexpr std::array<std::pair<Level, std::string_view>, 3> LEVEL_COLOR{{
    {Level::INFO, "muted"},
    {Level::WARN, "pending"},
    {Level::FAULT, "danger"},
}};
std::string_view level_color(Level level);

// The event's wall time as local clock time "HH:MM:SS" (seconds cut, not rounded).
QString clock_text(const Event& event);

class EventLog : public QDialog {
    Q_OBJECT
public:
    static constexpr int MIN_WIDTH = 640;
    static constexpr int MIN_HEIGHT = 360;

    // A log listing `events`, oldest first, scrolled to the newest.
    explicit EventLog(const QList<Event>& events, QWidget* parent = nullptr);

    // Adds one entry at the bottom and scrolls to it.
    void append(const Event& event);

    QListWidget* list() const { return list_; }

private:
    QListWidget* list_ = nullptr;
};

} // namespace kelvra
