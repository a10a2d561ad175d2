#pragma once
// The control panel: the right-hand column where the operator commands the board.
//
// The panel writes nothing itself. Every control emits what the operator asked for; the
// main window decides whether to ask back, writes through the poll client, and feeds the
// board's readbacks in again so that each field shows what the board actually holds.

#include "link/registers.h"
#include "look/widgets.h"
#include "operation/params.h"

#include <QList>
#include <QMap>
#include <QScrollArea>
#include <QString>

#include <span>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace kelvra {

class ControlPanel : public QScrollArea {
    Q_OBJECT
public:
    static constexpr double DEFAULT_FULL_SCALE = DEFAULT_FULL_SCALE_A;
    static constexpr double FULL_SCALE_MIN = FULL_SCALE_MIN_A;
    static constexpr double FULL_SCALE_MAX = FULL_SCALE_MAX_A;
    static constexpr int MIN_WIDTH = 330;
    static constexpr int MAX_WIDTH = 560;

    explicit ControlPanel(QWidget* parent = nullptr);

    // What 100 % of the slider means, in ampere (0.5 to 12.0).
    double full_scale() const { return full_scale_; }
    // The board holds a setpoint at or above the on threshold: moving the setpoint is then
    // already a command.
    bool running() const { return running_; }
    bool expert() const { return expert_; }

    // Shows or hides the expert parts: the process and tuning cards, the step row, the
    // full-scale row and the amps box; in simple mode the amps text and the hint instead.
    void set_expert(bool expert);
    // Sets what 100 % means, clamped to 0.5 ... 12.0 A, without emitting
    // full_scale_changed. The ampere value is kept (clamped to the new full scale) and the
    // percent follows. A value that is not a number changes nothing.
    void set_full_scale(double amps);
    void set_running(bool running) { running_ = running; }
    // 1 if direction B is selected, else 0.
    int direction_shown() const;
    // A readback for the field of that register; names without a field are ignored.
    void set_fw(const QString& name, int raw);
    // A refused write for the field of that register; names without a field are ignored.
    void mark_failed(const QString& name);
    // Selects B for a non-zero value, else A, unless a direction button has keyboard focus
    // (the operator is about to choose; the board's next readback settles it).
    void set_direction(int value);
    // Disables the store button while the board stores (STORE_BUSY) and returns the
    // status text ("?" for a status the board should not report).
    QString set_store_status(int status);

    // Every parameter field by register name.
    QMap<QString, ParamField*> fields;
    // The process card and the tuning card, shown only in expert mode.
    QList<QGroupBox*> expert_cards;

    // The panel's widgets, owned by it; reachable for the window and for tests.
    Slider* sp_slider = nullptr;         // setpoint in percent of the full scale
    SpinBox* pct_spin = nullptr;         // the same percent, typed
    DoubleSpinBox* sp_spin = nullptr;    // setpoint in ampere: the value that is sent
    QLabel* sp_label = nullptr;          // the ampere value as text, for simple mode
    DoubleSpinBox* scale_spin = nullptr; // the full scale
    QWidget* scale_box = nullptr;        // its row
    QPushButton* apply_btn = nullptr;    // "Start"
    QPushButton* stop_btn = nullptr;     // "Stopp"
    QLabel* simple_hint = nullptr;       // the simple-mode explanation
    DoubleSpinBox* jump_spin = nullptr;  // step-response target
    QPushButton* jump_btn = nullptr;     // "Sprungantwort"
    QWidget* step_box = nullptr;         // the step row
    QPushButton* dir_a = nullptr;        // direction A (value 0)
    QPushButton* dir_b = nullptr;        // direction B (value 1)
    QCheckBox* advanced = nullptr;       // everyday or advanced tuning grid
    QWidget* everyday_box = nullptr;     // EVERYDAY_TUNING
    QWidget* advanced_box = nullptr;     // ADVANCED_TUNING
    QPushButton* save_btn = nullptr;     // "Auf der Platine speichern"
    QPushButton* defaults_btn = nullptr; // "Standardwerte"

signals:
    // A parameter field commits a new value (forwarded unchanged from the field).
    void write_requested(const kelvra::Reg& reg, int raw);
    // "Start" (amps value, empty marker), "Stopp" (0, "Stopp"), "Sprungantwort" (target,
    // "Sprung %.1f A"). Raw values are tenths of an ampere.
    void setpoint_requested(int raw, const QString& marker);
    // While running only: the slider handle was released, or editing of the percent or the
    // amps box finished. Carries the amps box's value, raw.
    void setpoint_adjusted(int raw);
    // 0 for A, 1 for B.
    void direction_requested(int value);
    void save_requested();
    void defaults_requested();
    // The operator changed the full-scale box; carries the value after clamping.
    void full_scale_changed(double amps);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QGroupBox* _build_current_card();
    QGroupBox* _build_process_card();
    QGroupBox* _build_tuning_card();
    QWidget* _param_grid(std::span<const ParamSpec> specs);

    void _on_percent(int percent);
    void _on_amps(double amps);
    void _on_scale(double amps);
    void _apply_full_scale(double amps);
    void _show_amps(double amps);
    void _adjust();
    void _show_advanced(bool advanced);
    void _fit_width();
    int _raw_setpoint(double amps) const;

    double full_scale_ = DEFAULT_FULL_SCALE;
    bool running_ = false;
    bool expert_ = false;
    QButtonGroup* dir_group_ = nullptr;
};

} // namespace kelvra
