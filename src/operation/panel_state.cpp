// The control panel's rules: percent and ampere, the full scale, the running flag and the
// operations through which the main window feeds readbacks in.

#include "operation/panel.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace kelvra {

namespace {

// Nearest value with one decimal, halves to even like the register conversion.
double round_tenths(double value) {
    return std::nearbyint(value * 10.0) / 10.0;
}

} // namespace

void ControlPanel::set_expert(bool expert) {
    expert_ = expert;
    for (QGroupBox* card : expert_cards)
        card->setVisible(expert);
    step_box->setVisible(expert);
    scale_box->setVisible(expert);
    sp_spin->setVisible(expert);
    sp_label->setVisible(!expert);
    simple_hint->setVisible(!expert);
    _fit_width();
}

void ControlPanel::set_full_scale(double amps) {
    _apply_full_scale(amps);
}

void ControlPanel::_on_scale(double amps) {
    _apply_full_scale(amps);
    emit full_scale_changed(full_scale_);
}

void ControlPanel::_apply_full_scale(double amps) {
    if (!std::isfinite(amps)) return;
    // The box shows one decimal; the stored value is what the operator sees.
    full_scale_ = round_tenths(std::clamp(amps, FULL_SCALE_MIN, FULL_SCALE_MAX));
    {
        const QSignalBlocker block(scale_spin);
        scale_spin->setValue(full_scale_);
    }
    // A larger ampere value is clamped to the new full scale (the amps rule runs from the
    // box's own change signal); the ampere value is kept otherwise and the percent moves.
    sp_spin->setRange(0.0, full_scale_);
    _on_amps(sp_spin->value());
}

void ControlPanel::_on_percent(int percent) {
    const double amps = round_tenths(percent / 100.0 * full_scale_);
    {
        const QSignalBlocker block_amps(sp_spin);
        const QSignalBlocker block_slider(sp_slider);
        sp_spin->setValue(amps);
        sp_slider->setValue(percent);
    }
    _show_amps(sp_spin->value());
}

void ControlPanel::_on_amps(double amps) {
    const int percent = int(std::nearbyint(amps / full_scale_ * 100.0));
    {
        const QSignalBlocker block_percent(pct_spin);
        const QSignalBlocker block_slider(sp_slider);
        pct_spin->setValue(percent);
        sp_slider->setValue(percent);
    }
    _show_amps(amps);
}

void ControlPanel::_show_amps(double amps) {
    sp_label->setText(QString::asprintf("= %.1f A", amps));
}

void ControlPanel::_adjust() {
    // While the cell is off a new value waits for "Start", which asks before energizing.
    if (running_) emit setpoint_adjusted(_raw_setpoint(sp_spin->value()));
}

int ControlPanel::_raw_setpoint(double amps) const {
    // The boxes keep amps within 0 ... 12 A, so the word always fits.
    return int(std::clamp<std::int64_t>(regs::setpoint.to_raw(amps), 0, 0xFFFF));
}

void ControlPanel::_show_advanced(bool show) {
    // The two tuning groups are never shown together: hide first, then show.
    (show ? everyday_box : advanced_box)->setVisible(false);
    (show ? advanced_box : everyday_box)->setVisible(true);
}

int ControlPanel::direction_shown() const {
    return dir_b->isChecked() ? 1 : 0;
}

void ControlPanel::set_fw(const QString& name, int raw) {
    if (ParamField* field = fields.value(name)) field->set_fw(raw);
}

void ControlPanel::mark_failed(const QString& name) {
    if (ParamField* field = fields.value(name)) field->mark_failed();
}

void ControlPanel::set_direction(int value) {
    if (dir_a->hasFocus() || dir_b->hasFocus()) return;
    (value != 0 ? dir_b : dir_a)->setChecked(true);
}

QString ControlPanel::set_store_status(int status) {
    const bool busy = status == STORE_BUSY;
    save_btn->setEnabled(!busy);
    save_btn->setText(busy ? QString::fromUtf8("Speichert…") : QStringLiteral("Auf der Platine speichern"));
    const QString text = store_status_text(status);
    return text.isEmpty() ? QStringLiteral("?") : text;
}

} // namespace kelvra
