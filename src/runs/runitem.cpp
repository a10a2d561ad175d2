#include "runs/runitem.h"

#include "look/theme.h"

#include <QSizePolicy>
#include <QVBoxLayout>

#include <cmath>

namespace kelvra {

namespace {

// Beyond this a moment has no calendar date worth showing (about the year 5000 either way).
constexpr double MOMENT_LIMIT = 1.0e11;

QString when_text(const RunMeta& meta, const QDateTime& now) {
    const double created = meta.created.value_or(0.0);
    if (created != 0.0 && std::isfinite(created) && std::fabs(created) < MOMENT_LIMIT) {
        // Whole milliseconds rounded down, so 18:09:59.9996 still reads 18:09 like the file's stamp.
        const auto ms = static_cast<qint64>(std::floor(created * 1000.0));
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
        if (at.isValid()) {
            const QDate day = at.date();
            const QString day_text = day == now.toLocalTime().date()
                                         ? QStringLiteral("Heute")
                                         : QString::asprintf("%02d.%02d.", day.day(), day.month());
            const QTime time = at.time();
            return day_text + QString::asprintf(" %02d:%02d", time.hour(), time.minute());
        }
    }
    return meta.created_iso.value_or(QString());
}

QString duration_text(const RunMeta& meta) {
    double d = meta.duration_s.value_or(0.0);
    if (!std::isfinite(d)) d = 0.0;
    if (d >= 60.0) {
        // Kept in doubles: a nonsense duration of 1e300 s must not overflow an integer.
        const double minutes = std::floor(d / 60.0);
        const int seconds = int(std::floor(std::fmod(d, 60.0)));
        return QString::asprintf("%.0f:%02d min", minutes, seconds);
    }
    // Ties to even (59.5 s shows as 60 s, 58.5 s as 58 s); QString::asprintf would round
    // halves away from zero.
    const double whole = std::nearbyint(d);
    return QString::asprintf("%.0f s", whole == 0.0 ? 0.0 : whole);
}

QString label_style(const char* format, std::string_view token) {
    return QString::asprintf(format, qUtf8Printable(hex(token)));
}

} // namespace

QString run_meta_text(const RunEntry& entry, const QDateTime& now) {
    const qint64 n = entry.meta.samples.value_or(0);
    return QString::asprintf("%s\n%s, %lld %s", qUtf8Printable(when_text(entry.meta, now)),
                             qUtf8Printable(duration_text(entry.meta)), static_cast<long long>(n),
                             n == 1 ? "Punkt" : "Punkte");
}

RunItem::RunItem(const QString& name, const QString& meta, bool shown, QWidget* parent)
    : QWidget(parent), shown_(shown), name_(new QLabel(name, this)),
      meta_(new QLabel(shown ? QStringLiteral("angezeigt, ") + meta : meta, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 5, 8, 5);
    layout->setSpacing(1);

    name_->setStyleSheet(label_style("font-weight: 600; color: %s;", shown ? "accent" : "text"));
    meta_->setStyleSheet(label_style("color: %s; font-size: 11px;", shown ? "accent" : "muted"));
    for (QLabel* label : {name_, meta_}) {
        // Names and dates stay as typed: no rich text from a run file reaches the screen.
        label->setTextFormat(Qt::PlainText);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        label->setMinimumWidth(0);
        layout->addWidget(label);
    }
    QString tip = meta;
    tip.replace(QLatin1Char('\n'), QLatin1String(", "));
    setToolTip(name + QLatin1Char('\n') + tip);
}

} // namespace kelvra
