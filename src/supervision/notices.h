#pragma once
// The notice strip: one line across the main window showing the newest event with its clock
// time, a coloured bar and tint by level, and at most one button that answers the event.
// Nothing here blocks: a fault is a line in the strip, never a dialog waiting for a click.
// Clicking the strip opens the event log with every event of this program run.

#include "supervision/eventlog.h"
#include "supervision/events.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

class QLabel;
class QPushButton;

namespace kelvra {

// Button text of each action key; a key not in the table is shown as its own text.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> ACTION_LABELS{{
    {"ack_overcurrent", "Quittieren"},
    {"reconnect", "Erneut verbinden"},
    {"connect", "Verbinden"},
    {"token", "Schlüssel eingeben"},
    // a run whose save failed is still in memory
    {"retry_save", "Erneut speichern"},
}};
QString action_label(const QString& key);

class NoticeStrip : public QFrame {
    Q_OBJECT
public:
    static constexpr int HEIGHT = 30;

    explicit NoticeStrip(QWidget* parent = nullptr);

    // Shows one event and records it. Its action key (or none) becomes the strip's action,
    // so the button always answers the event on display.
    void post(const Event& event);
    // Offers the button for an action key, or withdraws it with none (or an empty key).
    void set_action(const std::optional<QString>& key);
    // Opens the log window with every event so far, or brings the open one to the front.
    void show_log();

    // Every event posted since the program started, oldest first; never trimmed.
    const QList<Event>& events() const { return events_; }
    // The current action key, or none.
    const std::optional<QString>& action() const { return action_; }
    // The open log window, or null.
    EventLog* log() const { return log_; }
    // The level the strip is painted for.
    Level shown_level() const { return level_; }

    QFrame* bar() const { return bar_; }
    QLabel* clock_label() const { return clock_; }
    QLabel* text_label() const { return text_; }
    QPushButton* action_button() const { return action_btn_; }
    QPushButton* count_button() const { return count_btn_; }

signals:
    // The operator pressed the action button; carries the current action key.
    void action_triggered(const QString& key);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void _paint(Level level);
    void _on_action();
    void _on_log_finished();

    QList<Event> events_;
    std::optional<QString> action_;
    QPointer<EventLog> log_;
    Level level_ = Level::INFO;

    QFrame* bar_ = nullptr;
    QLabel* clock_ = nullptr;
    QLabel* text_ = nullptr;
    QPushButton* action_btn_ = nullptr;
    QPushButton* count_btn_ = nullptr;
};

} // namespace kelvra
