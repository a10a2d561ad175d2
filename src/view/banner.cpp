/*
 * Turns each sample into the banner's word, sub-line and lamps. banner_state picks the state, and
 * _apply writes it to the labels only where it differs from the state shown last. show_offline
 * goes the same way but forces the write and darkens the lamps. The constructor must create the
 * lamps before it calls set_supervised and show_offline, because both reach through the lamp
 * pointers.
 */
#include "view/banner.h"

#include "look/theme.h"
#include "look/widgets.h"
#include "view/readout.h"
#include "view/recording.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kelvra {

namespace {

const char* const OFFLINE_TEXT = "Prüfstand einschalten und „Verbinden“ drücken";

QString meas_fault_tip(bool supervised) {
    if (supervised)
        return QStringLiteral(
            "Die Firmware bekommt keine vollständige Messung mehr (Strom und Spannung). Sie hält "
            "Relais und Steuerspannung aus, bis wieder gemessen wird — ein Regler ohne Messwert "
            "würde blind aufdrehen.");
    // The high byte holds the major and the low byte the minor version, printed with two digits:
    // 0x0105 would read as 1.05.
    return QString::asprintf(
        "Diese Firmware ist älter als %d.%02d und kennt diese Überwachung nicht — die Lampe "
        "bleibt dunkel, was auch passiert.",
        FW_SUPERVISION >> 8, FW_SUPERVISION & 0xFF);
}

QString overcurrent_tip(bool supervised) {
    // The constant counts tenths of an ampere, so 5 would print as 0.5 A. Dividing by 10.0 keeps
    // the fraction and gives %.1f the double it needs.
    if (supervised)
        return QString::asprintf(
            "Der geregelte Lauf hat die Stromgrenze überschritten. Der Trip rastet ein; zum "
            "Quittieren den Sollwert unter %.1f A setzen.",
            SETPOINT_ON_DECI / 10.0);
    // Without supervision both lamps stay dark for the same reason, so they share one text.
    return meas_fault_tip(false);
}

QString word_style(std::string_view token) {
    return QStringLiteral(
               "QLabel { font-family: %1; font-size: 34px; font-weight: 600; color: %2; border: none; }")
        .arg(QString::fromLatin1(CONDENSED), hex(token));
}

} // namespace

BannerState banner_state(const PhysRow& row, int status, std::optional<double> full_scale) {
    if (status & STATUS_SAFETY_HOLD) {
        // If both fault bits are set, the measurement fault is the one named. The overcurrent bit
        // itself is not read here: a hold without a measurement fault is put down to overcurrent.
        const char* cause = (status & STATUS_MEAS_FAULT) ? "Messfehler" : "Überstrom";
        return {QStringLiteral("Gesperrt"), "danger",
                QString::asprintf("%s. Die Platine hat abgeschaltet; „Stopp“ hebt die Sperre auf.", cause)};
    }
    if (status & STATUS_MANUAL)
        return {QStringLiteral("Handbetrieb"), "danger",
                QString::asprintf("Die Platine wird von außen von Hand gefahren (%.1f V), kein Regler",
                                  row[CH_CTRL_VOLTAGE])};
    const int phase = channel_int(row[CH_REG_PHASE]);
    // A negative phase means the firmware has no such register. It has to be caught here, or it
    // would match neither phase below and show as ready.
    if (phase < 0)
        return {QStringLiteral("—"), "muted",
                QStringLiteral("Firmware ohne Phasen-Register (0x17) — Board neu flashen")};
    if (phase == PHASE_APPROACH)
        return {QStringLiteral("Anfahren"), "approach", QStringLiteral("Der Strom wird aufgebaut")};
    if (phase == PHASE_REGULATE) {
        QString sub = QString::asprintf("Die Zelle läuft mit %.1f A", row[CH_SETPOINT]);
        // percent_of gives nothing when there is no usable full scale, and the sub-line then ends
        // after the amperes.
        if (const auto pct = percent_of(row[CH_SETPOINT], full_scale))
            sub += QString::asprintf(" (%d %%)", *pct);
        return {QStringLiteral("Regelung"), "regulate", sub};
    }
    // Whatever phase is left ends up here, including a number that has no branch of its own.
    return {QStringLiteral("Bereit"), "idle", QStringLiteral("Zelle stromlos")};
}

// A reason that is given but empty counts as given and leaves the sub-line blank.
BannerState offline_state(const std::optional<QString>& reason) {
    return {QStringLiteral("Keine Verbindung"), "muted", reason ? *reason : QString::fromUtf8(OFFLINE_TEXT)};
}

StateBanner::StateBanner(QWidget* parent) : QFrame(parent) {
    // The style sheet below selects by this name. A bare QFrame selector would also hit the labels
    // inside, since QLabel derives from QFrame, and draw a border around each.
    setObjectName(QStringLiteral("StateBanner"));
    setStyleSheet(
        QStringLiteral(
            "QFrame#StateBanner { background-color: %1; border: 1px solid %2; border-radius: 2px; }")
            .arg(hex("card"), hex("card_border")));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(12, 10, 12, 10);
    box->setSpacing(6);

    word_ = new FitLabel(this);
    sub_ = new QLabel(this);
    sub_->setWordWrap(true);
    sub_->setStyleSheet(
        QStringLiteral("QLabel { font-size: 12px; color: %1; border: none; }").arg(hex("muted")));
    box->addWidget(word_);
    box->addWidget(sub_);

    grid_ = new QWidget(this);
    grid_->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* grid = new QGridLayout(grid_);
    grid->setContentsMargins(0, 6, 0, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);
    lamps_[LAMP_K3] = new Chip(QStringLiteral("K3"), "regulate", grid_);
    lamps_[LAMP_DIRECTION] = new Chip(QStringLiteral("Richtung A"), "regulate", grid_);
    lamps_[LAMP_MEAS_FAULT] = new Chip(QStringLiteral("Messfehler"), "danger", grid_);
    lamps_[LAMP_OVERCURRENT] = new Chip(QStringLiteral("Überstrom"), "danger", grid_);
    lamps_[LAMP_COMMS_LOST] = new Chip(QStringLiteral("Komm.-Ausfall"), "danger", grid_);
    lamps_[LAMP_DIR_FAULT] = new Chip(QStringLiteral("Richtungsfehler"), "danger", grid_);
    lamps_[LAMP_BREAKTHROUGH_INERT] = new Chip(QStringLiteral("Durchbr. unwirksam"), "pending", grid_);
    // Two lamps per row in enum order: index 5 lands in row 2, right column, and index 6 stands
    // alone in row 3, left column. Reordering the enum moves the lamps on screen.
    for (int k = 0; k < LAMP_COUNT; ++k)
        grid->addWidget(lamps_[std::size_t(k)], k / 2, k % 2);
    box->addWidget(grid_);

    lamps_[LAMP_K3]->setToolTip(
        QStringLiteral("Zustand des Steuerspannungs-Relais K3. Anzeige, kein Schalter — "
                       "geschlossen wird es vom Regler im Lauf."));
    lamps_[LAMP_DIRECTION]->setToolTip(
        QStringLiteral("Polrelais, das die Firmware meldet. Leuchtet, solange K3 geschlossen ist."));
    lamps_[LAMP_COMMS_LOST]->setToolTip(QStringLiteral(
        "Die Platine hat länger als 1 s keine Abfrage gesehen und den Sollwert auf 0 gesetzt."));
    lamps_[LAMP_DIR_FAULT]->setToolTip(
        QStringLiteral("Richtungswechsel im Lauf abgelehnt — erst den Sollwert auf 0 setzen."));
    lamps_[LAMP_BREAKTHROUGH_INERT]->setToolTip(QString::asprintf(
        "Der Durchbruch liegt bei oder unter %.1f V, der kleinsten Spannung, die das Netzteil liefern kann. "
        "Die "
        "Anfahrphase wird damit sofort verlassen — für ein Anfahren muss der Wert darüber liegen.",
        SNT_VOUT_MIN));
    set_supervised(true);
    show_offline();
}

// Style and text are compared apart from the sub-line, so a setpoint change during regulation
// rewrites one small label and spares the costly restyling of the word. state_ keeps the token as
// a view, not a copy, so callers must pass one whose characters outlive the banner, as the string
// literals here do.
void StateBanner::_apply(const BannerState& state, bool force) {
    if (force || state.word != state_.word || state.token != state_.token) {
        word_->setText(state.word);
        word_->setStyleSheet(word_style(state.token));
        state_.word = state.word;
        state_.token = state.token;
    }
    if (force || state.sub != state_.sub) {
        sub_->setText(state.sub);
        state_.sub = state.sub;
    }
}

void StateBanner::show_sample(const PhysRow& row, const RawWords& values) {
    // A sample without the status word counts as 0: all lamps go dark and the phase alone decides
    // the word.
    const int status = values.value(regs::status, 0);
    _apply(banner_state(row, status, full_scale_), false);
    const bool k3 = status & STATUS_K3_ON;
    lamps_[LAMP_K3]->set_active(k3);
    // The direction text follows the status bit even while K3 is open; only the light depends on
    // K3.
    const QString direction =
        (status & STATUS_DIR_B) ? QStringLiteral("Richtung B") : QStringLiteral("Richtung A");
    if (lamps_[LAMP_DIRECTION]->text() != direction) lamps_[LAMP_DIRECTION]->setText(direction);
    // The pole relay matters only while K3 is closed.
    lamps_[LAMP_DIRECTION]->set_active(k3);
    lamps_[LAMP_DIR_FAULT]->set_active(status & STATUS_DIR_FAULT);
    lamps_[LAMP_COMMS_LOST]->set_active(status & STATUS_COMMS_LOST);
    lamps_[LAMP_BREAKTHROUGH_INERT]->set_active(status & STATUS_BREAKTHROUGH_INERT);
    lamps_[LAMP_MEAS_FAULT]->set_active(status & STATUS_MEAS_FAULT);
    lamps_[LAMP_OVERCURRENT]->set_active(status & STATUS_OVERCURRENT);
}

void StateBanner::show_offline(const std::optional<QString>& reason) {
    _apply(offline_state(reason), true);
    for (Chip* lamp : lamps_)
        lamp->set_active(false);
}

// Changes the tips alone. The lamps themselves keep following the status bits of the samples.
void StateBanner::set_supervised(bool supervised) {
    lamps_[LAMP_MEAS_FAULT]->setToolTip(meas_fault_tip(supervised));
    lamps_[LAMP_OVERCURRENT]->setToolTip(overcurrent_tip(supervised));
}

// Only hides the lamps' host widget. The lamps are still updated while hidden, so they are current
// when the expert face returns.
void StateBanner::set_expert(bool expert) {
    grid_->setVisible(expert);
}

// The sub-line is not redrawn here; the new scale shows with the next sample.
void StateBanner::set_full_scale(std::optional<double> amps) {
    full_scale_ = amps;
}

} // namespace kelvra
