// The plot area: axis tops and fitting, the time window, the phase wash, markers, readings,
// the two faces, the operator's panning, the traces' downsampling and the hover.

#include "look/theme.h"
#include "view/cell_model.h"
#include "view/hover.h"
#include "view/paper.h"
#include "view/plane.h"
#include "view/plots.h"
#include "view/recording.h"
#include "view/trace.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtTest>

using namespace kelvra;

namespace {

// One sample in physical units; raw words are tenths.
RawWords words(double amps, double setpoint, double volts, double breakthrough, double ctrl, int phase = 2,
               int status = 0) {
    // The phase defaults to 2 and the status to 0, so a caller that cares about measured values
    // alone can leave both out.
    RawWords w;
    // Rounding, not truncating, keeps a product that lands just under a whole number from losing a
    // tenth: 2.8 V must become 28 and not 27.
    auto tenths = [](double v) { return int(std::lround(v * 10.0)); };
    w.insert(regs::cell_current, tenths(amps));
    w.insert(regs::setpoint, tenths(setpoint));
    w.insert(regs::cell_voltage, tenths(volts));
    w.insert(regs::breakthrough, tenths(breakthrough));
    w.insert(regs::ctrl_voltage, tenths(ctrl));
    w.insert(regs::status, status);
    w.insert(regs::reg_phase, phase);
    return w;
}

// Samples at `rate` per second for `seconds`, all with the same values but the current.
void steady(Recording& rec, double rate, double seconds, double amps = 1.0, double volts = 2.8) {
    // The extra one counts both ends: 10 per second for 10 seconds gives 101 samples, from 0.0 to
    // 10.0 inclusive. Tests that compare counts or the newest time rely on this.
    const qsizetype n = qsizetype(std::llround(seconds * rate)) + 1;
    // The time is computed afresh from the index instead of being summed up, so rounding errors do
    // not pile up over a long recording.
    for (qsizetype k = 0; k < n; ++k)
        rec.append(double(k) / rate, words(amps, 1.0, volts, 2.5, 3.0));
}

// The plot area in a window of the size the benchmark uses, laid out.
struct Shown {
    // The window is the parent of the plot area and deletes it, so the raw pointer below stays
    // valid as long as this struct does. The recording is read again at later redraws and
    // therefore has to outlive the struct; the tests declare it first for that reason.
    QWidget window;
    PlotArea* area;
    explicit Shown(const Recording& rec, QSize size = {1240, 760}) {
        auto* box = new QVBoxLayout(&window);
        box->setContentsMargins(0, 0, 0, 0);
        area = new PlotArea(rec, &window);
        box->addWidget(area);
        window.resize(size);
        window.show();
        settle();
    }
    // Brings the layout up to date before a test reads pixel positions. The immediate replot
    // places the axis rectangles, and the event pass delivers the show, resize and layout events
    // still queued. Call it after anything that changes the layout, or the pixel coordinates may
    // be those of the previous one.
    void settle() {
        area->plot()->replot(QCustomPlot::rpImmediateRefresh);
        QCoreApplication::processEvents();
    }
};

// Reduces rich text to its bare words, so a test can compare content apart from styling. A line
// break may come out as a line separator or as a newline; both become a bar, so a two-line reading
// compares as "2.9 A|Soll 3.0 A".
QString plain(const QString& html) {
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText()
        .replace(QChar(0x2028), QLatin1Char('|'))
        .replace(QLatin1Char('\n'), QLatin1Char('|'));
}

// Delivers the move synchronously and without the real mouse pointer. The handler has finished
// when this returns, so a test can look at the state between two moves before any timer has had a
// chance to fire.
void send_move(QWidget* w, QPointF pos) {
    QMouseEvent ev(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &ev);
}

// The conversion to floating point comes before taking the centre, because the centre of an
// integer rectangle would be rounded to a whole pixel.
QPointF centre_of(QCPAxisRect* rect) {
    return QRectF(rect->rect()).center();
}

} // namespace

// Qt Test runs each private slot as a test; a slot whose name ends in _data fills the table for
// the slot of the same name and is not a test itself. Tests that need a plot area build their own
// recording and window, so no state passes from one to the next and their order does not matter.
class TestPlots : public QObject {
    Q_OBJECT

private slots:
    // Each row gives a peak, the least top allowed for that quantity, and the axis ends expected
    // from them. The bottom is 4 % of the top below zero, for example 0.04 * 1.2 = 0.048, so a
    // line at zero is not drawn on the frame.
    void axis_top_data() {
        QTest::addColumn<double>("peak");
        QTest::addColumn<double>("floor");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("bottom");
        QTest::newRow("current none") << 0.0 << 1.0 << 1.0 << -0.04;
        QTest::newRow("current 0.9") << 0.9 << 1.0 << 1.2 << -0.048;
        QTest::newRow("current 3.0") << 3.0 << 1.0 << 4.0 << -0.16;
        QTest::newRow("current 5.0") << 5.0 << 1.0 << 6.0 << -0.24;
        // This row and the next pin the switch between two tops: 8.92 still fits under 10, while
        // 8.93 already asks for 12. A peak moves on to the next round value well before it would
        // touch the upper edge.
        QTest::newRow("current 8.92") << 8.92 << 1.0 << 10.0 << -0.4;
        QTest::newRow("current 8.93") << 8.93 << 1.0 << 12.0 << -0.48;
        // The floor decides here: 2.8 V alone would need less, but the voltage axis does not
        // shrink below 5.
        QTest::newRow("voltage 2.8") << 2.8 << 5.0 << 5.0 << -0.2;
        QTest::newRow("voltage 4.47") << 4.47 << 5.0 << 6.0 << -0.24;
        QTest::newRow("voltage 12.3") << 12.3 << 5.0 << 15.0 << -0.6;
        QTest::newRow("power 8.4") << 8.4 << 5.0 << 10.0 << -0.4;
        QTest::newRow("power 40") << 40.0 << 5.0 << 50.0 << -2.0;
        // A peak that is not a number must fall back to the floor, since a range built from it
        // could not be drawn.
        QTest::newRow("not a number") << std::nan("") << 1.0 << 1.0 << -0.04;
    }
    void axis_top() {
        QFETCH(double, peak);
        QFETCH(double, floor);
        QFETCH(double, top);
        QFETCH(double, bottom);
        // The namespace has to be spelled out, because inside the class the plain name finds this
        // slot and not the function under test.
        const double got = kelvra::axis_top(peak, floor);
        QCOMPARE(got, top);
        QCOMPARE(-ZERO_MARGIN * got, bottom);
    }

    // Following fits each plot to the drawn values of its traces, the control plot never.
    void fitting_data() {
        // Knee is the breakthrough voltage, drawn in the voltage plot beside the cell voltage.
        // Each plot is fitted to the larger of its traces, so the rows let either one be the
        // larger. Power has no input of its own: it follows from current times voltage.
        QTest::addColumn<double>("amps");
        QTest::addColumn<double>("setpoint");
        QTest::addColumn<double>("volts");
        QTest::addColumn<double>("knee");
        QTest::addColumn<double>("current_top");
        QTest::addColumn<double>("voltage_top");
        QTest::addColumn<double>("power_top");
        QTest::newRow("regulated 3 A") << 3.0 << 3.0 << 2.8 << 2.5 << 4.0 << 5.0 << 10.0;
        // The setpoint of 3 A lifts the current axis to 4 although only 0.9 A flow. Power is 0.9 *
        // 2.8 = 2.52 W, so its axis stays at the floor of 5.
        QTest::newRow("setpoint above current") << 0.9 << 3.0 << 2.8 << 2.5 << 4.0 << 5.0 << 5.0;
        // The breakthrough of 12.3 V alone drives the voltage top to 15, the same value the axis
        // table gives for that peak.
        QTest::newRow("breakthrough above voltage") << 0.9 << 0.9 << 2.8 << 12.3 << 1.2 << 15.0 << 5.0;
        // Here all three fitted axes leave their floors; 5 * 4.5 = 22.5 W needs a top of 30.
        QTest::newRow("5 A at 4.5 V") << 5.0 << 5.0 << 4.5 << 2.5 << 6.0 << 6.0 << 30.0;
        QTest::newRow("nothing") << 0.0 << 0.0 << 0.0 << 0.0 << 1.0 << 5.0 << 5.0;
    }
    void fitting() {
        QFETCH(double, amps);
        QFETCH(double, setpoint);
        QFETCH(double, volts);
        QFETCH(double, knee);
        QFETCH(double, current_top);
        QFETCH(double, voltage_top);
        QFETCH(double, power_top);
        Recording rec;
        for (int k = 0; k < 10; ++k)
            rec.append(k * 0.5, words(amps, setpoint, volts, knee, 4.0));
        Shown s(rec);
        s.area->redraw();
        QCOMPARE(s.area->value_range(PLOT_CURRENT).upper, current_top);
        QCOMPARE(s.area->value_range(PLOT_CURRENT).lower, -ZERO_MARGIN * current_top);
        QCOMPARE(s.area->value_range(PLOT_VOLTAGE).upper, voltage_top);
        QCOMPARE(s.area->value_range(PLOT_POWER).upper, power_top);
        // The control plot keeps its range from -0.2 to 5.0 in all rows, whatever the other values
        // are.
        QCOMPARE(s.area->value_range(PLOT_CONTROL).lower, -0.2);
        QCOMPARE(s.area->value_range(PLOT_CONTROL).upper, 5.0);
    }

    // A peak outside the window does not count while following; the whole recording and a
    // stretch panned into view are fitted to what they show.
    void fitting_follows_what_is_in_view() {
        // The samples run from 0 to 100 s at 3 A, with a single 9 A sample at index 20, which is t
        // = 10 s.
        Recording rec;
        for (int k = 0; k <= 200; ++k)
            rec.append(k * 0.5, words(k == 20 ? 9.0 : 3.0, 3.0, 2.8, 2.5, 3.0));
        Shown s(rec);
        // The last 30 seconds are 70 to 100, so the peak at 10 s is out of view and the top comes
        // from 3 A.
        s.area->set_window(30.0);
        s.area->redraw();
        QCOMPARE(s.area->value_range(PLOT_CURRENT).upper, 4.0);
        // With no window length the whole recording is in view, the 9 A sample counts again and
        // the top rises to 12.
        s.area->set_window(std::nullopt);
        s.area->redraw();
        QCOMPARE(s.area->value_range(PLOT_CURRENT).upper, 12.0);
        // Setting the axis range directly stands in for a pan to 50 to 80 s. Following is already
        // off at this point, so the refit has to take its limits from the axis and not from the
        // newest sample.
        s.area->rect(PLOT_CURRENT)->axis(QCPAxis::atBottom)->setRange(50.0, 80.0);
        s.area->refit();
        QCOMPARE(s.area->value_range(PLOT_CURRENT).upper, 4.0);
    }

    void follow_window_starts_at_zero() {
        Recording rec;
        steady(rec, 10.0, 10.0);
        Shown s(rec);
        s.area->set_window(30.0);
        s.area->set_follow(true);
        s.area->redraw();
        // The recording is shorter than the window, so the span starts at zero instead of showing
        // 20 empty seconds before it. The margin is 2 % of the 10 s shown, hence 0.2 on either
        // side.
        QCOMPARE(s.area->time_span().lower, -0.2);
        QCOMPARE(s.area->time_span().upper, 10.2);
        // Every plot shows the same span.
        for (int p = 0; p < PLOT_COUNT; ++p)
            QCOMPARE(s.area->rect(PlotId(p))->axis(QCPAxis::atBottom)->range(), s.area->time_span());
        // With 10 s recorded and 30 s asked for, no sample may be left out.
        QCOMPARE(s.area->visible_count(), rec.size());
    }

    void following_moves_with_the_newest_sample() {
        Recording rec;
        steady(rec, 10.0, 100.0);
        Shown s(rec);
        s.area->set_window(30.0);
        s.area->redraw();
        // Here the window is full: 100 - 30 = 70, and the margin is 2 % of 30, which is 0.6.
        QCOMPARE(s.area->time_span().lower, 70.0 - 0.6);
        QCOMPARE(s.area->time_span().upper, 100.0 + 0.6);
        // Both ends count, so 30 s at 10 per second are 301 samples. Those between 69.4 and 70 lie
        // inside the margin but do not belong to the window, and the trace must not hold them
        // either.
        QCOMPARE(s.area->visible_count(), qsizetype(301));
        QCOMPARE(s.area->trace(CH_CELL_CURRENT)->data()->size(), 301);
    }

    void whole_recording_shows_and_stays() {
        Recording rec;
        steady(rec, 10.0, 50.0);
        Shown s(rec);
        s.area->set_window(std::nullopt);
        // Asking for the whole recording switches following off and sets the span at once, which
        // is why no redraw comes before these checks. The margin is again 2 %, here 1.0 of 50 s.
        QVERIFY(!s.area->follow());
        QVERIFY(!s.area->window());
        QCOMPARE(s.area->time_span().lower, -1.0);
        QCOMPARE(s.area->time_span().upper, 51.0);
        // Twenty more samples take the recording to 52 s. Without following, the redraw hands them
        // to the traces but leaves the time axis alone, so the visible count grows while the upper
        // end stays at 51.
        for (int k = 1; k <= 20; ++k)
            rec.append(50.0 + k * 0.1, words(1.0, 1.0, 2.8, 2.5, 3.0));
        s.area->redraw();
        QCOMPARE(s.area->time_span().upper, 51.0);
        QCOMPARE(s.area->visible_count(), rec.size());
        // Choosing a length again resumes following.
        s.area->set_window(60.0);
        s.area->set_follow(true);
        s.area->redraw();
        // The 60 s window is longer than the recording, so the margin is taken from the 52 s that
        // exist and not from the chosen length.
        QCOMPARE(s.area->time_span().upper, 52.0 + 0.02 * 52.0);
    }

    // An empty recording has no length to scale by. The span falls back to one second with its 2 %
    // margins, so the axis never has zero width.
    void whole_of_nothing_is_one_second() {
        Recording rec;
        Shown s(rec);
        s.area->show_whole();
        QCOMPARE(s.area->time_span().lower, -0.02);
        QCOMPARE(s.area->time_span().upper, 1.02);
        // Neither redraw nor refit may reach for a newest sample or a peak when there is none.
        s.area->redraw();
        s.area->refit();
        QCOMPARE(s.area->trace(CH_CELL_CURRENT)->data()->size(), 0);
    }

    void wash_bands_follow_the_phases() {
        Recording rec;
        Shown s(rec);
        // One phase per second from 0 to 5. Equal neighbours share a band and a change closes the
        // open band at its own time, which gives four bands: phase 0 from 0 to 1, phase 1 from 1
        // to 3, phase 2 from 3 to 5, and phase 0 from 5 on.
        const QList<int> phases{0, 1, 1, 2, 2, 0};
        for (int k = 0; k < phases.size(); ++k)
            s.area->note_phase(k, phases[k]);
        const auto& w = s.area->washes();
        QCOMPARE(int(w.size()), 4);
        QCOMPARE(w[0].phase, 0);
        // Phase 0 still gets an entry, because it ends the band before it, but the entry has no
        // fill and so paints nothing.
        QVERIFY(!w[0].fill);
        QCOMPARE(w[1].phase, 1);
        QCOMPARE(w[1].start, 1.0);
        QCOMPARE(w[1].end, 3.0);
        QCOMPARE(w[1].fill->color(), tint("approach", 46));
        QCOMPARE(w[2].phase, 2);
        QCOMPARE(w[2].start, 3.0);
        QCOMPARE(w[2].end, 5.0);
        QCOMPARE(w[2].fill->color(), tint("regulate", 34));
        QCOMPARE(w[3].phase, 0);
        QVERIFY(!w[3].fill);
        QCOMPARE(w[3].start, 5.0);

        // As drawn: each band in its colour between its ends, nothing outside.
        s.area->rect(PLOT_CURRENT)->axis(QCPAxis::atBottom)->setRange(-1.0, 7.0);
        s.settle();
        QCPAxis* x = s.area->rect(PLOT_CURRENT)->axis(QCPAxis::atBottom);
        // The wash image starts at the left edge of the paper, while the axis gives pixels of the
        // whole plot widget. The offset converts between them; without it the samples would be
        // taken from the wrong times.
        const int left = s.area->rect(PLOT_CURRENT)->rect().left();
        const QImage row = s.area->wash_row();
        auto at = [&](double t) { return row.pixelColor(int(x->coordToPixel(t)) - left, 0); };
        // The comparison leaves some slack, because a colour of low alpha loses a few steps when
        // its channels are stored premultiplied and read back.
        auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
                   std::abs(a.blue() - b.blue()) <= 3 && std::abs(a.alpha() - b.alpha()) <= 1;
        };
        // The times tested sit well inside their bands: 0.5 in the first unfilled one, 2.0 in
        // phase 1, 4.3 in phase 2 and 6.3 after the last change.
        QCOMPARE(at(0.5).alpha(), 0);
        QVERIFY(near(at(2.0), tint("approach", 46)));
        QVERIFY(near(at(4.3), tint("regulate", 34)));
        QCOMPARE(at(6.3).alpha(), 0);
        // The painted paper shows the wash from its top to its bottom.
        const QImage shot = s.area->plot()->grab().toImage();
        QCPAxisRect* r = s.area->rect(PLOT_CURRENT);
        // One column inside the phase 2 band and one outside it, compared at the same heights, so
        // anything else drawn level across the paper is the same for both.
        const int in = int(x->coordToPixel(4.3)), out = int(x->coordToPixel(6.3));
        for (int y : {r->rect().top() + 3, r->rect().center().y() + 1, r->rect().bottom() - 2}) {
            const QColor washed = shot.pixelColor(in, y), plain = shot.pixelColor(out, y);
            // The washed pixel must lean towards green and differ from the bare paper. The height
            // goes into the message, which tells at which of the three places the wash is absent.
            QVERIFY2(washed.green() > washed.red() && washed != plain, qPrintable(QString::number(y)));
        }
    }

    void newest_band_grows_at_redraw() {
        Recording rec;
        Shown s(rec);
        // The phase changes to 1 at 1 s and stays there. Each sample goes into the recording
        // before its phase is noted, the redraw needing the newest recorded time.
        for (int k = 0; k < 5; ++k) {
            rec.append(k, words(1.0, 1.0, 2.8, 2.5, 3.0, k == 0 ? 0 : 1));
            s.area->note_phase(rec[CH_T].back(), k == 0 ? 0 : 1);
        }
        s.area->redraw();
        QCOMPARE(s.area->washes().back().start, 1.0);
        // The open band is stretched to the newest sample at 4 s when the plot is redrawn.
        QCOMPARE(s.area->washes().back().end, 4.0);
    }

    void wash_keeps_200_entries() {
        Recording rec;
        Shown s(rec);
        // Phases 1 and 2 alternate so that no two neighbours merge, and each call adds one entry.
        // With equal phases the list would never reach its limit.
        for (int k = 0; k < WASH_LIMIT; ++k)
            s.area->note_phase(k, k % 2 ? 2 : 1);
        QCOMPARE(int(s.area->washes().size()), 200);
        QCOMPARE(s.area->washes().front().start, 0.0);
        // Phase 0 differs from the last noted phase 2 and so opens a new band. The oldest entry,
        // phase 1 at 0 s, gives way, and phase 2 at 1 s becomes the first.
        s.area->note_phase(WASH_LIMIT, 0);
        QCOMPARE(int(s.area->washes().size()), 200);
        QCOMPARE(s.area->washes().front().start, 1.0);
        QCOMPARE(s.area->washes().front().phase, 2);
    }

    void markers_keep_100_lines() {
        Recording rec;
        Shown s(rec);
        for (int k = 0; k < MARKER_LIMIT; ++k)
            s.area->add_marker(k, QStringLiteral("m%1").arg(k));
        // These pointers are kept for their addresses alone. The plot deletes the items with the
        // oldest marker, and asking the plot whether it has an item compares addresses without
        // touching the object, so the checks below are valid after the deletion.
        QCPItemStraightLine* first = s.area->markers().front().line;
        TextTag* first_label = s.area->markers().front().label;
        QVERIFY(s.area->plot()->hasItem(first));
        // The hundred-and-first marker must take both the line and the label of the oldest out of
        // the plot, not just its entry in the list; otherwise items would pile up during a long
        // run.
        s.area->add_marker(MARKER_LIMIT, QStringLiteral("m100"), "danger");
        QCOMPARE(int(s.area->markers().size()), 100);
        QVERIFY(!s.area->plot()->hasItem(first));
        QVERIFY(!s.area->plot()->hasItem(first_label));
        QCOMPARE(s.area->markers().front().label->plain_text(), QStringLiteral("m1"));
        s.area->clear();
        QVERIFY(s.area->markers().empty());
        // With four plots that is 1 + 3 * 4 = 13, then two cursor lines per plot and two letters,
        // 23 in all. These permanent items must survive clearing; a new permanent item changes
        // this count.
        QVERIFY(s.area->washes().empty());
        // the wash, the hover's crosshairs, dots and tags, and the cursors' lines and letters
        QCOMPARE(s.area->plot()->itemCount(), 13 + 2 * PLOT_COUNT + 2);
    }

    // The line's colour and the label's colour are separate columns because they differ for the
    // muted token: its line is dotted and grey, its label nearly black.
    void marker_pens_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("line_color");
        QTest::addColumn<QString>("label_color");
        QTest::newRow("muted") << "muted" << int(Qt::DotLine) << "#66707C"
                               << "#15191E";
        QTest::newRow("danger") << "danger" << int(Qt::DashLine) << "#C3262E"
                                << "#C3262E";
        QTest::newRow("pending") << "pending" << int(Qt::DashLine) << "#D18A16"
                                 << "#D18A16";
    }
    void marker_pens() {
        QFETCH(QString, token);
        QFETCH(int, style);
        QFETCH(QString, line_color);
        QFETCH(QString, label_color);
        Recording rec;
        Shown s(rec);
        // The bytes need a name of their own: the view passed below only points into them, and a
        // temporary would be gone once its statement ended.
        const QByteArray tok = token.toUtf8();
        s.area->add_marker(3.0, QStringLiteral("Sprung"),
                           std::string_view(tok.constData(), std::size_t(tok.size())));
        const auto& m = s.area->markers().back();
        QCOMPARE(int(m.line->pen().style()), style);
        QCOMPARE(m.line->pen().widthF(), 1.0);
        QCOMPARE(m.line->pen().color().name().toUpper(), line_color);
        // Both points of the straight line share the marker's time, which makes the line vertical.
        QCOMPARE(m.line->point1->coords().x(), 3.0);
        QCOMPARE(m.line->point2->coords().x(), 3.0);
        QVERIFY2(m.label->html().contains(label_color), qPrintable(m.label->html()));
        QCOMPARE(m.label->plain_text(), QStringLiteral("Sprung"));
        // The label stands 0.92 of the way up, which is 0.08 counted from the top.
        QCOMPARE(m.label->position->coords().y(), 1.0 - 0.92);
        QCOMPARE(m.label->clipAxisRect(), s.area->rect(PLOT_CURRENT));
    }

    void unknown_marker_token_is_refused() {
        Recording rec;
        Shown s(rec);
        // Counting before and after shows that the token is checked before anything is created, so
        // a refused marker leaves neither a line nor a label behind.
        const int items = s.area->plot()->itemCount();
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 s.area->add_marker(1.0, QStringLiteral("x"), "current"));
        QCOMPARE(s.area->plot()->itemCount(), items);
        QVERIFY(s.area->markers().empty());
    }

    // Halves go to the even neighbour: 1.5 of 4 is 37.5 and gives 38, 2.5 of 4 is 62.5 and gives
    // 62, and 0.15 of 6 is 2.5 and gives 2. Rounding halves up would fail the last two.
    void percent_of_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("full_scale");
        QTest::addColumn<int>("percent"); // -1: none
        QTest::newRow("half") << 3.0 << 6.0 << 50;
        QTest::newRow("37.5 to even 38") << 1.5 << 4.0 << 38;
        QTest::newRow("0.15 of 6") << 0.15 << 6.0 << 2;
        QTest::newRow("62.5 to even 62") << 2.5 << 4.0 << 62;
        // A full scale of zero yields no value instead of a division by zero; the test turns the
        // missing value into -1 to compare it.
        QTest::newRow("no full scale") << 3.0 << 0.0 << -1;
    }
    void percent_of() {
        QFETCH(double, value);
        QFETCH(double, full_scale);
        QFETCH(int, percent);
        const auto got = kelvra::percent_of(value, full_scale);
        QCOMPARE(got.value_or(-1), percent);
    }

    // The bar in the expected text is the line break of the reading. Control and power have
    // nothing to say on the second line but keep the break, hence their trailing bar.
    void readings_data() {
        QTest::addColumn<int>("plot");
        QTest::addColumn<bool>("has_row");
        QTest::addColumn<double>("setpoint");
        QTest::addColumn<double>("full_scale"); // 0: none
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value_color");
        QTest::newRow("current") << int(PLOT_CURRENT) << true << 3.0 << 0.0 << "2.9 A|Soll 3.0 A"
                                 << "#15191E";
        QTest::newRow("current 50 %") << int(PLOT_CURRENT) << true << 3.0 << 6.0 << "2.9 A|Soll 3.0 A = 50 %"
                                      << "#15191E";
        QTest::newRow("current 38 %") << int(PLOT_CURRENT) << true << 1.5 << 4.0 << "2.9 A|Soll 1.5 A = 38 %"
                                      << "#15191E";
        // The value 0.15 lies slightly below its decimal form in binary, so one decimal prints
        // 0.1. The percentage is taken from the unrounded setpoint, 2.5 to even 2, and not from
        // the printed 0.1.
        QTest::newRow("current 2 %") << int(PLOT_CURRENT) << true << 0.15 << 6.0 << "2.9 A|Soll 0.1 A = 2 %"
                                     << "#15191E";
        // The full scale is set in this row and the next two as well, to show that it affects the
        // current reading alone.
        QTest::newRow("voltage") << int(PLOT_VOLTAGE) << true << 3.0 << 6.0 << "2.8 V|Durchbruch 2.5 V"
                                 << "#1D5BD1";
        QTest::newRow("control") << int(PLOT_CONTROL) << true << 3.0 << 6.0 << "3.1 V|"
                                 << "#22876A";
        QTest::newRow("power") << int(PLOT_POWER) << true << 3.0 << 6.0 << "8.1 W|"
                               << "#7A3DBF";
        // Without a row the value becomes a dash in the muted colour, and the full scale adds no
        // percentage.
        QTest::newRow("no row") << int(PLOT_CURRENT) << false << 3.0 << 6.0 << "— |"
                                << "#66707C";
    }
    void readings() {
        QFETCH(int, plot);
        QFETCH(bool, has_row);
        QFETCH(double, setpoint);
        QFETCH(double, full_scale);
        QFETCH(QString, text);
        QFETCH(QString, value_color);
        // The braces set all channels to zero, so those not assigned below have a defined value.
        PhysRow row{};
        row[CH_CELL_CURRENT] = 2.9;
        row[CH_SETPOINT] = setpoint;
        row[CH_CELL_VOLTAGE] = 2.8;
        row[CH_BREAKTHROUGH] = 2.5;
        row[CH_CTRL_VOLTAGE] = 3.1;
        row[CH_POWER] = 2.9 * 2.8;
        Recording rec;
        Shown s(rec);
        // The table uses 0 for a missing full scale, since its column holds plain numbers; here it
        // becomes an empty optional.
        s.area->set_full_scale(full_scale > 0 ? std::optional<double>(full_scale) : std::nullopt);
        s.area->show_readouts(has_row ? std::optional<PhysRow>(row) : std::nullopt);
        const QString html = s.area->reading(PlotId(plot))->text();
        QCOMPARE(plain(html), text);
        // The opening tag is compared literally, including the order of its properties. Changing
        // the markup of the value, even without a visible effect, means changing this string too.
        QVERIFY2(html.startsWith(
                     QStringLiteral("<span style='font-family:%1;color:%2;font-size:26px;font-weight:600'>")
                         .arg(QString::fromUtf8(MONO), value_color)),
                 qPrintable(html));
    }

    void full_scale_updates_the_current_reading() {
        Recording rec;
        Shown s(rec);
        PhysRow row{};
        row[CH_CELL_CURRENT] = 2.9;
        row[CH_SETPOINT] = 3.0;
        s.area->show_readouts(row);
        QCOMPARE(plain(s.area->reading(PLOT_CURRENT)->text()), QStringLiteral("2.9 A|Soll 3.0 A"));
        // Setting the full scale must rewrite the reading from the row shown last. The area
        // therefore has to remember that row, since no new one is handed over here.
        s.area->set_full_scale(6.0);
        QCOMPARE(plain(s.area->reading(PLOT_CURRENT)->text()), QStringLiteral("2.9 A|Soll 3.0 A = 50 %"));
    }

    void readings_stand_at_the_paper_top() {
        Recording rec;
        Shown s(rec);
        for (int p = 0; p < PLOT_COUNT; ++p) {
            QLabel* r = s.area->reading(PlotId(p));
            // The axis rectangle is measured in plot coordinates and the label in those of its
            // column, so the top is first mapped into the plot area.
            const int paper =
                s.area->plot()->mapTo(s.area, QPoint(0, s.area->rect(PlotId(p))->rect().top())).y();
            QCOMPARE(r->x(), 0);
            // The label sits two pixels above the paper's top edge to line up by eye, but not
            // above the column itself, where it would be cut off.
            QCOMPARE(r->y(), std::max(0, paper - 2));
            QCOMPARE(r->width(), READOUT_WIDTH);
        }
        QCOMPARE(s.area->reading_column()->width(), READOUT_WIDTH);
        QCOMPARE(s.area->reading_column()->x() - (s.area->plot()->x() + s.area->plot()->width()), PLOT_GAP);
    }

    void simple_face_moves_the_time_axis() {
        Recording rec;
        steady(rec, 10.0, 20.0);
        // Declared before the plot area's window and so destroyed after it. The plane widget is
        // moved in here and belongs to this widget from then on.
        QWidget left;
        Shown s(rec);
        auto* box = new QVBoxLayout(&left);
        box->addWidget(s.area->plane_widget());
        left.show();
        s.area->redraw();
        // A plot counts as carrying the time axis when it has both the tick labels and the title.
        // Exactly one plot, the lowest shown, is meant to have them.
        auto carries_time = [&](PlotId p) {
            QCPAxis* x = s.area->rect(p)->axis(QCPAxis::atBottom);
            return x->tickLabels() && x->label() == QStringLiteral("Zeit [s]");
        };
        QVERIFY(carries_time(PLOT_POWER));
        QVERIFY(!carries_time(PLOT_VOLTAGE));
        s.area->set_expert(false);
        s.settle();
        QCOMPARE(s.area->lowest_plot(), PLOT_VOLTAGE);
        QVERIFY(carries_time(PLOT_VOLTAGE));
        QVERIFY(!carries_time(PLOT_CURRENT));
        // A hidden plot is taken out of the layout and not just made invisible; left in, it would
        // still claim its share of the height.
        QVERIFY(!s.area->rect(PLOT_POWER)->layout());
        QVERIFY(!s.area->rect(PLOT_CONTROL)->realVisibility());
        QVERIFY(s.area->reading(PLOT_POWER)->isHidden());
        QVERIFY(!s.area->reading(PLOT_VOLTAGE)->isHidden());
        // The plane widget now lives in another window, yet the switch between the faces still has
        // to hide it.
        QVERIFY(s.area->plane_widget()->isHidden());
        // Current and voltage share the height; the upper axis is 6 pixels high.
        QCPAxisRect* cur = s.area->rect(PLOT_CURRENT);
        QCOMPARE(cur->outerRect().bottom() - cur->rect().bottom(), PLOT_GAP);
        QVERIFY(cur->rect().height() > 250);
        // The hover works over the voltage plot.
        s.area->hover()->deliver(centre_of(s.area->rect(PLOT_VOLTAGE)));
        QVERIFY(s.area->hover()->shown());
        QVERIFY(s.area->hover()->tag(PLOT_VOLTAGE)->visible());
        QVERIFY(!s.area->hover()->tag(PLOT_POWER)->visible());

        // Switching back must undo all of it: the time axis returns to the power plot, and the
        // plane and the readings come back.
        s.area->set_expert(true);
        s.settle();
        QVERIFY(carries_time(PLOT_POWER));
        QVERIFY(!carries_time(PLOT_VOLTAGE));
        QVERIFY(!s.area->plane_widget()->isHidden());
        QVERIFY(!s.area->reading(PLOT_POWER)->isHidden());
    }

    void panned_only_by_the_operator() {
        Recording rec;
        steady(rec, 10.0, 100.0);
        Shown s(rec);
        QSignalSpy panned(s.area, &PlotArea::panned);
        // Each change of the span up to the count below comes from the program: a new length,
        // showing the whole, redraws. None may be reported as panning, or a listener that stops
        // following on that signal would be set off by the program itself.
        s.area->set_window(30.0);
        s.area->redraw();
        s.area->set_window(std::nullopt);
        s.area->show_whole();
        s.area->redraw();
        s.settle();
        QCOMPARE(panned.count(), 0);

        // A wheel turn over the power plot zooms time in all four plots.
        const QCPRange before = s.area->time_span();
        const QPointF at = centre_of(s.area->rect(PLOT_POWER));
        // An angle of 120 is one notch of an ordinary wheel, turned away from the user, which
        // zooms in and makes the span smaller.
        QWheelEvent wheel(at, s.area->plot()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(s.area->plot(), &wheel);
        // At least one, not exactly one, because a single action may change the range in more than
        // one step.
        QVERIFY(panned.count() >= 1);
        QVERIFY(s.area->time_span().size() < before.size());
        for (int p = 0; p < PLOT_COUNT; ++p)
            QCOMPARE(s.area->rect(PlotId(p))->axis(QCPAxis::atBottom)->range(), s.area->time_span());

        // Dragging the paper pans.
        panned.clear();
        const QCPRange zoomed = s.area->time_span();
        const QPointF from = centre_of(s.area->rect(PLOT_CURRENT));
        QTest::mousePress(s.area->plot(), Qt::LeftButton, Qt::NoModifier, from.toPoint());
        // The event is built by hand because a drag needs the left button in the set of held
        // buttons; the button field stays empty, as a move is caused by none.
        QMouseEvent drag(QEvent::MouseMove, from + QPointF(80, 0),
                         s.area->plot()->mapToGlobal(from + QPointF(80, 0)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(s.area->plot(), &drag);
        QTest::mouseRelease(s.area->plot(), Qt::LeftButton, Qt::NoModifier,
                            (from + QPointF(80, 0)).toPoint());
        QVERIFY(panned.count() >= 1);
        // Dragging the paper 80 pixels to the right brings earlier times into view. The length of
        // the span must stay the same, which tells a pan from a zoom.
        QVERIFY(s.area->time_span().lower < zoomed.lower);
        QCOMPARE(s.area->time_span().size(), zoomed.size());
        // The y axes do not move by hand.
        QCOMPARE(s.area->value_range(PLOT_CURRENT).upper, 1.2);
    }

    void every_trace_samples_adaptively() {
        Recording rec;
        Shown s(rec);
        const QList<Channel> channels{CH_CELL_CURRENT, CH_SETPOINT,     CH_CELL_VOLTAGE,
                                      CH_BREAKTHROUGH, CH_CTRL_VOLTAGE, CH_POWER};
        // The count ties the list to the plot: a trace added later fails here until it is listed
        // and checked as well.
        QCOMPARE(s.area->plot()->graphCount(), channels.size());
        for (Channel ch : channels)
            QVERIFY(s.area->trace(ch)->adaptiveSampling());
        QCOMPARE(s.area->trace(CH_CELL_CURRENT)->pen().widthF(), 2.4);
        QCOMPARE(s.area->trace(CH_CELL_VOLTAGE)->pen().widthF(), 1.8);
        QCOMPARE(s.area->trace(CH_CTRL_VOLTAGE)->pen().widthF(), 1.4);
        QCOMPARE(s.area->trace(CH_POWER)->pen().widthF(), 1.6);
        QCOMPARE(s.area->trace(CH_SETPOINT)->pen().style(), Qt::DashLine);
        QCOMPARE(s.area->trace(CH_BREAKTHROUGH)->pen().color(), color("breakthrough"));
    }

    // A one-sample spike at the very end is drawn, however dense the trace.
    void trace_reaches_the_newest_sample_data() {
        // The rows differ in how many samples share a pixel column. The first holds 7199.96 * 25 +
        // 1 = 180000 steady samples and ends with the spike at 7200 s, so thousands of points
        // compete for the columns of the paper.
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("follow");
        QTest::newRow("full recording") << 25.0 << 7199.96 << false;
        QTest::newRow("following at 25 Hz") << 25.0 << 600.0 << true;
        QTest::newRow("following at 2 Hz") << 2.0 << 600.0 << true;
    }
    void trace_reaches_the_newest_sample() {
        QFETCH(double, rate);
        QFETCH(double, seconds);
        QFETCH(bool, follow);
        Recording rec;
        steady(rec, rate, seconds, 1.0);
        // The spike is one sample long and comes one interval after the steady part. Thinning that
        // drops or averages the last points would lose it.
        rec.append(seconds + 1.0 / rate, words(5.0, 1.0, 2.8, 2.5, 3.0));
        Shown s(rec);
        if (!follow) s.area->set_window(std::nullopt);
        s.area->redraw();
        s.settle();
        QCPAxisRect* r = s.area->rect(PLOT_CURRENT);
        QCPAxis* x = r->axis(QCPAxis::atBottom);
        QCPAxis* y = r->axis(QCPAxis::atLeft);
        const QImage img = s.area->plot()->grab().toImage();
        const int px = int(std::lround(x->coordToPixel(rec[CH_T].back())));
        // Slightly below the peak of 5 A, so that the pixel lies on the rising stroke and not on
        // its very tip.
        const int spike = int(std::lround(y->coordToPixel(4.8)));
        // Half-way up, between the steady 1 A and the spike, where nothing but the rising stroke
        // can be dark.
        const int base = int(std::lround(y->coordToPixel(2.5)));
        bool hit = false;
        // Two pixels of play on either side allow for the rounding of the position and the width
        // of the pen.
        for (int dx = -2; dx <= 2 && !hit; ++dx) {
            const QColor c = img.pixelColor(px + dx, spike);
            hit = c.lightness() < 100;
        }
        QVERIFY2(hit, "the spike at the newest sample is not drawn");
        // Between the spike and the steady line the trace is drawn too (no gap).
        bool rise = false;
        // The search reaches further to the left than to the right, because at 2 samples per
        // second the stroke leans over half a second and crosses this height before the newest
        // sample.
        for (int dx = -10; dx <= 2 && !rise; ++dx)
            rise = img.pixelColor(px + dx, base).lightness() < 100;
        QVERIFY(rise);
    }

    // The traces always hold exactly the samples the window asks for, whether handed over
    // piecewise or afresh.
    void traces_hold_the_visible_samples() {
        // The loop below appends 50 * (1 + 2 + 3 + 4) = 500 samples, more than the 300 this
        // recording is built with.
        Recording rec(300);
        Shown s(rec);
        testing::CellModel cell;
        s.area->set_window(30.0);
        auto check = [&] {
            const qsizetype n = s.area->visible_count();
            const auto data = s.area->trace(CH_POWER)->data();
            QCOMPARE(data->size(), int(n));
            for (qsizetype k = 0; k < n; ++k) {
                // The visible samples are the last n of the recording, so entry k of the trace
                // matches index size - n + k. For 120 samples with 100 visible, the first one is
                // index 20.
                const qsizetype i = rec.size() - n + k;
                QCOMPARE((data->constBegin() + k)->key, rec[CH_T][i]);
                QCOMPARE((data->constBegin() + k)->value, rec[CH_POWER][i]);
            }
        };
        double t = 0;
        // Batches of one to four samples let the redraw meet different amounts of new data.
        // Checking after each one catches a sample that is handed over twice or skipped at a seam.
        for (int step = 0; step < 200; ++step) {
            for (int k = 0; k < 1 + step % 4; ++k, t += 0.1)
                rec.append(t, cell.sample(t));
            s.area->redraw();
            check();
        }
        // Going to the whole recording needs older samples put back in front, and the shorter
        // window then drops them again. Appending alone could do neither.
        s.area->set_window(std::nullopt);
        s.area->redraw();
        check();
        s.area->set_window(15.0);
        s.area->set_follow(true);
        s.area->redraw();
        check();
        // Cleared and refilled with other values at the same times: reloaded.
        s.area->clear();
        rec.clear();
        for (int k = 0; k < 50; ++k)
            rec.append(k * 0.1, words(4.0, 1.0, 2.8, 2.5, 3.0));
        s.area->redraw();
        check();
    }

    void hover_picks_the_nearest_sample() {
        Recording rec;
        for (int k = 0; k < 3; ++k)
            rec.append(k, words(1.0 + k, 2.0, 2.8, 2.5, 3.0));
        Shown s(rec);
        s.area->redraw();
        s.settle();
        QSignalSpy hovered(s.area, &PlotArea::hovered);
        Hover* h = s.area->hover();
        // The samples lie at 0, 1 and 2 s with 1, 2 and 3 A, so 0.5 is equally far from the first
        // two.
        h->show_at(0.5); // a tie: the later sample
        QCOMPARE(h->index(), std::optional<qsizetype>(1));
        QCOMPARE(hovered.count(), 1);
        QCOMPARE(hovered.takeFirst().at(0).value<qsizetype>(), qsizetype(1));
        for (int p = 0; p < PLOT_COUNT; ++p) {
            QVERIFY(h->crosshair(PlotId(p))->visible());
            QCOMPARE(h->crosshair(PlotId(p))->point1->coords().x(), 1.0);
            QVERIFY(h->dot(PlotId(p))->visible());
        }
        // The dot sits on the trace: 1 s and the 2 A recorded there, not the pointer's own time.
        QCOMPARE(h->dot(PLOT_CURRENT)->position->coords(), QPointF(1.0, 2.0));
        QCOMPARE(plain(h->tag(PLOT_CURRENT)->html()), QStringLiteral("2.0 A|Soll 2.0 A"));
        QCOMPARE(plain(h->tag(PLOT_VOLTAGE)->html()), QStringLiteral("2.8 V|Durchbruch 2.5 V"));
        QCOMPARE(plain(h->tag(PLOT_CONTROL)->html()), QStringLiteral("3.0 V"));
        // Power is 2.0 * 2.8 = 5.6. The lowest tag also carries the time of the sample, again 1.0
        // and not 0.5.
        QCOMPARE(plain(h->tag(PLOT_POWER)->html()), QStringLiteral("5.6 W|t 1.0 s"));
        // In the left 72 % of the span the tag hangs right of the line, else left of it.
        QCOMPARE(h->tag(PLOT_CURRENT)->anchor_x(), -0.08);
        QCOMPARE(h->tag(PLOT_CURRENT)->anchor_y(), -0.15);
        QCOMPARE(h->tag(PLOT_CURRENT)->position->coords().y(), s.area->value_range(PLOT_CURRENT).upper);
        h->show_at(1.9);
        QCOMPARE(h->index(), std::optional<qsizetype>(2));
        QCOMPARE(h->tag(PLOT_CURRENT)->anchor_x(), 1.08);
        // A time before the first sample takes the first one instead of hiding the hover.
        h->show_at(-5.0);
        QCOMPARE(h->index(), std::optional<qsizetype>(0));
    }

    void hover_takes_the_newest_pointer_at_most_30_times_a_second() {
        Recording rec;
        steady(rec, 10.0, 100.0);
        Shown s(rec);
        s.area->set_window(std::nullopt);
        s.area->redraw();
        s.settle();
        QSignalSpy hovered(s.area, &PlotArea::hovered);
        QSignalSpy left(s.area, &PlotArea::hover_left);
        QCPAxisRect* cur = s.area->rect(PLOT_CURRENT);
        const QPointF a = centre_of(cur);
        // The three moves arrive before the event loop runs, so the hover may only note them.
        // Nothing is reported yet, and each move replaces the one before.
        send_move(s.area->plot(), a - QPointF(100, 0));
        send_move(s.area->plot(), a - QPointF(50, 0));
        send_move(s.area->plot(), a);
        QCOMPARE(hovered.count(), 0);
        QVERIFY(s.area->hover()->pending());
        QTRY_COMPARE_WITH_TIMEOUT(hovered.count(), 1, 500);
        const double x = cur->axis(QCPAxis::atBottom)->pixelToCoord(a.x());
        // The index must belong to the last of the three positions, found by turning its pixel
        // back into a time.
        QCOMPARE(hovered.at(0).at(0).value<qsizetype>(), *rec.nearest(x));
        // At 30 per second one interval is about 33 ms, so 80 ms cover two of them. A report for
        // one of the earlier moves would show up within that time.
        QTest::qWait(80);
        QCOMPARE(hovered.count(), 1);

        // Into the gap between two plots: hidden at once, and nothing waiting shows it again.
        send_move(s.area->plot(), a + QPointF(30, 0));
        // Half the gap below the outer edge of the current plot lies in no axis rectangle.
        const QPointF gap(a.x(), cur->outerRect().bottom() + PLOT_GAP / 2.0);
        send_move(s.area->plot(), gap);
        QCOMPARE(left.count(), 1);
        QVERIFY(!s.area->hover()->shown());
        QVERIFY(!s.area->hover()->crosshair(PLOT_CURRENT)->visible());
        QVERIFY(!s.area->hover()->tag(PLOT_POWER)->visible());
        QTest::qWait(80);
        QCOMPARE(hovered.count(), 1);
        QVERIFY(!s.area->hover()->shown());

        // Leaving the widget hides it too.
        send_move(s.area->plot(), a);
        QTRY_COMPARE_WITH_TIMEOUT(hovered.count(), 2, 500);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(s.area->plot(), &leave);
        QCOMPARE(left.count(), 2);
    }

    void hover_does_nothing_on_an_empty_recording() {
        Recording rec;
        Shown s(rec);
        // The position is a valid one over the paper; it is the lack of a nearest sample that has
        // to keep the hover hidden.
        s.area->hover()->deliver(centre_of(s.area->rect(PLOT_CURRENT)));
        QVERIFY(!s.area->hover()->shown());
    }

    // A dense step (points every half pixel, the jump between two of them) wherever it falls
    // between the pixels, up and down, for each pen of the plots: across the middle of the jump
    // the band is as wide as the pen (less half a pixel for the whole columns), and the flats
    // beside it are as tall as the pen, not taller.
    void band_is_as_heavy_on_a_step_as_on_a_flat_data() {
        // Four pens, five positions and two directions make 40 rows. The positions differ by
        // tenths of a pixel, as the width of a column-wise band depends on where the jump falls
        // between the columns.
        QTest::addColumn<double>("pen");
        QTest::addColumn<double>("jump");
        QTest::addColumn<bool>("up");
        for (double pen : {2.4, 1.8, 1.6, 1.4})
            for (double jump : {50.0, 50.1, 50.2, 50.3, 50.4})
                for (bool up : {true, false})
                    QTest::addRow("pen %.1f at %.1f %s", pen, jump, up ? "up" : "down") << pen << jump << up;
    }
    void band_is_as_heavy_on_a_step_as_on_a_flat() {
        QFETCH(double, pen);
        QFETCH(double, jump);
        QFETCH(bool, up);
        // Pixel rows count downwards, so a step up goes from 80 to 20.
        const double before = up ? 80.0 : 20.0, after = up ? 20.0 : 80.0;
        QVector<QPointF> step;
        // 121 points from 30 pixels before the jump to 30 after it. The point at the jump itself
        // already has the new height, so the rise lies in the half pixel before it.
        for (int k = -60; k <= 60; ++k) {
            const double x = jump + 0.5 * k;
            step << QPointF(x, x < jump ? before : after);
        }
        // The band is meant for lines denser than the pixels; the test makes sure its input is of
        // that kind.
        QVERIFY(denser_than_pixels(step, 0, 100));
        const QVector<QRectF> band = band_columns(step, pen, 0, 100);
        // Across the middle: the rectangles that hold y = 50 lie side by side.
        double left = 1e9, right = -1e9, covered = 0;
        for (const QRectF& r : band)
            if (r.top() <= 50.0 && r.bottom() >= 50.0) {
                left = std::min(left, r.left());
                right = std::max(right, r.right());
                covered += r.width();
            }
        // The widths add up to the whole extent only if the rectangles neither overlap nor leave a
        // gap. An overlap would show darker with a translucent pen.
        QCOMPARE(covered, right - left);
        // For the pen of 2.4 the stroke may be between 1.9 and 3.9 pixels wide.
        QVERIFY2(right - left >= pen - 0.5, qPrintable(QString::asprintf("%.2f px wide", right - left)));
        // At most the whole columns the pen touches across the jump's own half pixel.
        QVERIFY2(right - left <= pen + 1.5, qPrintable(QString::asprintf("%.2f px wide", right - left)));
        // Away from the step the band is the pen's height.
        for (const QRectF& r : band)
            if (r.right() < jump - 3 || r.left() > jump + 3) QCOMPARE(r.height(), pen);
    }

    void band_columns_cover_the_line() {
        auto united = [](const QVector<QRectF>& rects) {
            QRectF box;
            for (const QRectF& r : rects)
                box = box.united(r);
            return box;
        };
        // A flat line: a band of the pen's width from the first to the last point, one
        // rectangle per pixel column, side by side.
        QVector<QPointF> flat;
        for (int k = 0; k <= 40; ++k)
            flat << QPointF(10.0 + k * 0.5, 50.0);
        QVERIFY(denser_than_pixels(flat, 0, 100));
        const auto cols = band_columns(flat, 2.4, 0, 100);
        QCOMPARE(cols.size(), 1); // level: the columns merge into one rectangle
        const QRectF box = united(cols);
        // Half of the pen's 2.4 goes above and below the line at 50, and the same 1.2 is added at
        // both ends.
        QCOMPARE(box.top(), 48.8);
        QCOMPARE(box.bottom(), 51.2);
        QCOMPARE(box.left(), 10.0 - 1.2);
        QCOMPARE(box.right(), 30.0 + 1.2);
        // A ramp keeps one rectangle per column, side by side.
        QVector<QPointF> ramp;
        for (int k = 0; k <= 40; ++k)
            ramp << QPointF(10.0 + k * 0.5, 50.0 + k);
        const auto ramped = band_columns(ramp, 2.4, 0, 100);
        // The columns are centred on whole pixels: from 10 to 30 there are 21, each from half a
        // pixel before its centre to half a pixel after, with two points in most of them.
        QCOMPARE(ramped.size(), 21);
        // The first and last columns are left out because the pen lengthens the band there, so
        // they are not plain columns one pixel wide.
        for (qsizetype k = 1; k + 1 < ramped.size(); ++k) {
            QCOMPARE(ramped[k].left(), 10.0 + double(k) - 0.5);
            QCOMPARE(ramped[k].width(), 1.0);
            QVERIFY(ramped[k].top() > ramped[k - 1].top());
        }
        // A spike at the last point reaches its value, widened by the pen, in the last column.
        flat << QPointF(30.4, 5.0);
        const auto spiked = band_columns(flat, 2.4, 0, 100);
        QCOMPARE(spiked.back().top(), 5.0 - 1.2);
        QVERIFY(spiked.back().right() >= 30.4);
        // A steep step reaches into the columns beside it, as the pen's round reach would: the
        // vertical stroke is as wide as the pen, not one column.
        QVector<QPointF> step{{10, 80}, {20, 80}, {20.2, 20}, {30, 20}};
        int full = 0;
        for (const QRectF& r : band_columns(step, 2.4, 0, 100))
            full += r.top() < 21.0 && r.bottom() > 79.0;
        QCOMPARE(full, 3);
        // Gaps (not a number) split the band; points outside the clip are cut off.
        QVector<QPointF> gap{{1, 1}, {2, 2}, {qQNaN(), qQNaN()}, {5, 5}, {6, 6}, {-1e9, 0}};
        // With a pen of 1 the left part ends near 2.5 and the right part starts near 4.5, so
        // nothing may lie between 3 and 4.
        for (const QRectF& r : band_columns(gap, 1.0, 0, 10))
            QVERIFY(r.right() <= 3.0 || r.left() >= 4.0);
        QVector<QPointF> wide{{-1e9, 10}, {1e9, 10}};
        const QRectF clipped = united(band_columns(wide, 2.0, 0, 100));
        // The 1.5 beyond the clip is half the pen, 1, plus half a column. Without clipping, ends
        // this far out would ask for two thousand million columns.
        QVERIFY(clipped.left() >= -1.5 && clipped.right() <= 101.5);
        // Points four pixels apart are not dense, so such a line is not a case for the band.
        QVERIFY(!denser_than_pixels({{1, 1}, {5, 2}, {9, 3}}, 0, 100));
        // Level runs lose their inner points only.
        const QVector<QPointF> level{{0, 5}, {1, 5}, {2, 5}, {3, 6}, {4, 6}, {5, 6}, {6, 6}};
        // The first and last points of a run have to stay, because the line bends there: (1, 5),
        // (4, 6) and (5, 6) go, while (2, 5) and (3, 6) keep the slope between the two levels.
        QCOMPARE(without_level_runs(level), (QVector<QPointF>{{0, 5}, {2, 5}, {3, 6}, {6, 6}}));
    }
};

// This main creates the application object that widgets need before they can exist. The include
// after it brings in the generated meta-object code, required because the class is declared in a
// source file and not in a header.
QTEST_MAIN(TestPlots)
#include "test_plots.moc"
