// Building the control panel: its three cards and every widget in them. The rules that
// tie percent and ampere together and the operations for the main window are in
// panel_state.cpp.

#include "operation/panel.h"

#include "look/theme.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvra {

namespace {

// These texts hold umlauts and typographic quotes, so they go through fromUtf8, which reads the
// literal's bytes as UTF-8. They are built once at program start and shared by the cards below.
const QString SETPOINT_TIP = QString::fromUtf8("Gewünschter Zellenstrom. Wirkt erst mit „Start“.");
// The 12 A in this text is typed in by hand, while the box it describes takes its limit from
// FULL_SCALE_MAX. Change the two together.
const QString SCALE_TIP = QString::fromUtf8(
    "Der Strom, den der Schieber bei 100 % anfordert. Eine Einstellung des Prüfstands, nicht der "
    "Platine — sie wird hier auf dem Rechner gemerkt. Höchstens 12 A, die Grenze des Messshunts.");
const QString STOP_TIP =
    QString::fromUtf8("Strom auf 0 — die Zelle wird stromlos. Hebt auch eine Sperre nach Überstrom auf.");
const QString SIMPLE_HINT = QString::fromUtf8(
    "Strom einstellen, dann „Start“. Die Platine fährt den Strom selbst hoch und hält ihn. Läuft die Zelle, "
    "gilt der Schieber beim Loslassen sofort. „Stopp“ macht die Zelle stromlos.");
const QString DIRECTION_TIP = QString::fromUtf8(
    "Polrelais K1 (A) oder K2 (B). Umschalten nur bei Sollwert 0 — im Lauf lehnt die Firmware es ab.");
const QString ADVANCED_TIP = QString::fromUtf8(
    "Anfahrstart, Sprungpause und Kp. Ihre Standardwerte passen, solange Netzteil und Zelle dieselben "
    "bleiben.");
const QString SAVE_TIP = QString::fromUtf8(
    "Schreibt Durchbruch, Rampe, Richtung und die Tuning-Werte ins EEPROM der Platine. Beim nächsten Start "
    "liest die Firmware sie von dort — ein Reset oder Flash verliert sie nicht mehr. Der Sollwert wird nie "
    "gespeichert.");
const QString DEFAULTS_TIP = QString::fromUtf8(
    "Firmware-Standardwerte in die Register laden (erst ein Speichern schreibt sie ins EEPROM)");

// A push button with one of the style sheet's boolean looks (accent, danger, seg).
QPushButton* styled_button(const QString& text, const char* look, QWidget* parent) {
    // The property is set before the button is first shown, so the style sheet sees it when it
    // first styles the button and no _repolish is needed. A null look leaves a plain button.
    auto* button = new QPushButton(text, parent);
    if (look) button->setProperty(look, true);
    return button;
}

// A row widget without margins, for rows that are shown or hidden as one.
QHBoxLayout* bare_row(QWidget* box, int spacing) {
    // Constructing the layout with box installs it there: box owns the row, and widgets added to
    // the row become children of box. Hiding box therefore hides the whole row.
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

} // namespace

// The order matters here. The card builders create the widgets, expert_cards collects two of the
// cards, and only then do _show_amps and set_expert run, which work on what was built. Calling
// either earlier would meet null pointers.
ControlPanel::ControlPanel(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setMinimumWidth(MIN_WIDTH);
    setMaximumWidth(MAX_WIDTH);

    // Created without a parent because setWidget below hands it to the scroll area, which then
    // deletes it together with the cards and their widgets.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(_build_current_card());
    QGroupBox* process = _build_process_card();
    QGroupBox* tuning = _build_tuning_card();
    column->addWidget(process);
    column->addWidget(tuning);
    column->addStretch(1);
    expert_cards = {process, tuning};
    // Rows and grids are plain widgets inside the cards; the chassis colour the style sheet
    // gives every widget would show as grey bands across the pale card.
    content->setStyleSheet(QStringLiteral(
        "QGroupBox .QWidget, QGroupBox QSlider, QGroupBox QCheckBox {background-color: transparent;}"));
    setWidget(content);
    content->installEventFilter(this);

    // The amps box starts at 0.0 and no valueChanged was emitted while it was set up, so the first
    // display has to be requested by hand.
    _show_amps(sp_spin->value());
    set_expert(false);
}

// Qt sends the content a LayoutRequest when a size hint or the visibility of something inside it
// changes, for instance when the expert cards appear. The event is only observed: it goes on to
// QScrollArea, which needs it to resize the content.
bool ControlPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) _fit_width();
    return QScrollArea::eventFilter(watched, event);
}

void ControlPanel::_fit_width() {
    // The panel never scrolls sideways, so it is at least as wide as its widest row
    // (fonts differ between platforms), with room for the vertical scroll bar.
    const int needed =
        widget()->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width() + 2 * frameWidth();
    // A need of 300 pixels gives 330, 400 stays 400, and 700 gives 560. The upper bound keeps the
    // minimum from exceeding the maximum width set in the constructor.
    setMinimumWidth(std::clamp(needed, MIN_WIDTH, MAX_WIDTH));
}

// Start values are set first and the signals are connected at the end, so filling the boxes runs
// none of the handlers and emits no request. Keep new setup code above the connect calls. The card
// has no parent until the constructor adds it to the column.
QGroupBox* ControlPanel::_build_current_card() {
    auto* card = new QGroupBox(QStringLiteral("Zellenstrom"));
    auto* layout = new QVBoxLayout(card);
    layout->setSpacing(6);

    // Slider, percent and ampere: the amps box holds what is sent, the other two view it.
    auto* setpoint_row = new QHBoxLayout;
    sp_slider = new Slider(Qt::Horizontal, card);
    sp_slider->setRange(0, 100);
    // Tall enough for the handle, which the style sheet lets stand out over the groove.
    sp_slider->setMinimumHeight(22);
    pct_spin = new SpinBox(card);
    pct_spin->setRange(0, 100);
    pct_spin->setSuffix(QStringLiteral(" %"));
    // Without keyboard tracking valueChanged waits for Enter, a step or loss of focus. Typing 50
    // thus reaches _on_percent once as 50, not first as 5.
    pct_spin->setKeyboardTracking(false);
    pct_spin->setMaximumWidth(80);
    sp_spin = new DoubleSpinBox(card);
    // One decimal matches the raw unit of a tenth of an ampere: 3.5 A on display is 35 raw, so the
    // box cannot show a value finer than what is sent.
    sp_spin->setDecimals(1);
    sp_spin->setSingleStep(0.1);
    sp_spin->setSuffix(QStringLiteral(" A"));
    sp_spin->setKeyboardTracking(false);
    sp_spin->setMaximumWidth(90);
    // The upper limit is the current full scale, not FULL_SCALE_MAX, so the amps box and 100 % on
    // the slider end at the same current.
    sp_spin->setRange(0.0, full_scale_);
    sp_label = new QLabel(card);
    sp_label->setStyleSheet(QStringLiteral("font-family: %1;").arg(QLatin1String(MONO)));
    for (QWidget* w :
         {static_cast<QWidget*>(sp_slider), static_cast<QWidget*>(pct_spin), static_cast<QWidget*>(sp_spin)})
        w->setToolTip(SETPOINT_TIP);
    setpoint_row->addWidget(sp_slider, 1);
    setpoint_row->addWidget(pct_spin);
    setpoint_row->addWidget(sp_spin);
    setpoint_row->addWidget(sp_label);
    layout->addLayout(setpoint_row);

    scale_box = new QWidget(card);
    auto* scale_row = bare_row(scale_box, 10);
    auto* scale_label = new QLabel(QStringLiteral("100 % entsprechen"), scale_box);
    scale_spin = new DoubleSpinBox(scale_box);
    scale_spin->setDecimals(1);
    scale_spin->setRange(FULL_SCALE_MIN, FULL_SCALE_MAX);
    scale_spin->setSingleStep(0.5);
    scale_spin->setSuffix(QStringLiteral(" A"));
    scale_spin->setKeyboardTracking(false);
    scale_spin->setMaximumWidth(90);
    // Set after the range, since a spin box clamps a new value to the limits it has at that
    // moment.
    scale_spin->setValue(full_scale_);
    scale_label->setToolTip(SCALE_TIP);
    scale_spin->setToolTip(SCALE_TIP);
    scale_row->addWidget(scale_label);
    scale_row->addWidget(scale_spin);
    scale_row->addStretch(1);
    layout->addWidget(scale_box);

    auto* command_row = new QHBoxLayout;
    apply_btn = styled_button(QStringLiteral("Start"), "accent", card);
    // The threshold is kept in tenths of an ampere. Dividing by 10.0 rather than 10 keeps the
    // fraction, so 25 would read 2.5 and not 2.0. The button itself asks nothing; it only emits
    // the request.
    apply_btn->setToolTip(
        QString::fromUtf8("Die Zelle mit dem eingestellten Strom betreiben. Ab %1 A wird vorher nachgefragt.")
            .arg(QString::asprintf("%.1f", SETPOINT_ON_DECI / 10.0)));
    stop_btn = styled_button(QStringLiteral("Stopp"), "danger", card);
    stop_btn->setToolTip(STOP_TIP);
    command_row->addWidget(apply_btn, 1);
    command_row->addWidget(stop_btn, 1);
    layout->addLayout(command_row);

    simple_hint = new QLabel(SIMPLE_HINT, card);
    simple_hint->setWordWrap(true);
    simple_hint->setProperty("hint", true);
    layout->addWidget(simple_hint);

    // The step target keeps its own range: a step may go beyond what the slider offers.
    step_box = new QWidget(card);
    auto* step_row = bare_row(step_box, 6);
    // Keyboard tracking stays on here, unlike in the other boxes, because nothing listens to this
    // box's changes. Its value is read only when the step button is clicked.
    jump_spin = new DoubleSpinBox(step_box);
    jump_spin->setDecimals(1);
    jump_spin->setRange(0.0, FULL_SCALE_MAX);
    jump_spin->setSingleStep(1.0);
    jump_spin->setValue(2.0);
    jump_spin->setSuffix(QStringLiteral(" A"));
    jump_spin->setToolTip(QStringLiteral("Zielwert des Sprungs"));
    jump_btn = new QPushButton(QStringLiteral("Sprungantwort"), step_box);
    jump_btn->setToolTip(
        QString::fromUtf8("Sollwert-Sprung mit Marker im Plot. Die Meldung danach sagt, wann "
                          "der Strom im Toleranzband von ±%1 A angekommen ist und ob er "
                          "überschwang.")
            .arg(QString::asprintf("%.1f", CURRENT_TOLERANCE)));
    step_row->addWidget(jump_spin);
    step_row->addWidget(jump_btn, 1);
    layout->addWidget(step_box);

    // The slider acts through the percent box: moving it to 40 sets the box to 40, whose
    // valueChanged then calls _on_percent. Setting a spin box to the value it already has emits
    // nothing, which stops the two from triggering each other endlessly.
    connect(sp_slider, &QSlider::valueChanged, pct_spin, &QSpinBox::setValue);
    connect(pct_spin, &QSpinBox::valueChanged, this, &ControlPanel::_on_percent);
    connect(sp_spin, &QDoubleSpinBox::valueChanged, this, &ControlPanel::_on_amps);
    connect(scale_spin, &QDoubleSpinBox::valueChanged, this, &ControlPanel::_on_scale);
    // Only a release of the handle is a command; keyboard steps and wheel turns on the
    // slider change the value and wait for "Start" or the end of an edit.
    connect(sp_slider, &QSlider::sliderReleased, this, &ControlPanel::_adjust);
    // editingFinished also fires when the field is left without a change, so _adjust can run for
    // an unchanged value. A typed value is taken over first, so _on_percent or _on_amps has
    // already run by then.
    connect(pct_spin, &QAbstractSpinBox::editingFinished, this, &ControlPanel::_adjust);
    connect(sp_spin, &QAbstractSpinBox::editingFinished, this, &ControlPanel::_adjust);
    connect(apply_btn, &QPushButton::clicked, this,
            [this] { emit setpoint_requested(_raw_setpoint(sp_spin->value()), QString()); });
    // Sends a fixed 0 without reading the boxes, so stopping does not depend on what they show or
    // on a half-typed value.
    connect(stop_btn, &QPushButton::clicked, this,
            [this] { emit setpoint_requested(0, QStringLiteral("Stopp")); });
    connect(jump_btn, &QPushButton::clicked, this, [this] {
        // Read once, so that the request and its marker name the same current: 2.0 A gives raw 20
        // and "Sprung 2.0 A". The setpoint box is not touched.
        const double target = jump_spin->value();
        emit setpoint_requested(_raw_setpoint(target), QString::asprintf("Sprung %.1f A", target));
    });
    return card;
}

QGroupBox* ControlPanel::_build_process_card() {
    auto* card = new QGroupBox(QStringLiteral("Prozess"));
    auto* layout = new QVBoxLayout(card);
    layout->setSpacing(6);
    layout->addWidget(_param_grid(PROCESS_PARAMS));

    auto* direction_row = new QHBoxLayout;
    direction_row->setSpacing(10);
    auto* direction_label = new QLabel(QStringLiteral("Richtung"), card);
    direction_label->setToolTip(DIRECTION_TIP);
    auto* segments = new QWidget(card);
    auto* segment_row = bare_row(segments, 6);
    dir_a = styled_button(QStringLiteral("A"), "seg", segments);
    dir_b = styled_button(QStringLiteral("B"), "seg", segments);
    // The group belongs to the panel and does not own the buttons. Being exclusive, it unchecks
    // one button when the other is checked, and clicking the selected one cannot clear it.
    dir_group_ = new QButtonGroup(this);
    dir_group_->setExclusive(true);
    // The ids double as the direction values: idClicked passes 0 or 1 straight on as the argument
    // of direction_requested. Without explicit ids Qt would assign negative ones.
    for (auto [button, value] : {std::pair{dir_a, 0}, std::pair{dir_b, 1}}) {
        button->setCheckable(true);
        dir_group_->addButton(button, value);
        segment_row->addWidget(button);
    }
    // An exclusive group starts with nothing selected, so A is preset until a readback arrives.
    // Checking a button from code does not emit idClicked, so showing a direction never requests
    // one.
    dir_a->setChecked(true);
    direction_row->addWidget(direction_label);
    direction_row->addWidget(segments);
    direction_row->addStretch(1);
    layout->addLayout(direction_row);
    // The button shows as selected at once; the board's next direction readback corrects
    // it when the firmware refused the change.
    connect(dir_group_, &QButtonGroup::idClicked, this, &ControlPanel::direction_requested);

    layout->addWidget(_param_grid(ADDRESS_PARAMS));
    return card;
}

QGroupBox* ControlPanel::_build_tuning_card() {
    auto* card = new QGroupBox(QStringLiteral("Regler-Abstimmung"));
    auto* layout = new QVBoxLayout(card);
    layout->setSpacing(6);

    advanced = new QCheckBox(QStringLiteral("Selten gebrauchte Parameter"), card);
    advanced->setToolTip(ADVANCED_TIP);
    layout->addWidget(advanced);
    everyday_box = _param_grid(EVERYDAY_TUNING);
    advanced_box = _param_grid(ADVANCED_TUNING);
    layout->addWidget(everyday_box);
    layout->addWidget(advanced_box);
    // The check box starts unchecked and emits no toggled for that state, so the initial view is
    // set directly. Both grids must exist by now.
    _show_advanced(false);
    connect(advanced, &QCheckBox::toggled, this, &ControlPanel::_show_advanced);

    auto* store_row = new QHBoxLayout;
    store_row->setSpacing(6);
    save_btn = styled_button(QStringLiteral("Auf der Platine speichern"), "accent", card);
    save_btn->setToolTip(SAVE_TIP);
    defaults_btn = new QPushButton(QStringLiteral("Standardwerte"), card);
    defaults_btn->setToolTip(DEFAULTS_TIP);
    store_row->addWidget(save_btn, 1);
    store_row->addWidget(defaults_btn, 1);
    layout->addLayout(store_row);
    // Signal to signal: the checked flag that clicked carries is dropped, because save_requested
    // takes no argument.
    connect(save_btn, &QPushButton::clicked, this, &ControlPanel::save_requested);
    connect(defaults_btn, &QPushButton::clicked, this, &ControlPanel::defaults_requested);
    return card;
}

// Builds one label and one field per spec and enters each field in the shared map, whichever card
// the grid ends up in. The box is returned without a parent; the caller must add it to a layout,
// which gives it an owner.
QWidget* ControlPanel::_param_grid(std::span<const ParamSpec> specs) {
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);
    int row = 0;
    for (const ParamSpec& spec : specs) {
        const QString name = spec.reg.qname();
        const QString help = param_help(spec.reg.name);
        auto* label = new QLabel(param_label(spec.reg.name), box);
        label->setToolTip(help);
        // The field starts with a range of 0 to spec.maximum. The slave address is narrowed
        // afterwards, since the constructor takes no lower limit.
        auto* field = new ParamField(spec.reg, spec.decimals, spec.maximum, spec.step, box);
        // The board counts slave addresses from 1; 0 is the broadcast address.
        if (spec.reg == regs::slave_addr) field->set_range(SLAVE_ADDR_MIN, SLAVE_ADDR_MAX);
        field->spin()->setToolTip(help);
        grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(field, row, 1);
        // Only the outgoing half of the exchange. The field stays pending until the outcome comes
        // back through set_fw or mark_failed, which find it by name in the map.
        connect(field, &ParamField::write_requested, this, &ControlPanel::write_requested);
        // Register names must be unique across all the grids: inserting a name again replaces the
        // earlier pointer, and the first field would no longer be reachable for readbacks.
        fields.insert(name, field);
        ++row;
    }
    return box;
}

} // namespace kelvra
