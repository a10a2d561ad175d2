// Draws the live view with a realistic recording (approach, regulation, markers and a
// setpoint step from a simple cell model) in both faces and looks at the picture: the
// current's edge is as heavy as its pen, marker labels stay on the sheet, no text is cut.
// (The pictures for the eye are made by scripts/screenshots.)

#include "look/theme.h"
#include "support/fit_check.h"
#include "view/banner.h"
#include "view/cell_model.h"
#include "view/hover.h"
#include "view/plane.h"
#include "view/plots.h"
#include "view/recording.h"
#include "view/trace.h"

#include <QDir>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QtTest>

using namespace kelvra;

namespace {

// The live view as the main window arranges it: banner and plane on the left, plots in the
// middle.
struct Screen {
    Recording rec;
    testing::CellModel cell;
    QWidget window;
    StateBanner* banner;
    PlotArea* area;
    double t = 0.0;
    RawWords last;

    Screen() {
        window.setStyleSheet(QSS());
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(8);
        auto* left = new QWidget(&window);
        left->setFixedWidth(300);
        auto* col = new QVBoxLayout(left);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(8);
        banner = new StateBanner(left);
        area = new PlotArea(rec, &window);
        col->addWidget(banner);
        col->addWidget(area->plane_widget());
        col->addStretch(1);
        row->addWidget(left);
        row->addWidget(area, 1);
        area->set_full_scale(6.0);
        banner->set_full_scale(6.0);
        window.resize(1520, 780);
        window.show();
    }

    // Feeds samples as the main window does, marking the start, the step and the stop.
    void run_until(double until, bool live = true, double rate = 25.0) {
        for (; t < until; t += 1.0 / rate) {
            const double c = std::fmod(t, testing::CellModel::CYCLE);
            last = cell.sample(t);
            const PhysRow row = rec.append(1000.0 + t, last);
            area->note_phase(row[CH_T], channel_int(row[CH_REG_PHASE]));
            if (live) {
                area->show_readouts(row);
                banner->show_sample(row, last);
            }
            auto near = [&](double at) { return c >= at && c < at + 1.0 / rate; };
            if (near(testing::CellModel::START)) area->add_marker(row[CH_T], QStringLiteral("Start 3.0 A"));
            if (near(testing::CellModel::STEP)) area->add_marker(row[CH_T], QStringLiteral("Sprung 4.5 A"));
            if (near(testing::CellModel::STOP))
                area->add_marker(row[CH_T], QStringLiteral("Stopp"), "pending");
        }
    }

    void draw() {
        area->redraw();
        area->plot()->replot(QCustomPlot::rpImmediateRefresh);
        area->plane()->replot(QCustomPlot::rpImmediateRefresh);
        QCoreApplication::processEvents();
    }

    // Pixels inked more than half by the current's pen, across the trace at the height
    // halfway between `from` and `to` amperes, within 30 pixels of time t.
    int inked_across(double t, double from, double to) {
        QCPAxisRect* cur = area->rect(PLOT_CURRENT);
        const QImage img = area->plot()->grab().toImage();
        const int x0 = int(cur->axis(QCPAxis::atBottom)->coordToPixel(t));
        const int y = int(std::lround(cur->axis(QCPAxis::atLeft)->coordToPixel((from + to) / 2.0)));
        const QColor ink = color("current"), paper = color("screen");
        const int half = (qGray(ink.rgb()) + qGray(paper.rgb())) / 2;
        int count = 0;
        for (int x = std::max(0, x0 - 30); x <= std::min(img.width() - 1, x0 + 30); ++x)
            count += qGray(img.pixel(x, y)) < half;
        return count;
    }

    // Labels of the markers lie on the current's sheet, left or right of their lines.
    QString markers_off_the_sheet() const {
        const QRectF sheet = area->rect(PLOT_CURRENT)->rect();
        QStringList out;
        for (const PlotArea::Marker& m : area->markers()) {
            const QRectF box = m.label->box_rect();
            const double line = m.line->point1->pixelPosition().x();
            if (line < sheet.left() || line > sheet.right()) continue; // scrolled away
            if (box.left() < sheet.left() - 0.5 || box.right() > sheet.right() + 0.5 ||
                (box.left() < line - 0.5 && box.right() > line + 0.5))
                out << QStringLiteral("%1 at %2..%3 (line %4, sheet %5..%6)")
                           .arg(m.label->plain_text())
                           .arg(box.left())
                           .arg(box.right())
                           .arg(line)
                           .arg(sheet.left())
                           .arg(sheet.right());
        }
        return out.join(QLatin1Char('\n'));
    }

    QString cut() { return testing::cut_texts(&window).join(QLatin1Char('\n')); }
};

} // namespace

class TestRender : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { init_theme(); }

    // Following at 25 Hz: denser than the pixels, so the current is filled as a band. Its
    // setpoint step is as heavy as its pen, like the flats; the "Stopp" marker set at the
    // newest sample has its label left of its line, on the sheet.
    void expert_face() {
        Screen s;
        s.run_until(testing::CellModel::STOP + 0.5);
        s.draw();
        const double pen = s.area->trace(CH_CELL_CURRENT)->pen().widthF();
        QCOMPARE(pen, 2.4);
        QVERIFY(s.area->rect(PLOT_CURRENT)->width() < 1500); // denser than the pixels at 25 Hz
        const int edge = s.inked_across(testing::CellModel::STEP, 3.0, 4.5);
        QVERIFY2(edge >= int(pen - 0.5) && edge <= int(pen) + 2, qPrintable(QString::number(edge)));
        QCOMPARE(s.markers_off_the_sheet(), QString());
        QCOMPARE(s.area->markers().back().label->plain_text(), QStringLiteral("Stopp"));
        QVERIFY(s.area->markers().back().label->box_rect().right() <=
                s.area->markers().back().line->point1->pixelPosition().x() + 0.5);
        QCOMPARE(s.cut(), QString());
        s.area->hover()->show_at(44.0);
        s.draw();
        QCOMPARE(s.cut(), QString());
        s.run_until(85.0);
        s.area->set_window(std::nullopt);
        s.draw();
        QCOMPARE(s.markers_off_the_sheet(), QString());
        QCOMPARE(s.cut(), QString());
    }

    void simple_face() {
        Screen s;
        s.area->set_expert(false);
        s.banner->set_expert(false);
        s.run_until(55.0);
        s.draw();
        QCOMPARE(s.banner->word_label()->text(), QStringLiteral("Regelung"));
        QCOMPARE(s.cut(), QString());
        QCOMPARE(s.markers_off_the_sheet(), QString());
    }

    // Two hours in "Alles": the marker in the middle keeps its label right of its line.
    void two_hours() {
        Screen s;
        s.run_until(7199.9, false);
        s.run_until(7200.0);
        s.area->set_window(std::nullopt);
        s.area->add_marker(3000.0, QStringLiteral("Messfehler"), "danger");
        s.draw();
        const PlotArea::Marker& m = s.area->markers().back();
        QVERIFY(m.label->box_rect().left() >= m.line->point1->pixelPosition().x() - 0.5);
        QCOMPARE(s.markers_off_the_sheet(), QString());
        QCOMPARE(s.cut(), QString());
    }
};

QTEST_MAIN(TestRender)
#include "test_render.moc"
