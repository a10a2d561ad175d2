/*
 * Builds the whole dialog in the constructor from one Analysis: a form with the measured values,
 * then the proposal if there is one, then the notes, then the buttons. The "breakthrough" entry of
 * the recommendation decides both whether the headline appears and whether the operator gets an
 * apply button. The dialog writes nothing to the board itself; it emits apply_requested and
 * closes.
 */
#include "app/analysis_dialog.h"

#include "look/theme.h"
#include "look/widgets.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvra {

namespace {

QLabel* value_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-weight: 600;"));
    return label;
}

// A missing value shows as a dash, so it can't be mistaken for a measured 0.0 V.
QString volts(const std::optional<double>& v) {
    return v ? QString::asprintf("%.1f V", *v) : QStringLiteral("—");
}

} // namespace

AnalysisDialog::AnalysisDialog(const Analysis& result, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Durchbruchsspannung aus dem letzten Lauf"));
    setStyleSheet(QSS());
    setMinimumWidth(520);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    auto* measured = new QGroupBox(QStringLiteral("Gemessen (letzter Lauf)"), this);
    auto* form = new QFormLayout(measured);
    form->addRow(QStringLiteral("Dauer / Punkte"),
                 value_label(QString::asprintf("%.1f s / %lld", result.duration, static_cast<long long>(result.samples)),
                             measured));
    form->addRow(QStringLiteral("Letzte Spannung ohne Strom"), value_label(volts(result.dry_voltage), measured));
    // The voltage decides whether this row has content. A voltage without a current prints 0.0 A,
    // because value_or stands in for the missing reading.
    form->addRow(QStringLiteral("Erste Spannung mit Strom"),
                 value_label(result.wet_voltage ? QString::asprintf("%.1f V  (%.1f A)", *result.wet_voltage,
                                                                    result.wet_current.value_or(0.0))
                                                : QStringLiteral("—"),
                             measured));
    form->addRow(QStringLiteral("Knie"), value_label(volts(result.knee_voltage()), measured));
    layout->addWidget(measured);

    // The iterator points into the caller's Analysis, so it may be used only while the constructor
    // runs and must not be captured by the click handler.
    const auto proposal = result.recommendation.constFind(QStringLiteral("breakthrough"));
    if (proposal != result.recommendation.cend()) {
        auto* headline = new QLabel(QString::asprintf("Vorschlag Durchbruch:  %.1f V", *proposal), this);
        headline->setStyleSheet(QStringLiteral("color: %1; font-family: %2; font-size: 19px; font-weight: 600;")
                                    .arg(hex("accent"), QString::fromUtf8(MONO)));
        layout->addWidget(headline);
    }
    if (!result.notes.isEmpty()) {
        // join puts a bullet only between notes, so the first one gets its bullet by hand.
        auto* notes = new QLabel(QStringLiteral("• ") + result.notes.join(QStringLiteral("\n• ")), this);
        notes->setWordWrap(true);
        notes->setStyleSheet(QStringLiteral("color: %1;").arg(hex("muted")));
        layout->addWidget(notes);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so its click arrives as rejected, not accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    if (proposal != result.recommendation.cend()) {
        // Without a proposal apply_btn_ stays null, and apply_button() then returns null.
        apply_btn_ = buttons->addButton(QStringLiteral("Als Durchbruch übernehmen"), QDialogButtonBox::AcceptRole);
        apply_btn_->setProperty("accent", true);
        // Qt doesn't re-evaluate style sheet selectors when a dynamic property changes, so the
        // button is polished again after "accent" is set.
        _repolish(apply_btn_);
        // The lambda outlives the reference to result, so it holds its own copy. The signal
        // carries the whole map, not just the breakthrough value.
        const QMap<QString, double> recommendation = result.recommendation;
        connect(apply_btn_, &QPushButton::clicked, this, [this, recommendation] {
            emit apply_requested(recommendation);
            accept();
        });
    }
    layout->addWidget(buttons);
}

} // namespace kelvra
