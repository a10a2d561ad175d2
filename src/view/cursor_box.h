#pragma once
// The cursors' readout: a card beside the plots with the values at A and B and what lies
// between them (durations, differences, means, extremes, charge, energy, resistance), and
// the two range buttons. The expert face shows every row; the simple one the time, current,
// cell voltage and charge. A double click on a cursor's time lets the operator type it.

#include "view/cursor_stats.h"

#include <QGroupBox>
#include <QLineEdit>

#include <map>
#include <optional>

class QGridLayout;
class QLabel;
class QPushButton;

namespace kelvra {

// A cursor time: read-only text until a double click opens it for typing; Enter hands the
// typed time on, Escape or leaving the field gives it back.
class TimeField : public QLineEdit {
    Q_OBJECT
public:
    explicit TimeField(QWidget* parent = nullptr);
    // Shows a time unless the operator is typing one.
    void show_time(const QString& text);
    bool editing() const { return !isReadOnly(); }

signals:
    void entered(double t);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void _finish();
    QString shown_;
};

class CursorBox : public QGroupBox {
    Q_OBJECT
public:
    // Rows by key: "t", "i", "u", "uctrl", "p" carry A and B; the others one value.
    static constexpr std::array<const char*, 5> POINT_ROWS{"t", "i", "u", "uctrl", "p"};
    static constexpr std::array<const char*, 9> RANGE_ROWS{"dt",     "di",     "du",     "mean_i", "mean_u",
                                                           "minmax", "charge", "energy", "ohm"};

    explicit CursorBox(QWidget* parent = nullptr);

    void set_expert(bool expert);
    // Writes a reading; none shows "—" everywhere.
    void show_reading(const std::optional<CursorReading>& r);

    // For the window and for checks.
    TimeField* time_field(int which) const { return which == 0 ? time_a_ : time_b_; }
    QString text(const QString& key, int column = 0) const; // column 0: A or the value, 1: B
    QLabel* gap_label() const { return gap_; }
    QPushButton* export_btn = nullptr;
    QPushButton* copy_btn = nullptr;
    // Whether a row is part of the current face.
    bool row_shown(const QString& key) const;

signals:
    void time_entered(int which, double t);
    void export_requested();
    void copy_requested();

private:
    struct Row {
        QLabel* name = nullptr;
        QWidget* a = nullptr;
        QWidget* b = nullptr;
        bool simple = false;
    };
    void _add_row(int line, const QString& key, const QString& name, bool simple, bool two);

    QGridLayout* grid_ = nullptr;
    std::map<QString, Row> rows_;
    TimeField* time_a_ = nullptr;
    TimeField* time_b_ = nullptr;
    QLabel* gap_ = nullptr;
    bool expert_ = true;
};

// The texts of a reading, by row key and column, as the box shows them.
QString cursor_text(const std::optional<CursorReading>& r, const QString& key, int column);

} // namespace kelvra
