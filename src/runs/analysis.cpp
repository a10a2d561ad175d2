#include "runs/analysis.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kelvra {

namespace {

// Fixed decimals with a point, rounded like printf: to nearest on the exact binary value,
// exact ties to even. The locale plays no part.
QString fixed(double v, int decimals) {
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return QString::fromLatin1(buf, res.ptr - buf);
}

// Rounded to one decimal place, ties to even, as the shortest decimal that reads back.
double round_one_decimal(double v) {
    if (!std::isfinite(v)) return v;
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    double out = v;
    std::from_chars(buf, res.ptr, out);
    return out;
}

const char* const NO_DRIVE = "Keine Aufzeichnung mit anliegender Steuerspannung im Puffer.";
const char* const TOO_SHORT = "Der letzte Lauf ist zu kurz für eine Auswertung.";

QString note_never_conducted() {
    return QStringLiteral("In diesem Lauf ist nie Strom geflossen — ohne Stromfluss ist kein Knie messbar. "
                          "Steuerspannung höher fahren, und Polung, Verdrahtung und Stromrichtung prüfen.");
}

QString note_conducting_from_start(double wet) {
    return QStringLiteral("Der Lauf beginnt bereits mit Strom, das Knie liegt also unter %1 V. Für eine "
                          "Messung von unten anfahren — mit kleiner Sprunghöhe und langer Sprungpause.")
        .arg(fixed(wet, 1));
}

QString note_knee(double dry, double wet, double current) {
    return QStringLiteral("Knie zwischen %1 V (letzte Spannung ohne Strom) und %2 V (erste mit %3 A). Der "
                          "Vorschlag liegt %4 V darunter, damit die Anfahrphase kurz vor dem Knie an die "
                          "Regelung übergibt.")
        .arg(fixed(dry, 1), fixed(wet, 1), fixed(current, 1), fixed(KNEE_MARGIN, 1));
}

QString note_inert(double proposal) {
    return QStringLiteral(
               "Achtung: %1 V liegt bei oder unter der kleinsten Spannung, die das Netzteil liefern "
               "kann (%2 V). Die Anfahrphase wird dann sofort verlassen — die Firmware meldet das "
               "als „Durchbruch unwirksam“.")
        .arg(fixed(proposal, 1), fixed(SNT_VOUT_MIN, 1));
}

QString note_coarse() {
    return QStringLiteral(
        "Zwischen den beiden Messpunkten liegt mehr als 1 V — der Lauf ist zu grob durch das "
        "Knie gefahren. Mit kleinerer Sprunghöhe wiederholen, dann wird der Wert genauer.");
}

} // namespace

NotEnoughData::NotEnoughData(const QString& text) : std::runtime_error(text.toStdString()) {}

std::optional<double> Analysis::knee_voltage() const {
    if (dry_voltage && wet_voltage) return (*dry_voltage + *wet_voltage) / 2.0;
    return wet_voltage ? wet_voltage : dry_voltage;
}

std::vector<qsizetype> _driven(const Recording& rec) {
    const Ring& ctrl = rec[CH_CTRL_VOLTAGE];
    std::vector<qsizetype> out;
    for (qsizetype i = 0; i < ctrl.size(); ++i)
        if (ctrl[i] > 0.0) out.push_back(i);
    return out;
}

std::vector<qsizetype> _last_stretch(std::span<const qsizetype> indices, qsizetype gap) {
    std::vector<qsizetype> taken;
    if (indices.empty()) return taken;
    taken.push_back(indices.back());
    for (std::size_t k = indices.size() - 1; k-- > 0;) {
        if (taken.back() - indices[k] > gap) break;
        taken.push_back(indices[k]);
    }
    std::reverse(taken.begin(), taken.end());
    return taken;
}

Analysis analyse(const Recording& rec, double threshold) {
    // The same stretch as _last_stretch(_driven(rec)), found by walking back from the newest
    // sample without building index lists: a full buffer costs no allocation.
    const Ring& ctrl = rec[CH_CTRL_VOLTAGE];
    qsizetype last = ctrl.size() - 1;
    while (last >= 0 && !(ctrl[last] > 0.0))
        --last;
    if (last < 0) throw NotEnoughData(QString::fromUtf8(NO_DRIVE));
    // Only the newest run: the knee moves with the cell's temperature.
    qsizetype first = last;
    qsizetype count = 1;
    // Walking back, the first index farther than the gap from the earliest one taken ends
    // the stretch.
    for (qsizetype i = last - 1; i >= 0 && first - i <= STRETCH_GAP; --i) {
        if (ctrl[i] > 0.0) {
            first = i;
            ++count;
        }
    }
    if (count < 5) throw NotEnoughData(QString::fromUtf8(TOO_SHORT));

    const Ring& t = rec[CH_T];
    const Ring& voltage = rec[CH_CELL_VOLTAGE];
    const Ring& current = rec[CH_CELL_CURRENT];
    Analysis a;
    a.samples = count;
    a.duration = t[last] - t[first];

    // Both bounds are extremes over the whole stretch, not neighbours in time.
    std::optional<double> dry;
    std::optional<double> wet;
    std::optional<double> wet_current;
    for (qsizetype i = first; i <= last; ++i) {
        if (!(ctrl[i] > 0.0)) continue;
        const double u = voltage[i];
        const double c = current[i];
        if (c < threshold) {
            if (!dry || u > *dry) dry = u;
        } else if (!wet || u < *wet) { // the earliest of equal lowest voltages
            wet = u;
            wet_current = c;
        }
    }

    if (!wet) {
        a.notes << note_never_conducted();
        return a;
    }
    a.wet_voltage = wet;
    a.wet_current = wet_current;
    a.dry_voltage = dry;
    if (!dry) {
        a.notes << note_conducting_from_start(*wet);
        return a;
    }

    double proposal = round_one_decimal(*dry - KNEE_MARGIN);
    if (!(proposal > 0.0)) proposal = 0.0;
    a.recommendation.insert(QStringLiteral("breakthrough"), proposal);
    a.notes << note_knee(*dry, *wet, *wet_current);
    if (proposal <= SNT_VOUT_MIN) a.notes << note_inert(proposal);
    if (*wet - *dry > 1.0) a.notes << note_coarse();
    return a;
}

StepResult step_response(std::span<const double> times, std::span<const double> currents, double step_time,
                         double target, double tolerance, std::optional<int> direction) {
    StepResult r;
    const std::size_t n = std::min(times.size(), currents.size());
    r.samples = qsizetype(n);
    if (n == 0) return r;

    const int dir = direction ? *direction : (currents[0] <= target ? 1 : -1);
    // Start of the current stay in the band (a flag and a value: GCC misreads an optional here).
    bool inside = false;
    double entry = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double error = currents[i] - target;
        r.peak_error = std::max(r.peak_error, std::fabs(error));
        // Only a deviation past the band counts, but then all of it.
        const double past = error * dir;
        if (past > tolerance) r.overshoot = std::max(r.overshoot, past);
        if (std::fabs(error) <= tolerance) {
            if (!inside) entry = times[i];
            inside = true;
        } else {
            inside = false;
        }
    }
    r.final = currents[n - 1];
    if (inside) r.settle = entry - step_time;
    return r;
}

QString StepResult::text(double target) const {
    const QString head = QStringLiteral("Sprung auf %1 A: ").arg(fixed(target, 1));
    if (samples == 0) return head + QStringLiteral("keine Messwerte.");
    if (!settle)
        return head +
               QStringLiteral("nach %1 Punkten nicht eingeschwungen (zuletzt %2 A, größte Abweichung %3 A).")
                   .arg(QString::number(samples), fixed(final.value_or(0.0), 1), fixed(peak_error, 1));
    QString s = head + QStringLiteral("eingeschwungen nach %1 s").arg(fixed(*settle, 2));
    s += overshoot > 0.0 ? QStringLiteral(", Überschwingen %1 A").arg(fixed(overshoot, 1))
                         : QStringLiteral(", kein Überschwingen");
    return s + QLatin1Char('.');
}

} // namespace kelvra
