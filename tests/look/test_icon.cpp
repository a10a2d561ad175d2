/*
 * Renders the icon at several edge lengths and compares single pixels with the theme's colour
 * tokens. Positions are given on a 1024 grid and scaled to the image, so one table of sample
 * points serves the sizes it lists. Separate tests cover transparency around the body, the shading
 * under the curve, edges of zero or less, and the set of sizes in the window icon.
 */
#include "look/icon.h"
#include "look/theme.h"

#include <QTest>

using namespace kelvra;

class TestIcon : public QObject {
    Q_OBJECT
private slots:
    // Without an argument the edge is 1024. The body spans 96 to 927 on that grid, so (110, 110)
    // and (913, 913) are within its bounds and are clear just because the corners are rounded,
    // while (50, 512) lies left of it.
    void full_size_has_clear_corners() {
        const QImage image = render();
        QCOMPARE(image.size(), QSize(1024, 1024));
        QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
        // outside the body's rounded square: the corners and the diagonal inside its bounds
        for (QPoint p : {QPoint(0, 0), QPoint(1023, 0), QPoint(0, 1023), QPoint(1023, 1023), QPoint(110, 110),
                         QPoint(913, 913), QPoint(50, 512)})
            QCOMPARE(image.pixelColor(p).alpha(), 0);
    }

    // Sample points in units of the 1024 grid, against the token drawn there.
    void mark_data() {
        QTest::addColumn<int>("edge");
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<QString>("token");
        for (int edge : {1024, 512, 256}) {
            const QByteArray e = QByteArray::number(edge);
            QTest::newRow(e + " body") << edge << QPointF(128, 512) << "bg";
            QTest::newRow(e + " rim") << edge << QPointF(164.5, 512) << "card_border";
            QTest::newRow(e + " paper") << edge << QPointF(200, 400) << "screen";
            QTest::newRow(e + " end dot") << edge << QPointF(760, 300) << "current";
            // where the curve runs into the end dot, the dot's rim cuts it off in paper colour
            QTest::newRow(e + " dot rim over the curve") << edge << QPointF(709.3, 323.6) << "screen";
            QTest::newRow(e + " base line") << edge << QPointF(300, 706) << "current";
            // Both knee line samples share one x and differ in y: 252 falls on a dash, 286.8 into
            // the gap after it, where the paper shows through.
            QTest::newRow(e + " knee line dash") << edge << QPointF(374.4, 242 + 10) << "breakthrough";
            QTest::newRow(e + " knee line gap") << edge << QPointF(374.4, 242 + 30.8 + 14) << "screen";
        }
    }
    void mark() {
        QFETCH(int, edge);
        QFETCH(QPointF, at);
        QFETCH(QString, token);
        const QImage image = render(edge);
        QCOMPARE(image.size(), QSize(edge, edge));
        // Scales the grid point and rounds it to a pixel: at edge 256 the point (709.3, 323.6)
        // becomes (177.3, 80.9) and then (177, 81).
        const QPoint px = (at * (edge / 1024.0)).toPoint();
        const QColor got = image.pixelColor(px);
        const QColor want = color(token.toStdString());
        QCOMPARE(got.alpha(), 255);
        // antialiasing and scaling may shade a pixel slightly
        QVERIFY2(qAbs(got.red() - want.red()) <= 6 && qAbs(got.green() - want.green()) <= 6 &&
                     qAbs(got.blue() - want.blue()) <= 6,
                 qPrintable(got.name() + QStringLiteral(" vs ") + want.name()));
    }

    void shading_under_the_curve() {
        const QImage image = render();
        const QColor paper = color("screen");
        const QColor shade = image.pixelColor(700, 600); // under the curve, above the base line
        QCOMPARE(shade.alpha(), 255);
        // The shade must be darker than the paper but by less than 40, so it reads as a tint and
        // not as a solid area.
        QVERIFY(shade.red() < paper.red() && shade.red() > paper.red() - 40);
        QCOMPARE(image.pixelColor(500, 250), paper); // above the curve
    }

    void body_scales_with_the_edge() {
        const QImage half = render(512);
        // The body's sides at 96 and 928 halve to 48 and 464, whole pixels, so alpha jumps from 0
        // to 255 between neighbouring columns without a blended one.
        QCOMPARE(half.pixelColor(47, 256).alpha(), 0);
        QCOMPARE(half.pixelColor(48, 256).alpha(), 255);
        QCOMPARE(half.pixelColor(48, 256).name().toUpper(), hex("bg"));
        QCOMPARE(half.pixelColor(463, 256).alpha(), 255);
        QCOMPARE(half.pixelColor(464, 256).alpha(), 0);
    }

    void no_image_for_no_edge() {
        // An edge of zero or less gives a null image; 1 is the smallest that gives a picture.
        QVERIFY(render(0).isNull());
        QVERIFY(render(-4).isNull());
        QCOMPARE(render(1).size(), QSize(1, 1));
    }

    void window_icon_sizes() {
        const QIcon icon = app_icon();
        QList<QSize> expected;
        for (int s : {16, 32, 48, 64, 128, 256})
            expected << QSize(s, s);
        QList<QSize> got = icon.availableSizes();
        // Sorted by width so that the comparison does not depend on the order in which QIcon lists
        // its sizes.
        std::sort(got.begin(), got.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
        QCOMPARE(got, expected);
        QCOMPARE(icon.pixmap(QSize(48, 48)).size(), QSize(48, 48));
        // A list passed in replaces the default sizes rather than adding to them.
        QCOMPARE(app_icon({64}).availableSizes(), QList<QSize>{QSize(64, 64)});
    }
};

QTEST_MAIN(TestIcon)
#include "test_icon.moc"
