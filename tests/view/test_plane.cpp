// The V–I plane: locus, trail, working point, lines and ranges from the recording.

#include "look/theme.h"
#include "view/plane.h"
#include "view/recording.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest>
#include <tuple>

using namespace kelvra;

namespace {

// Voltage, current, wanted current and breakthrough voltage of one sample. A phase below 0 leaves
// the phase register out of it.
struct S {
    double u, i, setpoint, knee;
    int phase;
};

Recording make(const QList<S>& samples) {
    Recording rec;
    double t = 0;
    for (const S& s : samples) {
        RawWords w;
        // The registers hold whole tenths, so 2.84 V is stored as 28. Rounding instead of
        // truncating keeps a product that lands just under a whole number from losing a tenth.
        auto tenths = [](double v) { return int(std::lround(v * 10.0)); };
        w.insert(regs::cell_voltage, tenths(s.u));
        w.insert(regs::cell_current, tenths(s.i));
        w.insert(regs::setpoint, tenths(s.setpoint));
        w.insert(regs::breakthrough, tenths(s.knee));
        w.insert(regs::ctrl_voltage, 30);
        if (s.phase >= 0) w.insert(regs::reg_phase, s.phase);
        rec.append(t, w);
        t += 0.5;
    }
    return rec;
}

QString plain(const QString& html) {
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

} // namespace

// The tests of the picture build a Recording with make(), hand it to PlaneView::refresh() and
// check the numbers in frame(), the plot items, or both. A slot ending in _data runs first and
// fills the rows for the slot of the same name.
class TestPlane : public QObject {
    Q_OBJECT

private slots:
    void trail_alphas_data() {
        QTest::addColumn<int>("k");
        QTest::addColumn<int>("alpha");
        // The pairs fit 14 + 210 * ((k + 1) / 140)^3 rounded down: k = 69 gives 14 + 210 * 0.125 =
        // 40.25, so 40. A straight line would already stand near 118 there.
        const QList<QPair<int, int>> table{{0, 14},    {22, 14},   {23, 15},   {28, 15},   {34, 17},
                                           {48, 23},   {69, 40},   {83, 59},   {97, 86},   {104, 102},
                                           {111, 121}, {118, 142}, {125, 167}, {132, 194}, {136, 210},
                                           {137, 215}, {138, 219}, {139, 224}};
        for (const auto& [k, a] : table)
            QTest::newRow(qPrintable(QString::number(k))) << k << a;
    }
    void trail_alphas() {
        QFETCH(int, k);
        QFETCH(int, alpha);
        QCOMPARE(trail_alpha(k), alpha);
        // The ready-made brushes are picked by the same k, so they must carry the same alphas.
        QCOMPARE(TRAIL_BRUSHES()[std::size_t(k)].color(), tint("current", alpha));
    }

    void trail_fades_fast() {
        // The alpha rises with k, so steps 0 to 41 are the ones below 20 and steps 103 to 139
        // those from 100 up: about the newest quarter of the trail stands out.
        int below_20 = 0, from_100 = 0;
        for (int k = 0; k < PLANE_TRAIL; ++k) {
            below_20 += trail_alpha(k) < 20;
            from_100 += trail_alpha(k) >= 100;
        }
        QCOMPARE(below_20, 42);
        QCOMPARE(from_100, 37);
    }

    // A regulated stretch that ended at 2.8 V and 3.0 A, then idle samples.
    void worked_example() {
        // Phases 1 and 2 count as energized, 0 as idle. The idle samples at the end must neither
        // extend the stretch nor pull the working point down to 0 V.
        const Recording rec = make({{0.0, 0.0, 3.0, 2.5, 0},
                                    {2.4, 0.0, 3.0, 2.5, 1},
                                    {2.6, 1.0, 3.0, 2.5, 1},
                                    {2.8, 3.0, 3.0, 2.5, 2},
                                    {0.0, 0.0, 3.0, 2.5, 0},
                                    {0.0, 0.0, 3.0, 2.5, 0}});
        PlaneView view;
        view.resize(300, 250);
        view.refresh(rec);
        const PlaneFrame& f = view.frame();
        QCOMPARE(f.locus_u, (QVector<double>{2.4, 2.6, 2.8}));
        QCOMPARE(f.locus_i, (QVector<double>{0.0, 1.0, 3.0}));
        // The ranges leave room beyond the largest values: 3.0 A * 1.18 = 3.54 and 2.8 V * 1.12 =
        // 3.136. The floor lies 4 % of the top below zero, at -0.1416.
        QCOMPARE(f.top, 3.54);
        QCOMPARE(f.right, 3.136);
        QCOMPARE(f.floor, -0.04 * 3.54);
        // The line at 2.5 V and the point at 2.8 V both stand in the right half of 3.136 V, which
        // sends their labels to the left.
        QVERIFY(f.knee_label_left);
        QVERIFY(f.point_label_left);

        QCPAxisRect* r = view.sheet();
        QCOMPARE(r->axis(QCPAxis::atBottom)->range().lower, 0.0);
        QCOMPARE(r->axis(QCPAxis::atBottom)->range().upper, 3.136);
        QCOMPARE(r->axis(QCPAxis::atLeft)->range().lower, -0.1416);
        QCOMPARE(r->axis(QCPAxis::atLeft)->range().upper, 3.54);
        QCOMPARE(view.locus()->data()->size(), 3);
        QCOMPARE(view.trail()->data()->size(), 3);

        QVERIFY(view.head()->visible());
        QCOMPARE(view.head()->position->coords(), QPointF(2.8, 3.0));
        QCOMPARE(view.halo()->position->coords(), QPointF(2.8, 3.0));
        QCOMPARE(view.guide()->data()->size(), 3);
        QCOMPARE(plain(view.point_label()->html()), QStringLiteral("2.8 V 3.0 A")); // HTML folds the blanks
        QVERIFY(view.point_label()->html().contains(QStringLiteral("</span>  ")));
        // An anchor past 1 sets the label left of its point, a negative one right of it.
        QCOMPARE(view.point_label()->anchor_x(), 1.06);
        QCOMPARE(view.point_label()->anchor_y(), 1.25);

        QCOMPARE(view.knee_line()->point1->coords().x(), 2.5);
        // Left of its line the label would run into the coordinates: it stands right of it.
        QVERIFY(f.knee_label_left);
        // The frame still reports the left side, so the anchor and not the flag tells where the
        // text really stands.
        QCOMPARE(view.knee_label()->anchor_x(), -0.03);
        QVERIFY(!view.knee_label()->box_rect().intersects(view.point_label()->box_rect()));
        QCOMPARE(view.knee_label()->position->coords().y(), 0.05);
        QCOMPARE(view.target_line()->point1->coords().y(), 3.0);
        QCOMPARE(view.target_label()->anchor_x(), 0.0);
        QCOMPARE(view.target_label()->anchor_y(), 1.0);
        QCOMPARE(view.dead_zone()->topLeft->coords(), QPointF(0.0, 0.0));
        // The zone reaches from 0 V to the breakthrough voltage and from the zero line down to the
        // floor of the sheet.
        QCOMPARE(view.dead_zone()->bottomRight->coords(), QPointF(2.5, -0.1416));
        QCOMPARE(view.dead_zone()->brush().color(), tint("breakthrough", 70));
    }

    // Regulating at the top current, the working point sits just right of the breakthrough
    // line near the top: its coordinates never run over the "Durchbruch" label.
    void coordinates_keep_off_the_breakthrough_label_data() {
        QTest::addColumn<double>("knee");
        QTest::addColumn<double>("u");
        QTest::addColumn<double>("amps");
        QTest::addColumn<QSize>("size");
        // Labels have a size in pixels, so whether they collide depends on the size of the view.
        // Its height is limited to 180 to 250, so the requested 170 and 300 become those limits.
        for (QSize size : {QSize(236, 170), QSize(300, 250), QSize(400, 300)})
            for (auto [knee, u, amps] :
                 {std::tuple{2.5, 2.6, 2.0}, std::tuple{2.5, 2.8, 3.0}, std::tuple{2.5, 3.2, 2.0},
                  std::tuple{1.0, 1.1, 2.0}, std::tuple{0.6, 2.9, 2.0}})
                QTest::addRow("%.1f V knee, %.1f V, %.1f A, %dx%d", knee, u, amps, size.width(),
                              size.height())
                    << knee << u << amps << size;
    }
    void coordinates_keep_off_the_breakthrough_label() {
        QFETCH(double, knee);
        QFETCH(double, u);
        QFETCH(double, amps);
        QFETCH(QSize, size);
        // An idle sample, one just below the breakthrough at zero current, one on the way up, then
        // two at the working point.
        const Recording rec = make({{0.0, 0.0, amps, knee, 0},
                                    {knee - 0.1, 0.0, amps, knee, 1},
                                    {u - 0.05, amps * 0.6, amps, knee, 1},
                                    {u, amps, amps, knee, 2},
                                    {u, amps, amps, knee, 2}});
        PlaneView view;
        view.resize(size);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Lays out the axes at the tested size before refresh() places the labels; the second
        // replot brings the items to their final boxes before these are compared.
        view.replot(QCustomPlot::rpImmediateRefresh);
        view.refresh(rec);
        view.replot(QCustomPlot::rpImmediateRefresh);
        QVERIFY(view.point_label()->visible());
        const QRectF knee_box = view.knee_label()->box_rect(), point_box = view.point_label()->box_rect();
        QVERIFY2(!knee_box.intersects(point_box),
                 qPrintable(QStringLiteral("Durchbruch %1,%2 %3x%4, point %5,%6 %7x%8")
                                .arg(knee_box.x())
                                .arg(knee_box.y())
                                .arg(knee_box.width())
                                .arg(knee_box.height())
                                .arg(point_box.x())
                                .arg(point_box.y())
                                .arg(point_box.width())
                                .arg(point_box.height())));
    }

    void labels_stand_right_on_the_left_half() {
        const Recording rec =
            make({{1.0, 0.5, 1.0, 0.5, 2}, {1.2, 0.8, 1.0, 0.5, 2}, {3.0, 2.0, 1.0, 0.5, 2}});
        PlaneView view;
        view.refresh(rec);
        // The largest voltage of 3.0 V puts the right end at 3.36 V, so the line at 0.5 V lies in
        // the left half.
        QVERIFY(!view.frame().knee_label_left);
        QCOMPARE(view.knee_label()->anchor_x(), -0.03);
        // The newest point at 3.0 V of 3.36 V stands right: its label goes left.
        QVERIFY(view.frame().point_label_left);
        // The newest sample falls back to 1.0 V while the earlier 3.0 V still holds the right end
        // at 3.36 V, so the point now stands in the left half.
        const Recording low = make({{1.0, 0.5, 1.0, 0.5, 2},
                                    {1.2, 0.8, 1.0, 0.5, 2},
                                    {3.0, 2.0, 1.0, 0.5, 2},
                                    {1.0, 0.6, 1.0, 0.5, 2}});
        view.refresh(low);
        QVERIFY(!view.frame().point_label_left);
        QCOMPARE(view.point_label()->anchor_x(), -0.06);
    }

    // Firmware without the phase register: nothing energized, ranges from every sample.
    void no_phase_register() {
        // A first recording with a visible working point, so that the next refresh has something
        // to take away.
        const Recording rec = make({{2.0, 1.5, 2.0, 1.0, 2}, {2.2, 2.0, 2.0, 1.0, 2}});
        PlaneView view;
        view.refresh(rec);
        QVERIFY(view.head()->visible());
        const Recording blind =
            make({{2.0, 1.5, 2.0, 1.0, -1}, {4.2, 2.5, 2.0, 1.0, -1}, {0.0, 0.0, 2.0, 1.0, -1}});
        view.refresh(blind);
        QCOMPARE(view.locus()->data()->size(), 0);
        QCOMPARE(view.trail()->data()->size(), 0);
        QVERIFY(!view.head()->visible());
        QVERIFY(!view.halo()->visible());
        QCOMPARE(view.guide()->data()->size(), 0);
        QVERIFY(view.point_label()->html().isEmpty());
        // With nothing energized, the 2.5 A and 4.2 V of the middle sample still set the ranges,
        // to 2.95 and 4.704.
        QCOMPARE(view.frame().top, 2.5 * 1.18);
        QCOMPARE(view.frame().right, 4.2 * 1.12);
    }

    void small_values_keep_the_minimum_ranges() {
        // The values all lie below 1, so the ranges start from 1 A and 1 V instead: 1.18 and 1.12,
        // with the floor at -0.04 * 1.18 = -0.0472.
        const Recording rec = make({{0.5, 0.3, 0.4, 0.8, 2}, {0.6, 0.4, 0.4, 0.8, 2}});
        PlaneView view;
        view.refresh(rec);
        QCPAxisRect* r = view.sheet();
        QCOMPARE(r->axis(QCPAxis::atLeft)->range().lower, -0.0472);
        QCOMPARE(r->axis(QCPAxis::atLeft)->range().upper, 1.18);
        QCOMPARE(r->axis(QCPAxis::atBottom)->range().lower, 0.0);
        QCOMPARE(r->axis(QCPAxis::atBottom)->range().upper, 1.12);
    }

    void breakthrough_zero() {
        const Recording rec = make({{2.0, 1.0, 1.0, 0.0, 2}});
        PlaneView view;
        view.refresh(rec);
        QCOMPARE(view.knee_line()->point1->coords().x(), 0.0);
        QCOMPARE(view.dead_zone()->bottomRight->coords().x(), 0.0);
        // At 0 V the zone has no width and is hidden, while the line itself is still placed at 0.
        QVERIFY(!view.dead_zone()->visible());
    }

    void trail_with_fewer_than_140_points() {
        QList<S> samples;
        for (int k = 0; k < 20; ++k)
            samples.append({0.0, 0.0, 1.0, 1.0, 0});
        for (int k = 0; k < 10; ++k)
            samples.append({2.0 + 0.1 * k, 0.1 * k, 1.0, 1.0, 2});
        PlaneView view;
        view.refresh(make(samples));
        const QVector<int> a = view.trail_alphas();
        QCOMPARE(a.size(), 10);
        QCOMPARE(a.back(), 224);
        // A short trail takes the bright end of the scale: ten points use steps 130 to 139, so the
        // newest still gets the full 224.
        QCOMPARE(a.front(), trail_alpha(PLANE_TRAIL - 10));
        QCOMPARE(view.frame().trail_u.front(), 2.0);
    }

    void trail_takes_the_last_140_energized() {
        QList<S> samples;
        // Every seventh sample is idle, which leaves 257 of 300 energized. The last 140 samples
        // hold 20 idle ones, so the trail has to reach further back to fill up.
        for (int k = 0; k < 300; ++k)
            samples.append({2.0, k % 7 == 0 ? 0.0 : 1.0, 1.0, 1.0, k % 7 == 0 ? 0 : 2});
        const Recording rec = make(samples);
        PlaneView view;
        view.refresh(rec);
        const QVector<int> a = view.trail_alphas();
        QCOMPARE(a.size(), PLANE_TRAIL);
        QCOMPARE(a.front(), 14);
        QCOMPARE(a.back(), 224);
        for (double i : view.frame().trail_i)
            QCOMPARE(i, 1.0);
    }

    // The locus is the newest stretch in time order, whatever the voltages do.
    void locus_keeps_time_order() {
        const Recording rec = make({{2.5, 0.0, 2.0, 1.0, 1},
                                    {3.2, 1.5, 2.0, 1.0, 2},
                                    {3.0, 2.2, 2.0, 1.0, 2},
                                    {3.1, 1.9, 2.0, 1.0, 2},
                                    {2.9, 2.0, 2.0, 1.0, 2}});
        PlaneView view;
        view.refresh(rec);
        QCOMPARE(view.frame().locus_u, (QVector<double>{2.5, 3.2, 3.0, 3.1, 2.9}));
        // Read back from the curve's own data: a container sorted by voltage would give 2.5, 2.9,
        // 3.0, 3.1, 3.2 and join the points in the wrong order.
        QVector<double> drawn;
        for (auto it = view.locus()->data()->constBegin(); it != view.locus()->data()->constEnd(); ++it)
            drawn << it->key;
        QCOMPARE(drawn, view.frame().locus_u);
    }

    void looks_only_at_the_newest_4000() {
        QList<S> samples;
        // Exactly one sample too old, since PLANE_LOCUS newer ones follow it. Were it still seen,
        // the top would be 9.0 * 1.18 = 10.62.
        samples.append({9.0, 9.0, 0.0, 0.0, 0});
        for (int k = 0; k < PLANE_LOCUS; ++k)
            samples.append({0.5, 0.2, 0.0, 0.0, 0});
        PlaneView view;
        view.refresh(make(samples));
        QCOMPARE(view.frame().top, 1.18);
        QCOMPARE(view.frame().right, 1.12);
    }

    void an_empty_recording_keeps_the_picture() {
        PlaneView view;
        view.refresh(make({{2.8, 3.0, 3.0, 2.5, 2}}));
        const PlaneFrame before = view.frame();
        // Without samples refresh() leaves the last picture standing, whereas samples without a
        // phase take the working point away.
        view.refresh(Recording());
        QCOMPARE(view.frame().top, before.top);
        QVERIFY(view.head()->visible());
    }

    void sheet_looks_like_graph_paper() {
        PlaneView view;
        QCOMPARE(view.minimumHeight(), 180);
        QCOMPARE(view.maximumHeight(), 250);
        QCOMPARE(view.sheet()->axis(QCPAxis::atLeft)->label(), QStringLiteral("I Zelle [A]"));
        QCOMPARE(view.sheet()->axis(QCPAxis::atBottom)->label(), QStringLiteral("U Zelle [V]"));
        QCOMPARE(view.sheet()->margins().left(), 40);
        QCOMPARE(view.sheet()->backgroundBrush().color(), color("screen"));
        QCOMPARE(view.locus()->pen().widthF(), 2.4);
        QCOMPARE(view.locus()->pen().color(), tint("current", 200));
        QCOMPARE(view.locus()->brush().color(), tint("current", 22));
        // The C locale writes a decimal point, whatever the system is set to.
        QCOMPARE(view.locale(), QLocale::c());
    }

    // The plane stands in the window's scrolling left column and takes no mouse input, so the
    // wheel over it scrolls the column like the wheel over anything else there.
    void wheel_scrolls_the_column_data() {
        QTest::addColumn<bool>("over_plane");
        QTest::newRow("over the plane") << true;
        QTest::newRow("over the card above it") << false;
    }
    void wheel_scrolls_the_column() {
        QFETCH(bool, over_plane);
        // The scroll area takes ownership of the column, and the column of the widgets in its
        // layout, so they are deleted with it at the end of the test.
        QScrollArea scroll;
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        auto* above = new QWidget;
        above->setFixedHeight(400);
        auto* plane = new PlaneView;
        auto* below = new QWidget;
        // With 400 above and 800 below, the column is far taller than the window's 400, so the bar
        // has room to move.
        below->setFixedHeight(800);
        layout->addWidget(above);
        layout->addWidget(plane);
        layout->addWidget(below);
        scroll.setWidget(column);
        scroll.setWidgetResizable(true);
        scroll.resize(300, 400);
        scroll.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scroll));
        QScrollBar* bar = scroll.verticalScrollBar();
        bar->setValue(200); // the plane and the lower half of the card above it in view
        QWidget* target = over_plane ? static_cast<QWidget*>(plane) : above;
        const int y = over_plane ? 20 : target->height() - 20; // inside the part in view
        const QPoint at = target->mapTo(&scroll, QPoint(target->width() / 2, y));
        QVERIFY(scroll.rect().contains(at));
        // Makes sure the point hits the widget under test; a scroll caused through another widget
        // would prove nothing about it.
        QCOMPARE(scroll.childAt(at), over_plane ? static_cast<QWidget*>(plane) : above);
        const QCPRange x = plane->sheet()->axis(QCPAxis::atBottom)->range();

        // One notch down, delivered to the window as the window system delivers it (marked as
        // coming from outside, else Qt hands it to one widget only and never to its parents):
        // the window finds the widget under the pointer, and the event travels up from there
        // until one takes it.
        QWheelEvent wheel(QPointF(at), QPointF(scroll.mapToGlobal(at)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QVERIFY(scroll.windowHandle());
        qApp->notify(scroll.windowHandle(), &wheel); // sendEvent would unmark it
        // Keeps the event loop running until the bar has moved, so a move that comes later than
        // the call is seen too.
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 200, 10000);
        QCOMPARE(plane->sheet()->axis(QCPAxis::atBottom)->range(), x); // nothing zoomed
    }
};

// Widgets need a full QApplication, so the guiless main would not do here.
QTEST_MAIN(TestPlane)
#include "test_plane.moc"
