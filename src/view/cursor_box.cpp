/*
 * Shows the readings at two cursors and over the range between them as a table whose rows are
 * found by short keys. show_reading walks the rows, gets each cell's text from cursor_text and
 * writes it into a label or a TimeField. A time typed into a TimeField travels the other way: it
 * leaves as time_entered with the cursor's column, while the field goes back to its old text until
 * a new reading arrives. set_expert only switches which rows are visible.
 */
#include "view/cursor_box.h"

#include "look/theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace kelvra {

namespace {

// TimeField compares its text with this same dash to open an empty editor, so the two must stay
// alike.
const QString NONE_TEXT = QStringLiteral("—");

// Numbers with a decimal point whatever the locale, as the readings beside the plots.
// A value that was not measured shows as none.
QString num(const char* format, double v) {
    return std::isfinite(v) ? QString::asprintf(format, v) : NONE_TEXT;
}

} // namespace

// The column matters only for the rows with one value per cursor; the others ignore it. An unknown
// key gives the dash, and so does every key, even "gap", when there is no reading.
QString cursor_text(const std::optional<CursorReading>& r, const QString& key, int column) {
    if (!r) return NONE_TEXT;
    const CursorPoint& p = column == 0 ? r->a : r->b;
    if (key == QLatin1String("t")) return num("%.2f s", p.t);
    if (key == QLatin1String("i")) return num("%.3f A", p.current);
    if (key == QLatin1String("u")) return num("%.2f V", p.cell_voltage);
    if (key == QLatin1String("uctrl")) return num("%.2f V", p.ctrl_voltage);
    if (key == QLatin1String("p")) return num("%.2f W", p.power);
    if (key == QLatin1String("dt")) return num("%.2f s", r->dt);
    if (key == QLatin1String("di")) return num("%.3f A", r->d_current);
    if (key == QLatin1String("du")) return num("%.2f V", r->d_voltage);
    if (key == QLatin1String("mean_i")) return r->mean_current ? num("%.3f A", *r->mean_current) : NONE_TEXT;
    if (key == QLatin1String("mean_u")) return r->mean_voltage ? num("%.2f V", *r->mean_voltage) : NONE_TEXT;
    // The minimum alone decides whether the range has extremes to show.
    if (key == QLatin1String("minmax"))
        return !std::isfinite(r->min_current)
                   ? NONE_TEXT
                   : QString::asprintf("%.3f … %.3f A", r->min_current, r->max_current);
    // Both units come from one value: 1 mAh is 3.6 As, so 36 As reads "36.00 As = 10.000 mAh". The
    // energy row does the same with 3600 J to 1 Wh.
    if (key == QLatin1String("charge"))
        return QString::asprintf("%.2f As = %.3f mAh", r->charge, r->charge_mah());
    if (key == QLatin1String("energy"))
        return QString::asprintf("%.1f J = %.4f Wh", r->energy, r->energy_wh());
    if (key == QLatin1String("ohm")) return r->resistance ? num("%.3f Ω", *r->resistance) : NONE_TEXT;
    // An empty text means no gap, and show_reading hides the line on it.
    if (key == QLatin1String("gap"))
        return r->gap > 0.0 ? QString::asprintf("Lücke: %.1f s nicht erfasst", r->gap) : QString();
    return NONE_TEXT;
}

// ---- TimeField ------------------------------------------------------------------------------

TimeField::TimeField(QWidget* parent) : QLineEdit(parent) {
    // The read-only state doubles as the mark for "not being edited"; the handlers below all test
    // it.
    setReadOnly(true);
    setFrame(false);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setToolTip(QStringLiteral("Doppelklick: Zeit des Cursors eintippen (in s, Enter übernimmt)"));
    setStyleSheet(QStringLiteral("QLineEdit[readOnly=\"true\"] {background: transparent; border: none;}"));
}

// The new text is remembered even during editing but not displayed, so a fresh reading never
// overwrites what is being typed. Leaving the editor then brings up the latest value, not the one
// from before.
void TimeField::show_time(const QString& text) {
    shown_ = text;
    if (isReadOnly()) setText(text);
}

void TimeField::mouseDoubleClickEvent(QMouseEvent* event) {
    if (isReadOnly()) {
        setReadOnly(false);
        // The number alone, ready to be typed over.
        QString bare = shown_;
        // "12.50 s" opens as "12.50".
        bare.remove(QStringLiteral(" s"));
        setText(bare == QStringLiteral("—") ? QString() : bare);
        selectAll();
        setFocus(Qt::MouseFocusReason);
        return;
    }
    QLineEdit::mouseDoubleClickEvent(event);
}

void TimeField::keyPressEvent(QKeyEvent* event) {
    // Both keys that end editing return without calling the base class, so the line edit does not
    // handle them a second time.
    if (!isReadOnly() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        _finish();
        return;
    }
    if (!isReadOnly() && event->key() == Qt::Key_Escape) {
        setReadOnly(true);
        setText(shown_);
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// Losing the focus drops the typed text. After Enter or Escape the field is already read-only and
// nothing is left to undo.
void TimeField::focusOutEvent(QFocusEvent* event) {
    if (!isReadOnly()) {
        setReadOnly(true);
        setText(shown_);
    }
    QLineEdit::focusOutEvent(event);
}

void TimeField::_finish() {
    // A decimal comma is taken as well: the engineer types as the keyboard says.
    QString typed = text().trimmed();
    typed.replace(QLatin1Char(','), QLatin1Char('.'));
    // "1,5 s" becomes "1.5 s", loses its unit and is trimmed to 1.5. "1.234,5" turns into
    // "1.234.5", which does not parse, so no signal is sent.
    if (typed.endsWith(QLatin1Char('s'))) typed.chop(1);
    bool ok = false;
    const double t = typed.trimmed().toDouble(&ok);
    setReadOnly(true);
    setText(shown_);
    if (ok && std::isfinite(t)) emit entered(t);
}

// ---- CursorBox ------------------------------------------------------------------------------

CursorBox::CursorBox(QWidget* parent) : QGroupBox(QStringLiteral("Messcursor"), parent) {
    // As tall as its rows, whatever room the column has; the rows' plain widgets show the
    // card through them, not the chassis colour every widget gets from the style sheet.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    setStyleSheet(QStringLiteral("QGroupBox .QWidget {background-color: transparent;}"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 14, 8, 8);
    outer->setSpacing(6);
    auto* grid_host = new QWidget(this);
    grid_ = new QGridLayout(grid_host);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(10);
    grid_->setVerticalSpacing(2);
    grid_->setColumnStretch(1, 1);
    grid_->setColumnStretch(2, 1);

    auto* head_a = new QLabel(QStringLiteral("A"), grid_host);
    auto* head_b = new QLabel(QStringLiteral("B"), grid_host);
    for (QLabel* h : {head_a, head_b}) {
        h->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->setStyleSheet(QStringLiteral("font-weight: 600;"));
    }
    grid_->addWidget(head_a, 0, 1);
    grid_->addWidget(head_b, 0, 2);

    int line = 1;
    _add_row(line++, QStringLiteral("t"), QStringLiteral("Zeit"), true, true);
    _add_row(line++, QStringLiteral("i"), QStringLiteral("Strom"), true, true);
    _add_row(line++, QStringLiteral("u"), QStringLiteral("Spannung"), true, true);
    _add_row(line++, QStringLiteral("uctrl"), QStringLiteral("Steuerspannung"), false, true);
    _add_row(line++, QStringLiteral("p"), QStringLiteral("Leistung"), false, true);
    _add_row(line++, QStringLiteral("dt"), QStringLiteral("Δt"), false, false);
    _add_row(line++, QStringLiteral("di"), QStringLiteral("ΔI"), false, false);
    _add_row(line++, QStringLiteral("du"), QStringLiteral("ΔU"), false, false);
    _add_row(line++, QStringLiteral("mean_i"), QStringLiteral("Mittel I"), false, false);
    _add_row(line++, QStringLiteral("mean_u"), QStringLiteral("Mittel U"), false, false);
    _add_row(line++, QStringLiteral("minmax"), QStringLiteral("I min … max"), false, false);
    _add_row(line++, QStringLiteral("charge"), QStringLiteral("Ladung"), true, false);
    _add_row(line++, QStringLiteral("energy"), QStringLiteral("Energie"), false, false);
    _add_row(line++, QStringLiteral("ohm"), QStringLiteral("ΔU/ΔI"), false, false);
    outer->addWidget(grid_host);

    // The gap note is not part of rows_, so set_expert leaves it alone and it can appear in both
    // faces.
    gap_ = new QLabel(this);
    gap_->setTextFormat(Qt::PlainText);
    gap_->setWordWrap(true);
    gap_->setStyleSheet(QStringLiteral("color: %1;").arg(hex("pending")));
    gap_->hide();
    outer->addWidget(gap_);

    auto* buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    export_btn = new QPushButton(QStringLiteral("Bereich exportieren"), buttons);
    export_btn->setToolTip(QStringLiteral(
        "Die Messpunkte zwischen den Cursorn als Excel-Datei mit Diagrammen speichern (oder als CSV)"));
    copy_btn = new QPushButton(QStringLiteral("Bereich kopieren"), buttons);
    copy_btn->setToolTip(
        QStringLiteral("Die Messpunkte zwischen den Cursorn in die Zwischenablage, tabgetrennt"));
    row->addWidget(export_btn);
    row->addWidget(copy_btn);
    outer->addWidget(buttons);
    connect(export_btn, &QPushButton::clicked, this, &CursorBox::export_requested);
    connect(copy_btn, &QPushButton::clicked, this, &CursorBox::copy_requested);

    // Puts a dash in every cell at the start; it needs the rows and the gap label to exist.
    show_reading(std::nullopt);
}

void CursorBox::_add_row(int line, const QString& key, const QString& name, bool simple, bool two) {
    QWidget* host = grid_->parentWidget();
    Row r;
    r.simple = simple;
    r.name = new QLabel(name, host);
    r.name->setStyleSheet(QStringLiteral("color: %1;").arg(hex("muted")));
    grid_->addWidget(r.name, line, 0);
    auto value_label = [&] {
        auto* l = new QLabel(host);
        // Plain text keeps a value from ever being read as markup.
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setStyleSheet(QStringLiteral("font-family: %1;").arg(QString::fromUtf8(MONO)));
        return l;
    };
    if (key == QLatin1String("t")) {
        time_a_ = new TimeField(host);
        time_b_ = new TimeField(host);
        // The font rule is appended, because setStyleSheet replaces the whole sheet and would drop
        // the read-only look set by TimeField.
        for (TimeField* f : {time_a_, time_b_})
            f->setStyleSheet(f->styleSheet() +
                             QStringLiteral(" QLineEdit {font-family: %1;}").arg(QString::fromUtf8(MONO)));
        connect(time_a_, &TimeField::entered, this, [this](double t) { emit time_entered(0, t); });
        connect(time_b_, &TimeField::entered, this, [this](double t) { emit time_entered(1, t); });
        r.a = time_a_;
        r.b = time_b_;
        grid_->addWidget(r.a, line, 1);
        grid_->addWidget(r.b, line, 2);
    } else if (two) {
        r.a = value_label();
        r.b = value_label();
        grid_->addWidget(r.a, line, 1);
        grid_->addWidget(r.b, line, 2);
    } else {
        r.a = value_label();
        // Spans both value columns. r.b gets no widget here, which is why the other methods test
        // it before use.
        grid_->addWidget(r.a, line, 1, 1, 2);
    }
    rows_[key] = r;
}

void CursorBox::set_expert(bool expert) {
    expert_ = expert;
    for (auto& [key, r] : rows_) {
        const bool on = expert || r.simple;
        r.name->setVisible(on);
        r.a->setVisible(on);
        if (r.b) r.b->setVisible(on);
    }
}

bool CursorBox::row_shown(const QString& key) const {
    const auto it = rows_.find(key);
    // Answers from the flags rather than from isVisible(), which is false for every row as long as
    // the window itself is not shown.
    return it != rows_.end() && (expert_ || it->second.simple);
}

QString CursorBox::text(const QString& key, int column) const {
    if (key == QLatin1String("gap")) return gap_->text();
    const auto it = rows_.find(key);
    if (it == rows_.end()) return {};
    // Any column but 0 means B. A row with a single value has no widget there, both casts give
    // null and the result is empty. A time field that is being edited returns the typed text.
    QWidget* w = column == 0 ? it->second.a : it->second.b;
    if (auto* f = qobject_cast<TimeField*>(w)) return f->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    return {};
}

void CursorBox::show_reading(const std::optional<CursorReading>& r) {
    for (auto& [key, row] : rows_) {
        for (int c = 0; c < 2; ++c) {
            QWidget* w = c == 0 ? row.a : row.b;
            if (!w) continue;
            const QString s = cursor_text(r, key, c);
            // Time fields go through show_time so that an edit in progress survives; labels are
            // written only when their text changes.
            if (auto* f = qobject_cast<TimeField*>(w))
                f->show_time(s);
            else if (auto* l = qobject_cast<QLabel*>(w); l && l->text() != s)
                l->setText(s);
        }
    }
    const QString gap = cursor_text(r, QStringLiteral("gap"), 0);
    // Without a reading cursor_text would return the dash, so the note is blanked and hidden here
    // instead.
    gap_->setText(r ? gap : QString());
    gap_->setVisible(r && !gap.isEmpty());
}

} // namespace kelvra
