#pragma once
// Small reusable widgets every panel builds on: wheel-safe inputs, the status lamp `Chip`
// and the self-writing parameter field `ParamField`.

#include "link/registers.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QWheelEvent>

#include <optional>
#include <string_view>

namespace kelvra {

// Re-applies the widget's style so that style-sheet rules selecting on dynamic properties
// (`pending`, `error`, `accent`, ...) see the new values. Set the property first.
void _repolish(QWidget* widget);

// The wheel-safe rule: focus comes by click or Tab, never by the wheel, and the wheel
// changes the value only while the control has keyboard focus. Otherwise the wheel event
// is ignored and travels on to the parent, so scrolling a panel never retunes the
// regulator by passing over a field.
template <class Base> class NoStrayWheel : public Base {
public:
    explicit NoStrayWheel(QWidget* parent) : Base(parent) { this->setFocusPolicy(Qt::StrongFocus); }
    // For QSlider, which takes its orientation at construction.
    NoStrayWheel(Qt::Orientation orientation, QWidget* parent) : Base(orientation, parent) {
        this->setFocusPolicy(Qt::StrongFocus);
    }
    Q_DISABLE_COPY_MOVE(NoStrayWheel)

protected:
    void wheelEvent(QWheelEvent* event) override {
        if (this->hasFocus())
            Base::wheelEvent(event);
        else
            event->ignore();
    }
};

// An integer spin box, wheel-safe, numbers in plain digits whatever the system locale.
class SpinBox : public NoStrayWheel<QSpinBox> {
    Q_OBJECT
public:
    explicit SpinBox(QWidget* parent = nullptr);
};

// A decimal spin box, wheel-safe. Shows a decimal point whatever the system locale, and
// takes a typed comma as a decimal point ("3,5" is 3.5), so an engineer on a German
// machine gets what they meant.
class DoubleSpinBox : public NoStrayWheel<QDoubleSpinBox> {
    Q_OBJECT
public:
    explicit DoubleSpinBox(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
    double valueFromText(const QString& text) const override;
};

// A slider, wheel-safe; the orientation is fixed at construction.
class Slider : public NoStrayWheel<QSlider> {
    Q_OBJECT
public:
    explicit Slider(Qt::Orientation orientation, QWidget* parent = nullptr);
};

// A small pill-shaped status lamp: lit in the colour of its token, or grey when off.
// An indicator only; it has no click behaviour.
class Chip : public QLabel {
    Q_OBJECT
public:
    explicit Chip(const QString& text, std::string_view token = "regulate", QWidget* parent = nullptr);

    // Does nothing when the state is unchanged; otherwise stores it and restyles.
    void set_active(bool active);
    bool active() const { return active_.value_or(false); }
    std::string_view token() const { return token_; }

private:
    std::string_view token_;
    QString active_color_;
    std::optional<bool> active_; // unset only until construction ends
};

// A one-line label for a large word (the state banner's): where the room is narrower than the
// word at its styled size, the word is drawn smaller until it fits, never cut. Its minimum
// width is the word at FIT_MIN_SCALE of its size.
class FitLabel : public QLabel {
    Q_OBJECT
public:
    static constexpr double FIT_MIN_SCALE = 0.5;

    explicit FitLabel(QWidget* parent = nullptr);

    // The font the text is drawn with at the present width.
    QFont fitted_font() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A one-line label that gives way when its row runs out of room: it asks for its whole text
// but settles for MIN_CHARS characters of it, and draws a text longer than its room shortened
// in the middle, so the start and the end of a long name (a serial adapter named by its id)
// both stay readable. Shortened, the whole text is its tooltip; text() keeps it whole.
class ShortLabel : public QLabel {
    Q_OBJECT
public:
    static constexpr int MIN_CHARS = 16;

    explicit ShortLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A parameter field bound to one board register. Confirming a value (Enter, or leaving the
// field) asks for a write; the field is orange while the write awaits its readback, flashes
// red for FLASH_MS when the write was refused and then shows what the board holds again.
// It never talks to the board itself: it emits write_requested and is told the outcome.
//
// A readback that arrives while the operator is in the field is stored, not shown. If the
// operator then leaves without having changed the value the field showed, nothing is
// written and the newer board value is shown: leaving a field never writes back a value
// the board has meanwhile replaced. Enter always writes what the field shows.
class ParamField : public QWidget {
    Q_OBJECT
public:
    static constexpr int FLASH_MS = 1200;
    static constexpr int MAX_WIDTH = 124;

    // decimals: a decimal field with one decimal (DoubleSpinBox); otherwise an integer field
    // (SpinBox). The range is 0 to `maximum`, limited to what one register word can carry.
    ParamField(const Reg& reg, bool decimals, double maximum, double step = 1.0, QWidget* parent = nullptr);

    const Reg& reg() const { return reg_; }
    std::optional<int> fw_raw() const { return fw_raw_; }
    std::optional<int> pending_raw() const { return pending_raw_; }

    // The visible input, for tool tips and the like; exactly one of dspin/ispin is set.
    QAbstractSpinBox* spin() const { return spin_; }
    DoubleSpinBox* dspin() const { return dspin_; }
    SpinBox* ispin() const { return ispin_; }
    // The shown value in physical units.
    double value() const;
    // Shows a value without it counting as an edit (no write is asked for).
    void set_value(double physical);
    // Limits of the field in physical units, kept inside what one register word carries.
    void set_range(double minimum, double maximum);

    // Readback of the register from the board.
    void set_fw(int raw);
    // The requested write was refused or could not be made.
    void mark_failed();

signals:
    void write_requested(const kelvra::Reg& reg, int raw);

private:
    void _commit();
    void _set_look(bool pending, bool error);
    void _show_raw(int raw);

    Reg reg_;
    std::optional<int> fw_raw_;
    std::optional<int> pending_raw_;
    std::optional<int> shown_raw_; // the value the program last put into the field
    QAbstractSpinBox* spin_ = nullptr;
    DoubleSpinBox* dspin_ = nullptr;
    SpinBox* ispin_ = nullptr;
    QTimer flash_;
};

} // namespace kelvra
