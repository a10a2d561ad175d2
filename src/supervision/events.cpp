#include "supervision/events.h"

#include <array>
#include <charconv>
#include <chrono>

namespace kelvra {

namespace {

// One decimal with a point, rounded like printf (to nearest, exact ties to even) whatever
// the locale.
QString one_decimal(double v) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return QString::fromLatin1(buf, res.ptr - buf);
}

struct Edge {
    int bit;
    Level level;
    QString text;
    std::optional<QString> marker;
    std::optional<QString> action;
};

// A bit that came on; several in one sample are reported in this order.
const std::array<Edge, 6>& rising_edges() {
    static const std::array<Edge, 6> table{{
        {STATUS_OVERCURRENT, Level::FAULT,
         QStringLiteral("Überstrom: der Strom lag zu lange über der Grenze. Die Firmware hält Relais und "
                        "Steuerspannung aus, bis der Sollwert unter %1 A liegt.")
             .arg(one_decimal(SETPOINT_ON_DECI / 10.0)),
         QStringLiteral("Überstrom"), QString(ACTION_ACK_OVERCURRENT)},
        {STATUS_MEAS_FAULT, Level::FAULT,
         QStringLiteral("Messfehler: keine vollständige Messung mehr. Relais und Steuerspannung bleiben aus, "
                        "bis Strom und Spannung wieder gelesen werden."),
         QStringLiteral("Messfehler"), std::nullopt},
        {STATUS_MANUAL_TRIP, Level::WARN,
         QStringLiteral("Handbetrieb abgeschaltet: der Strom hat die Grenze überschritten. Grenze oder "
                        "Steuerspannung anpassen, dann neu einschalten."),
         QStringLiteral("Handbetrieb aus"), std::nullopt},
        {STATUS_COMMS_LOST, Level::WARN,
         QStringLiteral(
             "Die Platine hat länger als 1 s keine Abfrage gesehen und den Sollwert auf 0 gesetzt."),
         QStringLiteral("Komm.-Ausfall"), std::nullopt},
        {STATUS_DIR_FAULT, Level::WARN,
         QStringLiteral("Richtungswechsel im Lauf abgelehnt: erst den Sollwert auf 0 setzen."), std::nullopt,
         std::nullopt},
        {STATUS_BREAKTHROUGH_INERT, Level::WARN,
         QStringLiteral("Durchbruch unwirksam: der Wert liegt bei oder unter %1 V, weniger kann das Netzteil "
                        "nicht liefern. Die Anfahrphase endet sofort.")
             .arg(one_decimal(SNT_VOUT_MIN)),
         std::nullopt, std::nullopt},
    }};
    return table;
}

// A bit that went off. The other bits tell nothing new when they clear.
const std::array<Edge, 3>& falling_edges() {
    static const std::array<Edge, 3> table{{
        {STATUS_MEAS_FAULT, Level::INFO, QStringLiteral("Messung wieder da — die Sperre ist aufgehoben."),
         std::nullopt, std::nullopt},
        {STATUS_OVERCURRENT, Level::INFO, QStringLiteral("Überstrom quittiert."), std::nullopt, std::nullopt},
        {STATUS_COMMS_LOST, Level::INFO, QStringLiteral("Abfrage läuft wieder."), std::nullopt, std::nullopt},
    }};
    return table;
}

QString version_text(int fw) {
    return QString::asprintf("%d.%02d", fw >> 8, fw & 0xFF);
}

} // namespace

QString level_text(Level level) {
    switch (level) {
    case Level::INFO:
        return QStringLiteral("info");
    case Level::WARN:
        return QStringLiteral("warn");
    case Level::FAULT:
        return QStringLiteral("fault");
    }
    return {};
}

std::optional<Level> level_from_text(QStringView text) {
    for (Level l : {Level::INFO, Level::WARN, Level::FAULT})
        if (text == level_text(l)) return l;
    return std::nullopt;
}

Event::Event(Level level, QString text, std::optional<double> t, std::optional<QString> marker,
             std::optional<QString> action)
    : wall(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()), t(t),
      level(level), text(std::move(text)), marker(std::move(marker)), action(std::move(action)) {}

QString Event::debug_text() const {
    return QStringLiteral("Event(%1, '%2')").arg(level_text(level), text);
}

QDebug operator<<(QDebug debug, const Event& event) {
    QDebugStateSaver saver(debug);
    debug.noquote() << event.debug_text();
    return debug;
}

void BoardMonitor::reset() {
    *this = BoardMonitor();
}

QList<Event> BoardMonitor::observe(double t, const RawWords& values) {
    QList<Event> events;

    // A new firmware word: on the first sample of a connection, or after a re-flash.
    if (const std::optional<int> fw = values.get(regs::fw); fw && fw != fw_) {
        fw_ = fw;
        if (*fw < FW_SUPERVISION)
            events.append(Event(Level::WARN,
                                QStringLiteral("Firmware %1: ohne Mess- und Überstromüberwachung und ohne "
                                               "Watchdog. Die Fehlerlampen dafür bleiben hier dunkel, auch "
                                               "wenn etwas passiert.")
                                    .arg(version_text(*fw)),
                                t));
        else
            events.append(Event(
                Level::INFO,
                QStringLiteral("Firmware %1 — Überwachung und Watchdog aktiv.").arg(version_text(*fw)), t));
    }

    // The uptime counter runs backwards only when the board restarted, or when the 16-bit
    // counter wrapped after about 18.2 hours: a high value followed by a small one.
    if (const std::optional<int> up = values.get(regs::uptime)) {
        const std::optional<int> prev = uptime_;
        uptime_ = up;
        const bool wrapped = prev && *prev > UPTIME_WRAP - 60 && *up < 60;
        if (prev && *up < *prev && !wrapped) {
            ++resets_;
            events.append(
                Event(Level::FAULT,
                      QStringLiteral("Die Platine ist neu gestartet (Laufzeit %1 s → %2 s). Sollwert "
                                     "und Handbetrieb sind weg; nicht gespeicherte Parameter stehen "
                                     "wieder auf den EEPROM-Werten. Ein Neustart ohne Netzausfall "
                                     "ist der Watchdog.")
                          .arg(*prev)
                          .arg(*up),
                      t, QStringLiteral("Reset")));
        }
    }

    // After a reset the previous word counts as 0, so a fault already latched when the
    // connection starts is reported as it rises.
    if (const std::optional<int> st = values.get(regs::status)) {
        const int prev = status_.value_or(0);
        status_ = st;
        const int risen = *st & ~prev;
        const int fallen = prev & ~*st;
        for (const Edge& e : rising_edges())
            if (risen & e.bit) events.append(Event(e.level, e.text, t, e.marker, e.action));
        for (const Edge& e : falling_edges())
            if (fallen & e.bit) events.append(Event(e.level, e.text, t));
    }

    // A count that went down (restart, or the counter wrapped) adds nothing and is the new base.
    if (const std::optional<int> err = values.get(regs::frames_err)) {
        if (frames_err_ && *err >= *frames_err_) errors_since_connect_ += *err - *frames_err_;
        frames_err_ = err;
    }

    return events;
}

QString BoardMonitor::fw_text(std::optional<int> fw) {
    return fw ? version_text(*fw) : QStringLiteral("—");
}

} // namespace kelvra
