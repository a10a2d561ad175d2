#include "runs/runitem.h"

#include "look/theme.h"
#include "runs/runmodel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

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

} // namespace

QString run_meta_text(const RunEntry& entry, const QDateTime& now) {
    const qint64 n = entry.meta.samples.value_or(0);
    return QString::asprintf("%s\n%s, %lld %s", qUtf8Printable(when_text(entry.meta, now)),
                             qUtf8Printable(duration_text(entry.meta)), static_cast<long long>(n),
                             n == 1 ? "Punkt" : "Punkte");
}

namespace {

// The entry's margins (left, top, right, bottom) and the gap between name and meta text.
constexpr int MARGIN_X = 8;
constexpr int MARGIN_Y = 5;
constexpr int GAP = 1;
// The entries were always 2 pixels shorter than margins, gap and texts add up to (their
// height was taken before the style sheet's fonts applied, and the layout squeezed the meta
// line 1 pixel up into the gap); kept so the list looks as it always did.
constexpr int SQUEEZE = 2;
constexpr int META_PIXELS = 11;
constexpr int TEXT_FLAGS = Qt::AlignLeft | Qt::AlignVCenter;

int text_height(const QFont& font, const QString& sample) {
    return QFontMetrics(font).boundingRect(QRect(0, 0, 4000, 4000), TEXT_FLAGS, sample).height();
}

} // namespace

QFont RunItemDelegate::name_font(const QFont& base) {
    QFont f = base;
    f.setWeight(QFont::DemiBold);
    return f;
}

QFont RunItemDelegate::meta_font(const QFont& base) {
    QFont f = base;
    f.setPixelSize(META_PIXELS);
    return f;
}

QSize RunItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const QFont base = option.widget ? option.widget->font() : option.font;
    const int h = MARGIN_Y + text_height(name_font(base), QStringLiteral("Ag")) + GAP +
                  text_height(meta_font(base), QStringLiteral("Ag\nAg")) + MARGIN_Y - SQUEEZE;
    return {2 * MARGIN_X, h};
}

void RunItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    // The item panel as the style draws it for an entry without text: selection and hover
    // backgrounds from the theme.
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    panel.text.clear();
    panel.features &= ~QStyleOptionViewItem::HasDisplay;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &panel, painter, widget);

    const QFont base = widget ? widget->font() : option.font;
    const QFont name_f = name_font(base);
    const QFont meta_f = meta_font(base);
    const bool shown = index.data(RunListModel::ShownRole).toBool();
    const QRect inner = option.rect.adjusted(MARGIN_X, MARGIN_Y, -MARGIN_X, -MARGIN_Y);
    const int name_h = text_height(name_f, QStringLiteral("Ag"));
    const QRect name_rect(inner.left(), inner.top(), inner.width(), name_h);
    const QRect meta_rect(inner.left(), name_rect.bottom() + 1 + GAP - SQUEEZE / 2, inner.width(),
                          text_height(meta_f, QStringLiteral("Ag\nAg")));

    painter->save();
    painter->setClipRect(inner.adjusted(0, 0, 0, MARGIN_Y), Qt::IntersectClip);
    painter->setFont(name_f);
    painter->setPen(QColor(hex(shown ? "accent" : "text")));
    painter->drawText(name_rect, TEXT_FLAGS | Qt::TextSingleLine, index.data(Qt::DisplayRole).toString());
    painter->setFont(meta_f);
    painter->setPen(QColor(hex(shown ? "accent" : "muted")));
    painter->drawText(meta_rect, TEXT_FLAGS, index.data(RunListModel::MetaRole).toString());
    painter->restore();
}

} // namespace kelvra
