/*
 * Checks how FlowLayout breaks boxes of known size into lines, by comparing heightForWidth() and
 * the resulting box geometry with numbers worked out by hand. Unless a test passes another
 * spacing, neighbours and lines are both 8 px apart, so n boxes of 50 px need 58n - 8 px. Flow
 * builds a host with bare boxes for several tests, while others fill a host themselves. These
 * hosts stay unshown and are laid out by calling setGeometry() directly;
 * parent_follows_the_wrapping() shows a real window and waits for the event loop to do the same
 * work.
 */
#include "look/flowlayout.h"

#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

using namespace kelvra;

namespace {

// A child with a fixed preferred size; its minimum size hint may be larger.
class Box : public QWidget {
public:
    // With the default minimum of 0 x 0 a box is sized by its hint alone, which keeps the
    // arithmetic in the tests simple.
    Box(QSize hint, QSize minimum = QSize(0, 0)) : hint_(hint), minimum_(minimum) {}
    QSize sizeHint() const override { return hint_; }
    QSize minimumSizeHint() const override { return minimum_; }

private:
    QSize hint_;
    QSize minimum_;
};

// A container whose flow layout holds boxes of the given widths, 20 px high.
struct Flow {
    // Owns the layout and, once addWidget() has reparented them, the boxes, so the raw pointers
    // below are valid as long as the Flow lives.
    QWidget host;
    FlowLayout* layout;
    QList<Box*> boxes;

    explicit Flow(const QList<int>& widths, QMargins margins = QMargins()) {
        layout = new FlowLayout(&host);
        // Set even when zero: a layout otherwise takes its margins from the style, and the
        // expected positions would vary with the platform.
        layout->setContentsMargins(margins);
        for (int w : widths) {
            auto* b = new Box(QSize(w, 20));
            boxes << b;
            layout->addWidget(b);
        }
    }
    // Places the items in a rectangle of the given width, as the parent would.
    void place(int width) { layout->setGeometry(QRect(0, 0, width, layout->heightForWidth(width))); }
};

using Rects = QList<QRect>;

} // namespace

class TestFlowLayout : public QObject {
    Q_OBJECT
private slots:
    void wraps_data() {
        QTest::addColumn<QList<int>>("widths");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<Rects>("rects");
        // Five boxes need 5 * 50 + 4 * 8 = 282 px for a single line, the limit that the rows for
        // 282 and 281 px test from both sides.
        const QList<int> five{50, 50, 50, 50, 50};
        QTest::newRow("one line")
            << five << 400 << 20
            << Rects{{0, 0, 50, 20}, {58, 0, 50, 20}, {116, 0, 50, 20}, {174, 0, 50, 20}, {232, 0, 50, 20}};
        QTest::newRow("exactly fits")
            << five << 282 << 20
            << Rects{{0, 0, 50, 20}, {58, 0, 50, 20}, {116, 0, 50, 20}, {174, 0, 50, 20}, {232, 0, 50, 20}};
        QTest::newRow("one pixel short wraps the last")
            << five << 281 << 48
            << Rects{{0, 0, 50, 20}, {58, 0, 50, 20}, {116, 0, 50, 20}, {174, 0, 50, 20}, {0, 28, 50, 20}};
        // Three boxes take 166 px and a fourth would need 224, so the line breaks at 200. Two
        // lines make 20 + 8 + 20 = 48.
        QTest::newRow("three and two")
            << five << 200 << 48
            << Rects{{0, 0, 50, 20}, {58, 0, 50, 20}, {116, 0, 50, 20}, {0, 28, 50, 20}, {58, 28, 50, 20}};
        // Two boxes would need 108 px, so at 100 each gets its own line: 5 * 20 + 4 * 8 = 132.
        QTest::newRow("one per line")
            << five << 100 << 132
            << Rects{{0, 0, 50, 20}, {0, 28, 50, 20}, {0, 56, 50, 20}, {0, 84, 50, 20}, {0, 112, 50, 20}};
        QTest::newRow("narrower than any item, nothing shrinks")
            << five << 10 << 132
            << Rects{{0, 0, 50, 20}, {0, 28, 50, 20}, {0, 56, 50, 20}, {0, 84, 50, 20}, {0, 112, 50, 20}};
        // The 300 px box fits on no line of 200 px, so it keeps its width and sticks out. The box
        // after it starts a third line, giving 3 * 20 + 2 * 8 = 76.
        QTest::newRow("over-wide item alone on its line")
            << QList<int>{50, 300, 50} << 200 << 76
            << Rects{{0, 0, 50, 20}, {0, 28, 300, 20}, {0, 56, 50, 20}};
        // An item too wide for an empty line must not cause a break before itself, or a blank line
        // would appear at the top and the height would be 76 instead of 48.
        QTest::newRow("over-wide item first") << QList<int>{300, 50, 50} << 200 << 48
                                              << Rects{{0, 0, 300, 20}, {0, 28, 50, 20}, {58, 28, 50, 20}};
        QTest::newRow("empty") << QList<int>{} << 200 << 0 << Rects{};
    }
    void wraps() {
        QFETCH(QList<int>, widths);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(Rects, rects);
        Flow f(widths);
        // The height is asked for before anything is placed, so the answer has to come from the
        // width alone. The placement afterwards must agree with it.
        QCOMPARE(f.layout->heightForWidth(width), height);
        f.place(width);
        Rects got;
        for (Box* b : f.boxes)
            got << b->geometry();
        QCOMPARE(got, rects);
    }

    void height_grows_by_line_and_spacing_per_wrap() {
        Flow f({50, 50, 50, 50, 50, 50});
        // 50 + 8 per item: k items per line need 58k - 8 px
        QCOMPARE(f.layout->heightForWidth(342), 20);          // 6 per line
        QCOMPARE(f.layout->heightForWidth(166), 20 + 28);     // 3 per line
        QCOMPARE(f.layout->heightForWidth(108), 20 + 2 * 28); // 2 per line
        QCOMPARE(f.layout->heightForWidth(50), 20 + 5 * 28);  // 1 per line
    }

    void line_height_is_the_tallest_item() {
        QWidget host;
        auto* layout = new FlowLayout(&host, 4);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* a = new Box(QSize(40, 10));
        auto* b = new Box(QSize(40, 30));
        auto* c = new Box(QSize(40, 10));
        layout->addWidget(a);
        layout->addWidget(b);
        layout->addWidget(c);
        // Two boxes take 40 + 4 + 40 = 84 of the 90 px and a third would need 128. The first line
        // is as high as b, so the height is 30 + 4 + 10 = 44.
        QCOMPARE(layout->heightForWidth(90), 30 + 4 + 10);
        layout->setGeometry(QRect(0, 0, 90, 44));
        QCOMPARE(a->geometry(), QRect(0, 0, 40, 10)); // shares the top edge of its line
        QCOMPARE(b->geometry(), QRect(44, 0, 40, 30));
        QCOMPARE(c->geometry(), QRect(0, 34, 40, 10));
    }

    void margins_surround_the_items() {
        Flow f({50, 50}, QMargins(5, 6, 7, 9));
        QCOMPARE(f.layout->heightForWidth(200), 6 + 20 + 9);
        // 5 + 50 + 8 + 50 + 7 = 120 fits one line; one pixel less wraps
        QCOMPARE(f.layout->heightForWidth(120), 35);
        // The wrapped content is 20 + 8 + 20 = 48 high, between a top margin of 6 and a bottom
        // margin of 9, which makes 63.
        QCOMPARE(f.layout->heightForWidth(119), 6 + 48 + 9);
        // A rectangle away from the origin shows that positions are offset by its corner plus the
        // margins: x is 10 + 5 = 15, y is 100 + 6 = 106, and the second line lies 28 lower at 134.
        f.layout->setGeometry(QRect(10, 100, 119, 63));
        QCOMPARE(f.boxes[0]->geometry(), QRect(15, 106, 50, 20));
        QCOMPARE(f.boxes[1]->geometry(), QRect(15, 134, 50, 20));
    }

    void minimum_size_hint_enlarges_an_item() {
        QWidget host;
        auto* layout = new FlowLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        // Width and height are enlarged separately: the larger of 30 and 60 gives a width of 60,
        // the larger of 20 and 10 a height of 20. The next box therefore starts at 60 + 8 = 68.
        auto* a = new Box(QSize(30, 20), QSize(60, 10));
        auto* b = new Box(QSize(30, 20));
        layout->addWidget(a);
        layout->addWidget(b);
        layout->setGeometry(QRect(0, 0, 400, 20));
        QCOMPARE(a->geometry(), QRect(0, 0, 60, 20));
        QCOMPARE(b->geometry(), QRect(68, 0, 30, 20));
    }

    void hidden_children_take_no_room() {
        Flow f({50, 50, 50, 50});
        // The host is never shown, so none of its boxes is on screen. What has to count is the
        // explicit hide(), not whether a box is visible at the moment.
        f.boxes[1]->hide();
        f.boxes[2]->hide();
        // The two boxes left need 108 px and fit; counting the hidden ones, or just the spacing
        // around them, would break the line or shift the last box from x = 58.
        QCOMPARE(f.layout->heightForWidth(120), 20);
        f.place(120);
        QCOMPARE(f.boxes[0]->geometry(), QRect(0, 0, 50, 20));
        QCOMPARE(f.boxes[3]->geometry(), QRect(58, 0, 50, 20));
        f.boxes[2]->show();
        // Three boxes need 166 px, so the one shown again forces a second line.
        QCOMPARE(f.layout->heightForWidth(120), 48);
    }

    void parent_follows_the_wrapping() {
        QWidget window;
        auto* outer = new QVBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* row = new QWidget;
        auto* flow = new FlowLayout(row);
        flow->setContentsMargins(0, 0, 0, 0);
        QList<Box*> boxes;
        for (int i = 0; i < 4; ++i) {
            boxes << new Box(QSize(50, 20));
            flow->addWidget(boxes.last());
        }
        outer->addWidget(row);
        // The stretch takes the spare height of the window, so the row's height comes from its own
        // layout.
        outer->addStretch();
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Layout requests are handled in the event loop, so these comparisons retry until it has
        // caught up. At 300 px the four boxes need 224 and share one line.
        QTRY_COMPARE(boxes[3]->geometry(), QRect(174, 0, 50, 20));
        window.resize(120, 200);
        QTRY_COMPARE(boxes[3]->geometry(), QRect(58, 28, 50, 20));
        QTRY_VERIFY(row->height() >= 48);
        // hiding a child closes the gap once the layout runs again
        boxes[1]->hide();
        QTRY_COMPARE(boxes[2]->geometry(), QRect(58, 0, 50, 20));
    }

    void minimum_size_and_size_hint() {
        QWidget host;
        auto* layout = new FlowLayout(&host);
        layout->setContentsMargins(1, 2, 3, 4);
        // With no items the minimum is just the margins: 1 + 3 = 4 wide and 2 + 4 = 6 high.
        QCOMPARE(layout->minimumSize(), QSize(4, 6));
        layout->addWidget(new Box(QSize(50, 20), QSize(40, 10)));
        layout->addWidget(new Box(QSize(50, 20), QSize(20, 30)));
        auto* hidden = new Box(QSize(50, 20), QSize(500, 500));
        layout->addWidget(hidden);
        hidden->hide();
        // Width and height are maxima over the visible boxes and may come from different ones: 40
        // from the first, 30 from the second. The hidden 500 x 500 box must not count.
        QCOMPARE(layout->minimumSize(), QSize(40 + 4, 30 + 6));
        QCOMPARE(layout->sizeHint(), layout->minimumSize());
    }

    void layout_protocol() {
        QWidget host;
        auto* layout = new FlowLayout(&host, 3);
        QCOMPARE(layout->spacing(), 3);
        QCOMPARE(FlowLayout().spacing(), 8);
        QCOMPARE(layout->expandingDirections(), Qt::Orientations());
        QVERIFY(layout->hasHeightForWidth());
        auto* a = new Box(QSize(10, 10));
        auto* b = new Box(QSize(10, 10));
        layout->addWidget(a);
        layout->addWidget(b);
        QCOMPARE(layout->count(), 2);
        QCOMPARE(layout->itemAt(1)->widget(), b);
        // An index out of range has to give null rather than fail, because Qt walks a layout by
        // calling itemAt() with rising indexes until it returns null.
        QCOMPARE(layout->itemAt(2), nullptr);
        QCOMPARE(layout->itemAt(-1), nullptr);
        QCOMPARE(layout->takeAt(5), nullptr);
        QCOMPARE(layout->takeAt(-1), nullptr);
        // takeAt() hands the item over to the caller, hence the unique_ptr. Deleting the item
        // leaves its widget alone, which still belongs to host.
        std::unique_ptr<QLayoutItem> taken(layout->takeAt(0));
        QCOMPARE(taken->widget(), a);
        QCOMPARE(layout->count(), 1);
        QCOMPARE(layout->itemAt(0)->widget(), b);
        // A null item is ignored and does not raise the count, so code walking the items need not
        // expect a null among them.
        layout->addItem(nullptr);
        QCOMPARE(layout->count(), 1);
    }
};

QTEST_MAIN(TestFlowLayout)
#include "test_flowlayout.moc"
