// Draws the live view with a realistic recording (approach, regulation, a marker and a
// setpoint step from a simple cell model) in both faces and writes the pictures as PNG files
// into the test's build folder, for a look by eye. Nothing here judges pixels.

#include "look/theme.h"
#include "view/banner.h"
#include "view/cell_model.h"
#include "view/hover.h"
#include "view/plane.h"
#include "view/plots.h"
#include "view/recording.h"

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

    // A close look at the pen: the current and voltage traces around time t, four times
    // enlarged, pixel for pixel.
    void zoom(const QString& name, double t) {
        QCPAxisRect* cur = area->rect(PLOT_CURRENT);
        const QPoint at =
            area->plot()->mapTo(&window, QPoint(int(cur->axis(QCPAxis::atBottom)->coordToPixel(t)), 0));
        const QRect crop(at.x() - 60, cur->rect().top(), 160, 230);
        const QImage img = window.grab().toImage().copy(crop);
        const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name);
        QVERIFY(img.scaled(img.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(path));
    }

    void save(const QString& name) {
        area->redraw();
        area->plot()->replot(QCustomPlot::rpImmediateRefresh);
        area->plane()->replot(QCustomPlot::rpImmediateRefresh);
        QCoreApplication::processEvents();
        const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name);
        QVERIFY(window.grab().save(path));
        qInfo("wrote %s", qPrintable(path));
    }
};

} // namespace

class TestRender : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { init_theme(); }

    void expert_face() {
        Screen s;
        s.run_until(60.0);
        s.save(QStringLiteral("render_expert_follow.png"));
        s.zoom(QStringLiteral("render_zoom_step.png"), 40.0);
        s.area->hover()->show_at(44.0);
        s.save(QStringLiteral("render_expert_hover.png"));
        s.run_until(85.0);
        s.area->set_window(std::nullopt);
        s.save(QStringLiteral("render_expert_whole.png"));
    }

    void simple_face() {
        Screen s;
        s.area->set_expert(false);
        s.banner->set_expert(false);
        s.run_until(55.0);
        s.save(QStringLiteral("render_simple.png"));
    }

    void two_hours() {
        Screen s;
        s.run_until(7199.9, false);
        s.run_until(7200.0);
        s.area->set_window(std::nullopt);
        s.area->add_marker(3000.0, QStringLiteral("Messfehler"), "danger");
        s.save(QStringLiteral("render_two_hours.png"));
    }
};

QTEST_MAIN(TestRender)
#include "test_render.moc"
