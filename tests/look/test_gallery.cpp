// A gallery of the look: one card with every kind of control the panels use, drawn
// offscreen and looked at: no text is cut, and the go button, a lit lamp and the paper carry
// their tokens' colours.

#include "look/flowlayout.h"
#include "look/icon.h"
#include "look/theme.h"
#include "look/widgets.h"
#include "support/fit_check.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace kelvra;

namespace {

// Makes a button and, if a name is given, sets that dynamic property to true so that style sheet
// selectors such as QPushButton[accent="true"] match it. The property is set before the button
// joins a window, so it is there when the style is first applied; a later change would need the
// widget to be polished again.
QPushButton* button(const QString& text, const char* property = nullptr) {
    auto* b = new QPushButton(text);
    if (property) b->setProperty(property, true);
    return b;
}

// Tags the label for the QLabel[hint="true"] rule in the same way as button() does.
QLabel* hint(const QString& text) {
    auto* l = new QLabel(text);
    l->setProperty("hint", true);
    return l;
}

} // namespace

// Builds the card from top to bottom (buttons, form, lamps, hint), shows it, and then takes a
// single screenshot for the pixel checks. Everything is done in one test, as the checks depend on
// the finished layout.
class TestGallery : public QObject {
    Q_OBJECT
private slots:
    void gallery() {
        QWidget window;
        // Set on the window rather than the application, so the sheet reaches the children through
        // the widget tree and ends with this window.
        window.setStyleSheet(QSS());
        auto* outer = new QVBoxLayout(&window);

        auto* card = new QGroupBox(QStringLiteral("Sollwert"));
        auto* col = new QVBoxLayout(card);

        auto* go = new QHBoxLayout;
        QPushButton* start = button(QStringLiteral("Start"), "accent");
        go->addWidget(start);
        go->addWidget(button(QStringLiteral("Stop"), "danger"));
        auto* a = button(QStringLiteral("A"), "seg");
        auto* b = button(QStringLiteral("B"), "seg");
        // This has to come before setChecked(), which does nothing on a button that is not
        // checkable.
        a->setCheckable(true);
        b->setCheckable(true);
        a->setChecked(true);
        auto* seg = new QHBoxLayout;
        // Without spacing the two halves touch and read as one switch.
        seg->setSpacing(0);
        seg->addWidget(a);
        seg->addWidget(b);
        go->addLayout(seg);
        // Disabled so that the card also shows the :disabled variant of the accent style.
        auto* off = button(QStringLiteral("Speichern"), "accent");
        off->setEnabled(false);
        go->addWidget(off);
        go->addStretch();
        col->addLayout(go);

        auto* form = new QFormLayout;
        auto* idle = new ParamField(regs::setpoint, true, 30.0, 0.1);
        idle->set_fw(35);
        auto* pending = new ParamField(regs::ramp, true, 100.0, 0.5);
        // The field gets one value through set_fw() and then another in its spin box, 20 against
        // 4.5, so the two differ when editing ends.
        pending->set_fw(20);
        pending->dspin()->setValue(4.5); // as if typed
        // setValue() does not emit editingFinished(), which Qt sends on Enter or loss of focus, so
        // the test emits it by hand.
        emit pending->spin()->editingFinished();
        auto* error = new ParamField(regs::breakthrough, true, 30.0, 0.1);
        error->set_fw(60);
        error->dspin()->setValue(7.5);
        emit error->spin()->editingFinished();
        // Marked as failed after the edit has been finished, so the refusal meets a field that
        // already holds a differing value, 7.5 against 60.
        error->mark_failed();
        auto* dwell = new ParamField(regs::tune_dwell, false, 1000.0, 1.0);
        dwell->set_fw(25);
        form->addRow(QStringLiteral("Sollwert"), idle);
        form->addRow(QStringLiteral("Stromanstieg (wartet)"), pending);
        form->addRow(QStringLiteral("Durchbruch (abgelehnt)"), error);
        form->addRow(QStringLiteral("Dwell"), dwell);
        auto* rate = new QComboBox;
        rate->addItems({QStringLiteral("2 Hz"), QStringLiteral("5 Hz"), QStringLiteral("10 Hz"),
                        QStringLiteral("25 Hz")});
        rate->setCurrentIndex(2);
        form->addRow(QStringLiteral("Abtastrate"), rate);
        auto* spin = new DoubleSpinBox;
        spin->setDecimals(1);
        spin->setSuffix(QStringLiteral(" A"));
        spin->setValue(3.5);
        form->addRow(QStringLiteral("Strom"), spin);
        auto* slider = new Slider(Qt::Horizontal);
        // The range goes first, since a slider clamps a value to the range it has at that moment.
        slider->setRange(0, 5000);
        slider->setValue(1800);
        form->addRow(QStringLiteral("Steuerspannung"), slider);
        auto* full = new QCheckBox(QStringLiteral("Vollausschlag"));
        full->setChecked(true);
        form->addRow(QString(), full);
        col->addLayout(form);

        // The lamps get a widget of their own because their flow layout needs a rectangle to wrap
        // in, with a spacing of 6 instead of the default.
        auto* lamps_row = new QWidget;
        auto* lamps = new FlowLayout(lamps_row, 6);
        lamps->setContentsMargins(0, 0, 0, 0);
        auto* k3 = new Chip(QStringLiteral("K3"));
        k3->set_active(true);
        auto* oc = new Chip(QStringLiteral("Überstrom"), "danger");
        oc->setObjectName(QStringLiteral("lit"));
        oc->set_active(true);
        auto* warn = new Chip(QStringLiteral("Kommunikation"), "pending");
        warn->set_active(true);
        lamps->addWidget(k3);
        lamps->addWidget(oc);
        lamps->addWidget(warn);
        lamps->addWidget(new Chip(QStringLiteral("Handbetrieb")));
        lamps->addWidget(new Chip(QStringLiteral("Messfehler"), "danger"));
        col->addWidget(lamps_row);
        col->addWidget(hint(QStringLiteral("Enter schreibt den Wert in die Platine.")));

        outer->addWidget(card);
        // The width is fixed and the height follows the content, so the card is checked at the
        // size it asks for.
        window.resize(520, window.sizeHint().height());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Runs what is still queued, such as layout and paint events, before texts are measured
        // and the picture is taken.
        QCoreApplication::processEvents();

        const QStringList cut = testing::cut_texts(&window);
        // An empty list is the pass; otherwise its entries are printed one per line as the failure
        // message.
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join('\n')));
        const QImage shot = window.grab().toImage();
        // Reads the colour at a point given in a widget's own coordinates, by mapping it to the
        // window that was grabbed. This relies on one image pixel per window pixel, a device pixel
        // ratio of 1.
        auto at = [&](QWidget* w, QPoint p) { return QColor(shot.pixel(w->mapTo(&window, p))); };
        // The go button is filled with the accent, inside its border.
        QCOMPARE(at(start, QPoint(4, start->height() / 2)), color("accent"));
        // A lit danger lamp is rimmed in its colour.
        QCOMPARE(at(oc, QPoint(0, oc->height() / 2)), color("danger"));
        // The icon is drawn: opaque in its middle.
        const QImage icon = render(256);
        QVERIFY(!icon.isNull());
        QCOMPARE(qAlpha(icon.pixel(128, 128)), 255);
    }
};

QTEST_MAIN(TestGallery)
#include "test_gallery.moc"
