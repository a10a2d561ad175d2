#include "look/widgets.h"

#include "look/theme.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace kelvra {

namespace {

// Plain digits with a decimal point and no grouping, whatever the system locale.
QLocale number_locale() {
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return c;
}

constexpr int WORD_MAX = 0xFFFF;

} // namespace

void _repolish(QWidget* widget) {
    if (!widget) return;
    QStyle* style = widget->style();
    style->unpolish(widget);
    style->polish(widget);
    widget->update();
}

SpinBox::SpinBox(QWidget* parent) : NoStrayWheel<QSpinBox>(parent) {
    setLocale(number_locale());
}

DoubleSpinBox::DoubleSpinBox(QWidget* parent) : NoStrayWheel<QDoubleSpinBox>(parent) {
    setLocale(number_locale());
}

QValidator::State DoubleSpinBox::validate(QString& input, int& pos) const {
    // The line edit takes the changed text, so a typed comma turns into a point at once.
    input.replace(QLatin1Char(','), QLatin1Char('.'));
    return QDoubleSpinBox::validate(input, pos);
}

double DoubleSpinBox::valueFromText(const QString& text) const {
    QString t = text;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    return QDoubleSpinBox::valueFromText(t);
}

Slider::Slider(Qt::Orientation orientation, QWidget* parent) : NoStrayWheel<QSlider>(orientation, parent) {}

Chip::Chip(const QString& text, std::string_view token, QWidget* parent)
    : QLabel(text, parent), token_(token), active_color_(hex(token)) {
    setAlignment(Qt::AlignCenter);
    set_active(false);
}

void Chip::set_active(bool active) {
    if (active_ == active) return;
    active_ = active;
    const QString fg = active ? active_color_ : hex("muted");
    const QString bg = active ? css_tint(token_, 36) : hex("well");
    const QString border = active ? active_color_ : hex("card_border");
    setStyleSheet(QStringLiteral("QLabel {color: %1; background-color: %2; border: 1px solid %3; "
                                 "border-radius: 2px; padding: 3px 6px; font-family: %4; font-size: 11px; "
                                 "font-weight: 600;}")
                      .arg(fg, bg, border, QString::fromUtf8(CONDENSED)));
}

FitLabel::FitLabel(QWidget* parent) : QLabel(parent) {
    setWordWrap(false);
}

QFont FitLabel::fitted_font() const {
    QFont font = this->font();
    const int room = contentsRect().width() - 2 * margin() - std::max(0, indent());
    const qreal full = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
    const bool pixels = font.pixelSize() > 0;
    for (qreal size = full; size >= full * FIT_MIN_SCALE; size -= pixels ? 1.0 : 0.5) {
        if (pixels)
            font.setPixelSize(int(size));
        else
            font.setPointSizeF(size);
        if (QFontMetrics(font).horizontalAdvance(text()) <= room) return font;
    }
    return font;
}

QSize FitLabel::minimumSizeHint() const {
    QFont small = font();
    if (small.pixelSize() > 0)
        small.setPixelSize(std::max(1, int(std::ceil(small.pixelSize() * FIT_MIN_SCALE))));
    else
        small.setPointSizeF(small.pointSizeF() * FIT_MIN_SCALE);
    const QMargins m = contentsMargins();
    const int width = QFontMetrics(small).horizontalAdvance(text()) + m.left() + m.right() + 2 * margin();
    return {width, QLabel::minimumSizeHint().height()};
}

void FitLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(fitted_font());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect().adjusted(margin(), margin(), -margin(), -margin()),
                     int(alignment()) | Qt::TextSingleLine, text());
}

ShortLabel::ShortLabel(QWidget* parent) : QLabel(parent) {
    setWordWrap(false);
    setTextFormat(Qt::PlainText);
}

namespace {

// The indent QLabel gives its text: none set and a frame around it (a style sheet's border or
// padding counts as one) makes half an "x" of room on the aligned side.
int label_indent(const QLabel& label) {
    int indent = label.indent();
    if (indent < 0 && label.frameWidth())
        indent = label.fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - label.margin();
    return std::max(0, indent);
}

} // namespace

QSize ShortLabel::minimumSizeHint() const {
    const QSize whole = QLabel::minimumSizeHint();
    // The padding, border and indent, then MIN_CHARS characters, capped by the whole text's
    // width. (QLabel measures a text with a line break by its widest line, so taking the
    // text's advance off the whole width could leave less than the padding, or below zero.)
    const QMargins m = contentsMargins();
    const int least = m.left() + m.right() + 2 * margin() + label_indent(*this) +
                      fontMetrics().horizontalAdvance(QString(MIN_CHARS, QLatin1Char('x')));
    return {std::min(whole.width(), least), whole.height()};
}

void ShortLabel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event); // the style sheet's background and border
    QPainter painter(this);
    // The room and alignment as QLabel lays out a plain text, so the label looks the same
    // whether its text is shortened or not.
    QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const bool rtl = text().isRightToLeft();
    const int align = int(QStyle::visualAlignment(rtl ? Qt::RightToLeft : Qt::LeftToRight, alignment()));
    if (const int indent = label_indent(*this); indent > 0) {
        if (align & Qt::AlignLeft) room.setLeft(room.left() + indent);
        if (align & Qt::AlignRight) room.setRight(room.right() - indent);
        if (align & Qt::AlignTop) room.setTop(room.top() + indent);
        if (align & Qt::AlignBottom) room.setBottom(room.bottom() - indent);
    }
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, room.width());
    const QString tip = shown == text() ? QString() : text();
    if (toolTip() != tip) setToolTip(tip);
    style()->drawItemText(&painter, room, align | (rtl ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight),
                          palette(), isEnabled(), shown, foregroundRole());
}

ParamField::ParamField(const Reg& reg, bool decimals, double maximum, double step, QWidget* parent)
    : QWidget(parent), reg_(reg) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (decimals) {
        dspin_ = new DoubleSpinBox(this);
        dspin_->setDecimals(1);
        dspin_->setSingleStep(step);
        spin_ = dspin_;
    } else {
        ispin_ = new SpinBox(this);
        ispin_->setSingleStep(std::max(1, qRound(step)));
        spin_ = ispin_;
    }
    set_range(0.0, maximum);
    spin_->setKeyboardTracking(false);
    if (!reg_.unit.empty()) {
        const QString suffix = QLatin1Char(' ') + reg_.qunit();
        if (dspin_) dspin_->setSuffix(suffix);
        if (ispin_) ispin_->setSuffix(suffix);
    }
    spin_->setToolTip(QString::fromUtf8("%1 — Enter schreibt").arg(reg_.qdesc()));
    spin_->setMaximumWidth(MAX_WIDTH);
    spin_->setProperty("pending", false);
    spin_->setProperty("error", false);
    layout->addWidget(spin_);

    flash_.setSingleShot(true);
    flash_.setInterval(FLASH_MS);
    connect(&flash_, &QTimer::timeout, this, [this] { _set_look(false, false); });
    connect(spin_, &QAbstractSpinBox::editingFinished, this, &ParamField::_commit);
}

double ParamField::value() const {
    return dspin_ ? dspin_->value() : double(ispin_->value());
}

void ParamField::set_value(double physical) {
    {
        const QSignalBlocker block(spin_);
        if (dspin_)
            dspin_->setValue(physical);
        else
            ispin_->setValue(qRound(physical));
    }
    shown_raw_ = int(reg_.to_raw(value())); // the range keeps it inside a word
}

void ParamField::set_range(double minimum, double maximum) {
    // A register holds one unsigned word; a value beyond it could never be written.
    const double top = reg_.to_physical(WORD_MAX);
    minimum = std::clamp(minimum, 0.0, top);
    maximum = std::clamp(maximum, minimum, top);
    if (dspin_)
        dspin_->setRange(minimum, maximum);
    else
        ispin_->setRange(int(std::ceil(minimum)), int(std::floor(maximum)));
}

void ParamField::_commit() {
    const std::int64_t wide = reg_.to_raw(value());
    if (wide < 0 || wide > WORD_MAX) return; // the range keeps this from happening
    const int raw = int(wide);
    if (raw == fw_raw_ || raw == pending_raw_) return;
    if (!spin_->hasFocus() && fw_raw_ && raw == shown_raw_) {
        // Left without a change while a newer readback came in: show it, write nothing.
        _show_raw(*fw_raw_);
        return;
    }
    pending_raw_ = raw;
    // A new write ends a running error flash: the orange border tells the truth from here.
    flash_.stop();
    _set_look(true, false);
    emit write_requested(reg_, raw);
}

void ParamField::set_fw(int raw) {
    fw_raw_ = raw;
    if (pending_raw_) {
        if (raw != *pending_raw_) return; // the operator's value stays, still pending
        pending_raw_.reset();
        _set_look(false, false);
    }
    // While the operator is in the field, readbacks are stored but not shown.
    if (!spin_->hasFocus()) _show_raw(raw);
}

void ParamField::mark_failed() {
    pending_raw_.reset();
    _set_look(false, true);
    if (fw_raw_) _show_raw(*fw_raw_);
    flash_.start();
}

void ParamField::_show_raw(int raw) {
    set_value(reg_.to_physical(raw));
}

void ParamField::_set_look(bool pending, bool error) {
    spin_->setProperty("pending", pending);
    spin_->setProperty("error", error);
    _repolish(spin_);
}

} // namespace kelvra
