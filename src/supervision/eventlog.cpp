/*
 * Shows events in a list window, one entry each with local clock time and text. The constructor
 * builds the list and then feeds the initial events through append(), the same path later events
 * take, so both get the same format and colour.
 */
#include "supervision/eventlog.h"

#include "look/theme.h"

#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include <cmath>

namespace kelvra {

std::string_view level_color(Level level) {
    for (const auto& [l, token] : LEVEL_COLOR)
        if (l == level) return token;
    // Reached only by a level that LEVEL_COLOR lacks.
    return "muted";
}

QString clock_text(const Event& event) {
    const double ms = std::floor(event.wall * 1000.0);
    // NaN or infinity has no defined conversion to qint64, so it must be caught before the cast
    // below.
    if (!std::isfinite(ms)) return QStringLiteral("--:--:--");
    return QDateTime::fromMSecsSinceEpoch(qint64(ms)).toString(QStringLiteral("HH:mm:ss"));
}

EventLog::EventLog(const QList<Event>& events, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Meldungen"));
    setStyleSheet(QSS());
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    setModal(false);

    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setWordWrap(true);
    list_->setSpacing(2);
    // Re-lay the entries on resize, so that wrapped lines follow the window's width.
    list_->setResizeMode(QListView::Adjust);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(list_, 1);
    auto* hint =
        new QLabel(QStringLiteral("Fehler und Warnungen stehen auch als Marker im Stromplot."), this);
    hint->setProperty("hint", true);
    layout->addWidget(hint);

    // Needs list_ in place, since append() writes to it.
    for (const Event& event : events)
        append(event);
}

void EventLog::append(const Event& event) {
    // The two-argument arg() substitutes in one pass, so a "%1" inside the event text stays as it
    // is.
    auto* item = new QListWidgetItem(QStringLiteral("%1   %2").arg(clock_text(event), event.text));
    // Reports read as ordinary text here; only warnings and faults take their colour.
    item->setForeground(color(event.level == Level::INFO ? "text" : level_color(event.level)));
    if (!event.help.isEmpty()) item->setToolTip(event.help);
    // The list takes ownership of the item here.
    list_->addItem(item);
    list_->scrollToBottom();
}

} // namespace kelvra
