#pragma once
// The link's health as the operator reads it: the footer line with its tooltip, and the
// watch that turns the poll thread's once-a-second summaries into events: a line slower
// than the chosen rate, its recovery, and bursts of failed transactions.

#include "link/health.h"
#include "supervision/events.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelvra {

// A line is slow when every second of a whole window brought fewer samples than this share
// of the chosen rate, and so did the window as a whole; it has recovered when the window's
// share is back above RECOVERED_SHARE.
inline constexpr double SLOW_SHARE = 0.90;
inline constexpr double RECOVERED_SHARE = 0.95;
// More failed transactions than this in one minute are a burst worth a warning.
inline constexpr int FAILURES_PER_MINUTE = 1;

// "keine Antwort", "Prüfsumme falsch", "falsche Adresse", "unvollständig", "Ausnahme".
QString failure_text(FailureKind kind);
// The kind with the most failures in the summary; the first in order on a tie.
FailureKind dominant_failure(const LinkHealth& health);

// "Abfrage 24.9 Hz (eingestellt 25) · Zyklus 11 ms, p95 13 ms · Fehler 0/min".
QString health_line(const LinkHealth& health);
// What each figure of the line means, with the figures behind it.
QString health_tooltip(const LinkHealth& health);

class HealthWatch {
public:
    // A new connection: nothing warned yet.
    void reset();
    // The events one summary implies, in order: slow or recovered, then a failure burst.
    QList<Event> observe(const LinkHealth& health);

    bool slow() const { return slow_; }
    bool in_burst() const { return burst_; }

private:
    bool slow_ = false;
    bool burst_ = false;
    std::optional<double> below_since_; // first summary of the current run of short seconds
};

} // namespace kelvra
