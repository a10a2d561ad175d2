/*
 * Checks the theme's colour tokens, tints, arrow images, font stacks and style sheet. The order in
 * main() matters: it points the temporary folder at a fresh directory, plants links there, and
 * calls init_theme() before any application object exists. What can be seen just at that moment is
 * kept in g_drawn_without_app and g_victims, which the tests read later. ARROWS() ties the parts
 * together, since the style sheet refers to the same image paths that the file tests open.
 */
#include "look/theme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <stdexcept>

using namespace kelvra;

namespace {
// Whether the arrow images were drawn before any application object existed, as the
// program does at start-up.
bool g_drawn_without_app = false;

// The files that another user's links, planted in the temporary folder under the names the
// arrow images once had there, point to.
QTemporaryDir* g_victims = nullptr;
// Two directions in three colours, the hex parts being those of muted, text and card_border.
// main() plants a link under each name, and arrows_in_a_private_folder() checks that the links
// were left alone.
const QStringList ARROW_NAMES{"kelvra-arrow-down-66707C.png", "kelvra-arrow-up-66707C.png",
                              "kelvra-arrow-down-15191E.png", "kelvra-arrow-up-15191E.png",
                              "kelvra-arrow-down-CBD2DA.png", "kelvra-arrow-up-CBD2DA.png"};
} // namespace

// Run by the main() below instead of QTEST_MAIN, which would create the application before the
// theme could be initialised without one.
class TestTheme : public QObject {
    Q_OBJECT
private slots:
    void colour_tokens_in_order() {
        const std::array<std::pair<const char*, const char*>, 20> expected{{
            {"screen", "#FCFCF9"},   {"graticule", "#9FB7D1"},    {"bg", "#E9ECEF"},
            {"card", "#F6F7F8"},     {"card_border", "#CBD2DA"},  {"well", "#FFFFFF"},
            {"text", "#15191E"},     {"muted", "#66707C"},        {"current", "#15191E"},
            {"ucell", "#1D5BD1"},    {"uctrl", "#22876A"},        {"power", "#7A3DBF"},
            {"setpoint", "#7C8792"}, {"breakthrough", "#D18A16"}, {"idle", "#66707C"},
            {"approach", "#D18A16"}, {"regulate", "#1E8E4E"},     {"accent", "#1E8E4E"},
            {"danger", "#C3262E"},   {"pending", "#D18A16"},
        }};
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // Compares by position, so a token that has moved fails here although the lookup by
            // name in the next line would still find it.
            QCOMPARE(COLORS[i].token, std::string_view(expected[i].first));
            QCOMPARE(hex(expected[i].first), QString::fromLatin1(expected[i].second));
        }
        // Evaluated while compiling, so is_color_token() has to stay usable in constant
        // expressions.
        static_assert(is_color_token("regulate") && !is_color_token("green"));
    }

    // Some tokens have the same value today, such as regulate and accent with #1E8E4E. They must
    // remain separate entries, so that one can be changed without the other.
    void shared_values_stay_separate_tokens() {
        QCOMPARE(color("regulate"), color("accent"));
        QCOMPARE(color("current"), color("text"));
        int regulate = 0, accent = 0;
        for (const ColorToken& c : COLORS) {
            // Adds 1 for a match and 0 otherwise; a total of 1 rules out both a missing and a
            // doubled entry.
            regulate += c.token == "regulate";
            accent += c.token == "accent";
        }
        QCOMPARE(regulate, 1);
        QCOMPARE(accent, 1);
    }

    // An unknown token throws instead of giving a default colour, and css_tint() passes the same
    // exception type on to its caller.
    void unknown_token_is_a_lookup_failure() {
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, color("green"));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, css_tint("", 10));
    }

    void css_tint_text_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("alpha");
        QTest::addColumn<QString>("css");
        // The alpha of 0 to 255 is written as a fraction with three decimals: 28 / 255 = 0.1098
        // becomes 0.110, and 18 / 255 = 0.0706 becomes 0.071. The first three numbers are the
        // token's hex value in decimal, #C3262E being 195, 38, 46.
        QTest::newRow("danger 28") << "danger" << 28 << "rgba(195, 38, 46, 0.110)";
        QTest::newRow("pending 18") << "pending" << 18 << "rgba(209, 138, 22, 0.071)";
        QTest::newRow("clear") << "danger" << 0 << "rgba(195, 38, 46, 0.000)";
        QTest::newRow("opaque") << "danger" << 255 << "rgba(195, 38, 46, 1.000)";
        QTest::newRow("chip lit") << "danger" << 36 << "rgba(195, 38, 46, 0.141)";
    }
    void css_tint_text() {
        QFETCH(QString, token);
        QFETCH(int, alpha);
        QFETCH(QString, css);
        // A German default locale must not turn the point into a comma.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(css_tint(token.toStdString(), alpha), css);
        // The default locale holds for the whole process, so the German one must not stay set for
        // the tests that follow.
        QLocale::setDefault(QLocale::c());
    }

    void tint_keeps_the_colour() {
        for (const ColorToken& c : COLORS) {
            const QColor opaque = tint(c.token, 255);
            QCOMPARE(opaque, color(c.token));
            QCOMPARE(opaque.alpha(), 255);
            // rgb() leaves the alpha out and reports the colour as opaque, so this compares just
            // the red, green and blue parts. The alpha is checked on its own in the next line.
            QCOMPARE(tint(c.token, 28).rgb(), opaque.rgb());
            QCOMPARE(tint(c.token, 28).alpha(), 28);
        }
    }

    // By now an application object exists, so the test can just read the flag that main() recorded
    // earlier.
    void arrows_written_before_the_application() { QVERIFY(g_drawn_without_app); }

    // The suffix of the key selects the colour: none is muted, _hot is text and _off is
    // card_border. The file name carries the direction and that token's hex value, so another
    // colour leads to another file name.
    void arrow_files_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("down");
        QTest::addColumn<QString>("token");
        QTest::newRow("down") << "down"
                              << "kelvra-arrow-down-66707C.png" << true << "muted";
        QTest::newRow("up") << "up"
                            << "kelvra-arrow-up-66707C.png" << false << "muted";
        QTest::newRow("down_hot") << "down_hot"
                                  << "kelvra-arrow-down-15191E.png" << true << "text";
        QTest::newRow("up_hot") << "up_hot"
                                << "kelvra-arrow-up-15191E.png" << false << "text";
        QTest::newRow("down_off") << "down_off"
                                  << "kelvra-arrow-down-CBD2DA.png" << true << "card_border";
        QTest::newRow("up_off") << "up_off"
                                << "kelvra-arrow-up-CBD2DA.png" << false << "card_border";
    }
    void arrow_files() {
        QFETCH(QString, key);
        QFETCH(QString, file);
        QFETCH(bool, down);
        QFETCH(QString, token);
        QCOMPARE(ARROWS().size(), 6);
        const QString path = ARROWS().value(key);
        // The path goes into url() in the style sheet, where a backslash would be read as an
        // escape, so it must use forward slashes.
        QVERIFY(!path.contains(QLatin1Char('\\')));
        QCOMPARE(QFileInfo(path).fileName(), file);
        // In a folder of the process's own under the temporary folder.
        const QFileInfo folder(QFileInfo(path).absolutePath());
        // The images lie exactly one level below the temporary folder: the parent of their folder
        // has to be the temporary folder itself.
        QCOMPARE(folder.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        const QImage image(path);
        QVERIFY(!image.isNull());
        // Twice the 8 x 5 px that the style sheet gives the spin box arrows, with the same
        // proportions.
        QCOMPARE(image.size(), QSize(16, 10));
        const QColor fill = color(token.toStdString());
        // The apex sits at the centre of the bottom edge (down) or the top edge (up); the
        // base spans the opposite edge in the fill colour, the far corners stay clear.
        const int apex_row = down ? 9 : 0;
        const int base_row = down ? 0 : 9;
        // With 16 columns the centre falls between 7 and 8, so the tip covers both just partly.
        // That is why these two are checked for some alpha and not for the full colour.
        QVERIFY(image.pixelColor(7, apex_row).alpha() > 0);
        QVERIFY(image.pixelColor(8, apex_row).alpha() > 0);
        QCOMPARE(image.pixelColor(0, apex_row).alpha(), 0);
        QCOMPARE(image.pixelColor(15, apex_row).alpha(), 0);
        // The middle of the base is fully covered, so the fill colour must appear there unblended.
        QCOMPARE(image.pixelColor(8, base_row).rgba(), fill.rgba());
    }

    // Another user can plant links in the shared temporary folder under any name the
    // program might use there; the arrow images must go where nobody else can put anything.
    void arrows_in_a_private_folder() {
        const QFileInfo folder(QFileInfo(ARROWS().value(QStringLiteral("down"))).absolutePath());
        QVERIFY(folder.isDir());
        // isDir() follows links and would accept one that leads to a folder, so a link has to be
        // ruled out separately.
        QVERIFY(!folder.isSymLink());
        // main() created the temporary folder in this same process, so its owner is the user the
        // test runs as.
        QCOMPARE(folder.ownerId(), QFileInfo(QDir::tempPath()).ownerId());
        // Qt reports the current user's rights in the User flags next to the Owner flags. Masking
        // the User flags leaves owner, group and others, and the result must be the owner's three
        // rights alone, which is mode 0700.
        QCOMPARE(folder.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (const QString& path : ARROWS())
            QCOMPARE(QFileInfo(path).absolutePath(), folder.absoluteFilePath());
        for (const QString& name : ARROW_NAMES) {
            // Two things could go wrong with a planted link. Replacing it would change its target,
            // checked here, and writing through it would change the file behind it, checked by the
            // content below.
            QCOMPARE(QFileInfo(QDir(QDir::tempPath()).filePath(name)).symLinkTarget(),
                     g_victims->filePath(name));
            QFile victim(g_victims->filePath(name));
            QVERIFY(victim.open(QIODevice::ReadOnly));
            QCOMPARE(victim.readAll(), QByteArray("someone's data"));
        }
    }

    // A direction other than "down" is not an error but gives the upward arrow, so a misspelt one
    // shows up as a wrong picture and not as a failure.
    void any_other_direction_points_up() {
        const QImage left = arrow_image(QStringLiteral("left"), "muted");
        QCOMPARE(left, arrow_image(QStringLiteral("up"), "muted"));
        QVERIFY(left != arrow_image(QStringLiteral("down"), "muted"));
    }

    void drawing_again_replaces_the_file() {
        // init_theme() has already written this file. Drawing it again must give the same path, as
        // style sheets already built refer to it, and leave a readable image there.
        const QString path = draw_arrow(QStringLiteral("down"), "muted");
        QCOMPARE(path, ARROWS().value(QStringLiteral("down")));
        QCOMPARE(QImage(path).size(), QSize(16, 10));
    }

    void style_sheet_rules_in_order() {
        // The order is part of the behaviour: where two rules match with equal weight, the later
        // one wins. So :pressed comes after :hover, and :disabled after both. A rule added to the
        // sheet needs its entry at the same place here.
        const QStringList expected{
            "*",
            "QMainWindow, QWidget",
            "QGroupBox",
            "QGroupBox::title",
            "QLabel",
            "QPushButton",
            "QPushButton:hover",
            "QPushButton:pressed",
            "QPushButton:disabled",
            R"(QPushButton[accent="true"])",
            R"(QPushButton[accent="true"]:hover)",
            R"(QPushButton[accent="true"]:disabled)",
            R"(QPushButton[danger="true"])",
            R"(QPushButton[danger="true"]:hover)",
            R"(QPushButton[danger="true"]:checked)",
            R"(QPushButton[seg="true"])",
            R"(QPushButton[seg="true"]:checked)",
            "QDoubleSpinBox, QSpinBox, QComboBox, QLineEdit",
            "QDoubleSpinBox:focus, QSpinBox:focus, QComboBox:focus, QLineEdit:focus",
            R"(QDoubleSpinBox[pending="true"], QSpinBox[pending="true"])",
            R"(QDoubleSpinBox[error="true"], QSpinBox[error="true"])",
            "QAbstractSpinBox::up-button, QAbstractSpinBox::down-button",
            "QAbstractSpinBox::up-button",
            "QAbstractSpinBox::down-button",
            "QAbstractSpinBox::up-arrow",
            "QAbstractSpinBox::down-arrow",
            "QAbstractSpinBox::up-arrow:hover",
            "QAbstractSpinBox::down-arrow:hover",
            "QAbstractSpinBox::up-arrow:disabled, QAbstractSpinBox::up-arrow:off",
            "QAbstractSpinBox::down-arrow:disabled, QAbstractSpinBox::down-arrow:off",
            "QComboBox::drop-down",
            "QComboBox::down-arrow",
            "QComboBox::down-arrow:hover",
            "QComboBox QAbstractItemView",
            "QSlider::groove:horizontal",
            "QSlider::sub-page:horizontal",
            "QSlider::handle:horizontal",
            "QCheckBox",
            "QCheckBox::indicator",
            "QCheckBox::indicator:hover",
            "QCheckBox::indicator:checked",
            "QListWidget, QListView#runs, QTableWidget",
            "QListWidget::item, QListView#runs::item",
            "QListWidget::item:selected, QListView#runs::item:selected",
            "QListWidget::item:hover:!selected, QListView#runs::item:hover:!selected",
            "QStatusBar",
            "QScrollArea",
            "QScrollBar:vertical",
            "QScrollBar::handle:vertical",
            "QScrollBar::handle:vertical:hover",
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical, QScrollBar::add-page:vertical, "
            "QScrollBar::sub-page:vertical",
            R"(QLabel[hint="true"])",
            "QToolTip",
            "QMessageBox, QDialog, QInputDialog",
        };
        QStringList selectors;
        // Captures the text before an opening brace as the selector and requires a body without
        // braces, which suits a sheet with no nested blocks. A list of selectors separated by
        // commas counts as one entry.
        static const QRegularExpression rule(QStringLiteral(R"(([^{}]+?)\s*\{([^{}]*)\})"));
        for (auto it = rule.globalMatch(QSS()); it.hasNext();)
            selectors << it.next().captured(1).trimmed();
        QCOMPARE(selectors, expected);
    }

    void style_sheet_values_data() {
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("body");
        const QString mono = QString::fromUtf8(MONO);
        QTest::newRow("default face") << "*" << QStringLiteral("font-family: %1; font-size: 13px;").arg(SANS);
        QTest::newRow("card title") << "QGroupBox::title"
                                    << QStringLiteral("subcontrol-origin: margin; left: 8px; padding: 0 4px; "
                                                      "color: #15191E; font-family: %1; font-weight: 600; "
                                                      "font-size: 14px;")
                                           .arg(CONDENSED);
        QTest::newRow("go hover") << R"(QPushButton[accent="true"]:hover)"
                                  << "background-color: #177A42;";
        // This is the text that css_tint() gives for danger at alpha 28.
        QTest::newRow("danger hover") << R"(QPushButton[danger="true"]:hover)"
                                      << "background-color: rgba(195, 38, 46, 0.110);";
        QTest::newRow("pending") << R"(QDoubleSpinBox[pending="true"], QSpinBox[pending="true"])"
                                 << "border-color: #D18A16;";
        QTest::newRow("status bar")
            << "QStatusBar" << QStringLiteral("color: #66707C; font-family: %1; font-size: 11px;").arg(mono);
        // The path is taken from ARROWS() at run time, because the folder belongs to the process
        // and its name is not known beforehand.
        QTest::newRow("up arrow") << "QAbstractSpinBox::up-arrow"
                                  << QStringLiteral("width: 8px; height: 5px; image: url(%1);")
                                         .arg(ARROWS().value(QStringLiteral("up")));
        QTest::newRow("combo arrow hot")
            << "QComboBox::down-arrow:hover"
            << QStringLiteral("image: url(%1);").arg(ARROWS().value(QStringLiteral("down_hot")));
    }
    void style_sheet_values() {
        QFETCH(QString, selector);
        QFETCH(QString, body);
        // Searches for the complete rule as text, so the spaces around the braces, the order of
        // the declarations and the line end have to match too.
        QVERIFY2(QSS().contains(selector + QStringLiteral(" { ") + body + QStringLiteral(" }\n")),
                 qPrintable(selector));
    }

    // The families are listed in order of preference, with names from several platforms, and each
    // stack ends in a generic family for systems that have none of them.
    void font_stacks() {
        QCOMPARE(QString::fromUtf8(MONO), R"("SF Mono", "Menlo", "DejaVu Sans Mono", "Consolas", monospace)");
        QCOMPARE(QString::fromUtf8(SANS), R"("Avenir Next", "Helvetica Neue", "Segoe UI", sans-serif)");
        QCOMPARE(QString::fromUtf8(CONDENSED),
                 R"("Avenir Next Condensed", "Avenir Next", "Helvetica Neue", "Bahnschrift Condensed", )"
                 R"("DejaVu Sans Condensed", "Arial Narrow", sans-serif)");
    }

    void qt_parses_the_style_sheet() {
        // A rule Qt cannot parse is dropped with a warning; none may be.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("parse|style ?sheet"),
                                                QRegularExpression::CaseInsensitiveOption));
        QWidget w;
        w.setStyleSheet(QSS());
        auto* layout = new QVBoxLayout(&w);
        auto* go = new QPushButton(QStringLiteral("Start"), &w);
        // Set before the window is shown, so the accent rule already matches when the button is
        // first polished.
        go->setProperty("accent", true);
        layout->addWidget(go);
        layout->addWidget(new QSpinBox(&w));
        layout->addWidget(new QLineEdit(&w));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Qt carries a background colour from the style sheet over into the widget's palette, so
        // this shows that the accent rule was applied and not merely parsed. name() gives lower
        // case letters, while hex() gives upper case.
        QCOMPARE(go->palette().color(QPalette::Button).name(QColor::HexRgb).toUpper(), hex("accent"));
    }
};

int main(int argc, char** argv) {
    // A temporary folder of the test's own, where links to someone's files wait under the
    // names the arrow images once had in the shared folder.
    QTemporaryDir temp;
    // Declared before the application and the test, so both directories outlive them and are
    // removed last. The files to protect are kept apart from the folder that holds the links.
    QTemporaryDir victims;
    // Without its folders the test cannot say anything, so a failed set-up ends the run with an
    // error code instead of a skipped check.
    if (!temp.isValid() || !victims.isValid()) return 1;
    // Points to a local of main(), which is valid for the tests because they run inside main().
    g_victims = &victims;
    // On Unix QDir::tempPath() reads this variable, so it must be set before init_theme() chooses
    // its folder. The two directories above were still created in the usual place.
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    for (const QString& name : ARROW_NAMES) {
        QFile victim(victims.filePath(name));
        // Each file gets known content that the test later expects to find unchanged.
        if (!victim.open(QIODevice::WriteOnly) || victim.write("someone's data") < 0) return 1;
        victim.close();
        // The first argument is the existing file and the second the link to create, so the link
        // sits in the temporary folder and points out of it.
        if (!QFile::link(victim.fileName(), temp.filePath(name))) return 1;
    }
    // As at the program's start: the images are drawn before the application object exists.
    init_theme();
    // Taken before the QApplication below is created, as instance() would no longer be null
    // afterwards. The loop then also requires that the six files exist on disk, and a single
    // missing one turns the flag false for good.
    g_drawn_without_app = QCoreApplication::instance() == nullptr && ARROWS().size() == 6;
    for (const QString& path : ARROWS())
        g_drawn_without_app = g_drawn_without_app && QFileInfo::exists(path);
    // Needed from here on for the tests that create widgets.
    QApplication app(argc, argv);
    TestTheme test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_theme.moc"
