#pragma once
// One entry of the run history list: the run's name over a muted line with when it was
// stored, how long it ran and how many points it holds.

#include "runs/runs.h"

#include <QDateTime>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace kelvra {

// The two-line meta text of a listing entry: when (Heute or dd.mm., then hh:mm), a line
// break, then duration and points ("2:05 min, 257 Punkte"). `now` decides what "Heute" is.
QString run_meta_text(const RunEntry& entry, const QDateTime& now = QDateTime::currentDateTime());

// A list entry. Its labels never ask for their text's width, so a long name is cut at the
// column's edge instead of widening the column.
class RunItem : public QWidget {
    Q_OBJECT
public:
    // `shown`: the plots show this run; the entry is drawn in the accent colour and its meta
    // line starts with "angezeigt, ".
    RunItem(const QString& name, const QString& meta, bool shown, QWidget* parent = nullptr);

    bool shown() const { return shown_; }
    QLabel* name_label() const { return name_; }
    QLabel* meta_label() const { return meta_; }

private:
    bool shown_;
    QLabel* name_;
    QLabel* meta_;
};

} // namespace kelvra
