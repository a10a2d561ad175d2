#pragma once
// The knee analysis of the newest run, with the proposed breakthrough setting.

#include "runs/analysis.h"

#include <QDialog>
#include <QMap>

class QPushButton;

namespace kelvra {

class AnalysisDialog : public QDialog {
    Q_OBJECT
public:
    explicit AnalysisDialog(const Analysis& result, QWidget* parent = nullptr);

    QPushButton* apply_button() const { return apply_btn_; }

signals:
    // The operator chose to write the proposal to the board.
    void apply_requested(const QMap<QString, double>& recommendation);

private:
    QPushButton* apply_btn_ = nullptr;
};

} // namespace kelvra
