/*
 * Turns summaries of the link into German text for the operator, and into events when the line
 * gets worse or better. The footer line and the tooltip are built from one summary alone. The
 * watch remembers between calls what it has already warned about, so a lasting fault gives one
 * event instead of one a second. It needs the summaries in time order, about a second apart, and a
 * reset before the first one of a new connection.
 */
#include "supervision/linkhealth.h"

#include <QStringList>

#include <cmath>

namespace kelvra {

namespace {

// The line is judged only on a full window: just after connecting, a few slow start-up
// cycles would weigh too much.
constexpr double FULL_WINDOW = 0.99 * HEALTH_WINDOW_S;

// A value that is not finite becomes a dash, where printf formatting would print "nan". Finite
// ones are rounded: 11.4 reads "11 ms".
QString ms_text(double ms) {
    return std::isfinite(ms) ? QString::asprintf("%.0f ms", ms) : QStringLiteral("– ms");
}

// What to do about each kind of failure.
QString failure_help(FailureKind kind) {
    switch (kind) {
    case FailureKind::NO_REPLY:
        return QStringLiteral(
            "Die Platine hat auf Anfragen nicht geantwortet. Kabel, Stecker und Slave-Adresse "
            "prüfen; hinter einem USB-Adapter auch dessen Latenz-Timer (1 ms).");
    case FailureKind::BAD_CRC:
        return QStringLiteral(
            "Antworten kamen verfälscht an: Störungen auf der Leitung. Abschlusswiderstand, "
            "Schirmung und Kabelweg prüfen, die Leitung nicht neben Leistungskabeln führen.");
    case FailureKind::WRONG_SLAVE:
        return QStringLiteral(
            "Antworten kamen von einer anderen Slave-Adresse: ein zweites Gerät am Bus, oder "
            "die Platine wurde umadressiert.");
    case FailureKind::MALFORMED:
        return QStringLiteral(
            "Antworten kamen unvollständig oder verstümmelt an: ein Wackelkontakt, Störungen, "
            "oder ein Adapter, der Bytes verliert.");
    case FailureKind::EXCEPTION:
        return QStringLiteral(
            "Die Platine hat Anfragen mit einer Modbus-Ausnahme abgelehnt. Passt die Firmware "
            "zu diesem Programm?");
    }
    return {};
}

} // namespace

QString failure_text(FailureKind kind) {
    switch (kind) {
    case FailureKind::NO_REPLY:
        return QStringLiteral("keine Antwort");
    case FailureKind::BAD_CRC:
        return QStringLiteral("Prüfsumme falsch");
    case FailureKind::WRONG_SLAVE:
        return QStringLiteral("falsche Adresse");
    case FailureKind::MALFORMED:
        return QStringLiteral("unvollständig");
    case FailureKind::EXCEPTION:
        return QStringLiteral("Ausnahme");
    }
    return {};
}

FailureKind dominant_failure(const LinkHealth& health) {
    int best = 0;
    // The strict comparison keeps the earlier kind on a tie: counts of 2, 0, 2 and then zeros give
    // the first. Without any failure the result is still kind 0, so check the total before relying
    // on it. The cast needs the kinds numbered from 0 without gaps.
    for (int k = 1; k < FAILURE_KINDS; ++k)
        if (health.failures[std::size_t(k)] > health.failures[std::size_t(best)]) best = k;
    return FailureKind(best);
}

QString health_line(const LinkHealth& health) {
    QString line = QString::asprintf("Abfrage %.1f Hz", health.rate);
    if (health.set_hz > 0) line += QString::asprintf(" (eingestellt %d)", health.set_hz);
    line += QStringLiteral(" · Zyklus %1, p95 %2")
                .arg(ms_text(health.cycle_median_ms), ms_text(health.cycle_p95_ms));
    line += QString::asprintf(" · Fehler %d/min", health.failures_total());
    return line;
}

QString health_tooltip(const LinkHealth& health) {
    QStringList lines;
    // The window is cut to whole seconds, since %.0f alone would round up: 3.6 s reads 3, not 4.
    lines << QString::asprintf("Abfrage: Messpunkte je Sekunde, gemittelt über die letzten %.0f s "
                               "(in der letzten Sekunde: %d).",
                               std::floor(health.window_s), health.samples_1s);
    if (health.set_hz > 0)
        lines << QString::asprintf("Eingestellt: %d Hz, also ein Zyklus alle %.0f ms.", health.set_hz,
                                   1000.0 / health.set_hz);
    lines << QStringLiteral("Zyklus: Dauer einer Abfrage (Prozess- und Diagnoseblock, dazu anstehende "
                            "Schreibbefehle) in den letzten 10 s, Median und 95-%-Wert. Liegt er nahe am "
                            "Abstand der eingestellten Rate, schafft die Leitung diese Rate nicht.");
    QStringList kinds;
    for (int k = 0; k < FAILURE_KINDS; ++k)
        kinds
            << QStringLiteral("%1 %2").arg(failure_text(FailureKind(k))).arg(health.failures[std::size_t(k)]);
    lines << QStringLiteral("Fehler: fehlgeschlagene Abfragen in der letzten Minute: %1.")
                 .arg(kinds.join(QStringLiteral(", ")));
    return lines.join(QLatin1Char('\n'));
}

// Without this, a warning standing from the old connection would silence the same one on the new,
// and an old below_since_ would count the time between connections as slow.
void HealthWatch::reset() {
    slow_ = false;
    below_since_.reset();
    burst_ = false;
}

QList<Event> HealthWatch::observe(const LinkHealth& health) {
    QList<Event> events;
    // A line is slow when it stays short second after second, not when one outage (a
    // pulled plug, a board restarting) drags the 10 s average down: that is a failure
    // burst, and the latency timer's advice would send the operator the wrong way.
    if (health.set_hz > 0 && health.samples_1s < SLOW_SHARE * health.set_hz) {
        // The start of a run is kept until one second brings enough samples, which begins the
        // count anew. At 25 Hz the limit is 22.5, so 22 samples are short and 23 are not.
        if (!below_since_) below_since_ = health.t;
    } else {
        below_since_.reset();
    }
    // Each summary's count covers the second before it, so a run's first summary already
    // stands for one second.
    const bool short_for_window = below_since_ && health.t - *below_since_ + 1.0 >= FULL_WINDOW;
    // For a 10 s window, short summaries from t = 100 to t = 109 make 109 - 100 + 1 = 10 s, which
    // passes the 9.9 s needed; the margin absorbs small timing jitter.
    if (health.set_hz > 0 && health.window_s >= FULL_WINDOW) {
        const double share = health.rate / health.set_hz;
        // The gap between the two shares stops a line near the limit from flipping: at 25 Hz it
        // warns below 22.5 Hz and recovers above 23.75 Hz, and in between slow_ stays as it is.
        if (!slow_ && short_for_window && share < SLOW_SHARE) {
            slow_ = true;
            Event event(Level::WARN,
                        QString::asprintf("Abfrage langsamer als eingestellt: %.1f Hz statt %d Hz.",
                                          health.rate, health.set_hz));
            event.help = QStringLiteral(
                "Die Leitung liefert weniger Messpunkte, als eingestellt sind. Abhilfe: eine niedrigere "
                "Abfragerate wählen, oder den Latenz-Timer des USB-Adapters auf 1 ms stellen (Linux: "
                "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer, Windows: Geräte-Manager, Anschluss, "
                "Erweiterte Einstellungen).");
            events << event;
        } else if (slow_ && share > RECOVERED_SHARE) {
            slow_ = false;
            events << Event(Level::INFO,
                            QString::asprintf("Abfrage wieder im Takt: %.1f Hz bei eingestellten %d Hz.",
                                              health.rate, health.set_hz));
        }
    }
    const int failures = health.failures_total();
    // This does not wait for a full window, so early failures count too. Two failures open a burst
    // and a single one left keeps it open, so a count swinging between 1 and 2 warns once. The end
    // gives no event.
    if (!burst_ && failures > FAILURES_PER_MINUTE) {
        burst_ = true;
        const FailureKind kind = dominant_failure(health);
        Event event(Level::WARN,
                    QString::asprintf("Gestörte Abfrage: %d Fehler in der letzten Minute, meist „%s“.",
                                      failures, qUtf8Printable(failure_text(kind))));
        event.help = failure_help(kind);
        events << event;
    } else if (burst_ && failures == 0) {
        // A whole minute without a failed transaction ends the burst; the next one warns again.
        burst_ = false;
    }
    return events;
}

} // namespace kelvra
