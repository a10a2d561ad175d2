// Reading and checking recipes: the shipped example, every fault with its place in the file,
// and the plan with its duration.
#include "runner/recipe.h"

#include <QDir>
#include <QTest>

using namespace kelvra;
using namespace kelvra::runner;

namespace {

// Valid on its own at a 6 A full scale. It becomes a fault once the caller passes a full scale
// below 1 A, which is how the table uses it with 0.5.
const char* const MINIMAL = "name = \"Lauf\"\n[[step]]\nset_a = 1.0\n";

// Returns the text of the first fault only. An accepted recipe yields "(accepted)", which matches
// none of the expected prefixes, so a row whose fault goes undetected fails and shows that word.
QString first_error(const QByteArray& text, double full_scale = 6.0) {
    try {
        parse_recipe(std::string_view(text.constData(), std::size_t(text.size())), QStringLiteral("r.toml"),
                     full_scale);
    } catch (const RecipeInvalid& e) {
        return e.errors().front().text();
    }
    return QStringLiteral("(accepted)");
}

} // namespace

class TestRecipe : public QObject {
    Q_OBJECT
private slots:
    // Checks the shipped example against literal values, so changing either the example or a
    // register scale means updating the numbers here.
    void example_reads_as_written() {
        const QString path =
            qEnvironmentVariable("KELVRA_TEST_DATA") + QStringLiteral("/../../examples/dauertest.toml");
        const Recipe r = read_recipe(QDir::cleanPath(path), 6.0);
        QCOMPARE(r.name, QStringLiteral("Dauertest 3 A"));
        QCOMPARE(r.port, QStringLiteral("bench-3.lab"));
        QCOMPARE(r.rate_hz, 25);
        QCOMPARE(r.abort_mask, STATUS_OVERCURRENT | STATUS_MEAS_FAULT | STATUS_COMMS_LOST);
        QCOMPARE(r.max_cell_voltage_v, 6.0);
        // In register-map order, as raw words.
        QCOMPARE(r.parameters.size(), std::size_t(4));
        QCOMPARE(r.parameters[0].reg, regs::ramp);
        // The ramp register counts tenths of an ampere per minute, so 60 stands for 6.0 A/min.
        // tune_ki, by contrast, is stored as the whole number itself.
        QCOMPARE(r.parameters[0].raw, 60);
        QCOMPARE(r.parameters[1].reg, regs::breakthrough);
        QCOMPARE(r.parameters[1].raw, 30);
        QCOMPARE(r.parameters[2].reg, regs::direction);
        QCOMPARE(r.parameters[2].raw, 0);
        QCOMPARE(r.parameters[3].reg, regs::tune_ki);
        QCOMPARE(r.parameters[3].raw, 50);
        QCOMPARE(r.ramp_raw(), 60);
        QCOMPARE(r.steps.size(), std::size_t(5));
        // 2.0 A to 3.0 A in 120 s is 0.5 A/min on the board's ramp register.
        QCOMPARE(r.steps[1].kind, StepKind::Ramp);
        // One ampere in two minutes is 0.5 A/min, and at ten counts per A/min that is 5.
        QCOMPARE(r.steps[1].ramp_raw_first, 5);
        QCOMPARE(r.steps[3].kind, StepKind::Repeat);
        QCOMPARE(r.steps[3].repeat, 50);
        // The block is one entry of the outer list with its two steps nested inside. That is why
        // the outer count above is 5 although the block runs 50 times.
        QCOMPARE(r.steps[3].steps.size(), std::size_t(2));
        QCOMPARE(r.formats, (QStringList{"xlsx", "csv"}));
        QCOMPARE(r.folder, QStringLiteral("~/Messungen"));
        // 600 + 120 + 10 + 50 x 900 + 0
        QCOMPARE(duration_of(r), 45730.0);
        // 45730 s is 12 x 3600 = 43200 s plus 2530 s, which is 42 min 10 s.
        QCOMPARE(plan_lines(r).last(), QStringLiteral("Gesamtdauer höchstens 12 h 42 min 10 s"));
    }

    // Columns count from 1. A fault in a value points at the value, a fault in a key at the key,
    // and a fault of a whole step at its [[step]] header.
    void faults_are_placed_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<double>("full_scale");
        // Column 9 is the second equals sign. The expected text stops after the position, so the
        // wording of the TOML parser's own message is left open.
        QTest::newRow("syntax") << QByteArray("name = \"Lauf\"\nslave = = 1\n") << "r.toml:2:9: " << 6.0;
        QTest::newRow("unknown top key") << QByteArray("name = \"Lauf\"\nspeed = 3\n[[step]]\nset_a = 1.0\n")
                                         << "r.toml:2:1: unknown key \"speed\"" << 6.0;
        // The key holds a "%1", which a later QString::arg call would replace if the key were
        // inserted first, and a letter that takes two bytes in UTF-8. Both have to come out
        // unchanged.
        QTest::newRow("hostile key")
            << QByteArray("name = \"Lauf\"\n[parameters]\n\"%1 ü\" = 3\n[[step]]\nset_a = 1.0\n")
            << "r.toml:3:1: unknown key \"%1 ü\" in [parameters]" << 6.0;
        QTest::newRow("unknown step key")
            << QByteArray("name = \"Lauf\"\n[[step]]\nset_a = 1.0\nwait_s = 3\n")
            << "r.toml:4:1: unknown key \"wait_s\" in a step" << 6.0;
        QTest::newRow("slave out of range")
            << QByteArray("name = \"Lauf\"\nslave = 248\n[[step]]\nset_a = 1.0\n")
            << "r.toml:2:9: slave = 248 is out of range (1 to 247)" << 6.0;
        QTest::newRow("rate") << QByteArray("name = \"Lauf\"\nrate_hz = 50\n[[step]]\nset_a = 1.0\n")
                              << "r.toml:2:11: rate_hz: expected 2, 5, 10 or 25" << 6.0;
        QTest::newRow("parameter out of range")
            << QByteArray("name = \"Lauf\"\n[parameters]\nbreakthrough = 40.5\n[[step]]\nset_a = 1.0\n")
            << "r.toml:3:16: breakthrough = 40.5 is out of range (0 to 40)" << 6.0;
        QTest::newRow("whole parameter as decimal")
            << QByteArray("name = \"Lauf\"\n[parameters]\ntune_ki = 50.5\n[[step]]\nset_a = 1.0\n")
            << "r.toml:3:11: tune_ki: expected a whole number" << 6.0;
        QTest::newRow("direction")
            << QByteArray("name = \"Lauf\"\n[parameters]\ndirection = \"C\"\n[[step]]\nset_a = 1.0\n")
            << "r.toml:3:13: direction: expected \"A\" or \"B\"" << 6.0;
        // The upper bound in the message is the full scale handed to the parser, here 0.5 A, so a
        // recipe that passes for one board can be refused for another.
        QTest::newRow("setpoint above full scale")
            << QByteArray(MINIMAL) << "r.toml:3:9: set_a = 1 is out of range (0 to 0.5)" << 0.5;
        QTest::newRow("setpoint above 12 A") << QByteArray("name = \"Lauf\"\n[[step]]\nset_a = 12.5\n")
                                             << "r.toml:3:9: set_a = 12.5 is out of range (0 to 12)" << 12.0;
        // Column 28 is the opening quote of "FIRE": the fault is placed at the offending array
        // element, not at the array or at the valid name before it.
        QTest::newRow("bad status bit")
            << QByteArray("name = \"Lauf\"\n[limits]\nabort_on = [\"OVERCURRENT\", \"FIRE\"]\n"
                          "[[step]]\nset_a = 1.0\n")
            << "r.toml:3:28: abort_on: expected a status bit name" << 6.0;
        // With no step key in the file there is nothing to point at, so the fault goes to 1:1. The
        // next row has an empty array and is placed at its bracket.
        QTest::newRow("no steps") << QByteArray("name = \"Lauf\"\n")
                                  << "r.toml:1:1: the recipe needs at least one [[step]]" << 6.0;
        QTest::newRow("empty steps") << QByteArray("name = \"Lauf\"\nstep = []\n")
                                     << "r.toml:2:8: step: the recipe needs at least one step" << 6.0;
        QTest::newRow("no name") << QByteArray("[[step]]\nset_a = 1.0\n")
                                 << "r.toml:1:1: the recipe needs a name" << 6.0;
        // The message names ramp_to_a before set_a although the recipe writes them the other way
        // round, so this row also fixes the order of the names.
        QTest::newRow("two actions")
            << QByteArray("name = \"Lauf\"\n[[step]]\nset_a = 1.0\nramp_to_a = 2.0\nover_s = 3\n")
            << "r.toml:2:1: a step does exactly one thing, this one has both ramp_to_a and set_a" << 6.0;
        QTest::newRow("companion of another action")
            << QByteArray("name = \"Lauf\"\n[[step]]\nset_a = 1.0\nover_s = 3\n")
            << "r.toml:4:1: \"over_s\" does not go with set_a" << 6.0;
        QTest::newRow("ramp without time") << QByteArray("name = \"Lauf\"\n[[step]]\nramp_to_a = 2.0\n")
                                           << "r.toml:2:1: ramp_to_a needs \"over_s\"" << 6.0;
        QTest::newRow("empty step") << QByteArray("name = \"Lauf\"\n[[step]]\n[[step]]\nset_a = 1.0\n")
                                    << "r.toml:2:1: a step needs one of" << 6.0;
        QTest::newRow("nested repeat")
            << QByteArray("name = \"Lauf\"\n[[step]]\nrepeat = 2\n[[step.steps]]\nrepeat = "
                          "3\n[[step.steps.steps]]\nset_a = 1.0\n")
            << "r.toml:5:10: a repeat block cannot hold another repeat block" << 6.0;
        QTest::newRow("empty block") << QByteArray("name = \"Lauf\"\n[[step]]\nrepeat = 2\nsteps = []\n")
                                     << "r.toml:4:9: steps: a repeat block needs at least one step" << 6.0;
        // 0.1 A in an hour is 0.0017 A/min: the register would read 0, "no limit".
        QTest::newRow("ramp too slow")
            << QByteArray("name = \"Lauf\"\n[[step]]\nramp_to_a = 0.1\nover_s = 3600\n")
            << "r.toml:2:1: ramp_to_a: 0 A to 0.1 A over 3600 s does not fit" << 6.0;
        // The recipe's own ramp parameter falls into the same trap when it rounds to 0.
        QTest::newRow("ramp parameter rounding to no limit")
            << QByteArray("name = \"Lauf\"\n[parameters]\nramp = 0.04\n[[step]]\nset_a = 1.0\n")
            << "r.toml:3:8: ramp = 0.04 is below the board's smallest rate" << 6.0;
        // Its second cycle rises from 0 again only through the block's own last setpoint.
        QTest::newRow("ramp too slow in later cycles")
            << QByteArray("name = \"Lauf\"\n[[step]]\nset_a = 1.0\n[[step]]\nrepeat = 2\n"
                          "[[step.steps]]\nramp_to_a = 1.0\nover_s = 3600\n[[step.steps]]\nset_a = 0.9\n")
            << "r.toml:6:1: ramp_to_a: 0.9 A to 1 A over 3600 s does not fit" << 6.0;
    }
    // Compares prefixes, so a row can pin just the place or the whole message. Only the first
    // fault counts, hence a row should contain a single one.
    void faults_are_placed() {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        QFETCH(double, full_scale);
        const QString got = first_error(text, full_scale);
        QVERIFY2(got.startsWith(expected), qPrintable(got));
    }

    // Four independent faults in one text: a wrong type, a value below its range, a negative
    // setpoint and a text where a number belongs. The parser has to carry on after each and report
    // them in file order.
    void every_fault_is_reported() {
        const QByteArray text("name = 3\nslave = 0\n[[step]]\nset_a = -1\n[[step]]\nhold_s = \"x\"\n");
        try {
            parse_recipe(std::string_view(text.constData(), std::size_t(text.size())),
                         QStringLiteral("r.toml"), 6.0);
            // QFAIL records the failure and leaves the test function, so an accepted recipe cannot
            // pass by skipping the catch block.
            QFAIL("accepted");
        } catch (const RecipeInvalid& e) {
            QStringList lines;
            for (const RecipeError& error : e.errors())
                lines << error.text();
            // Has to come before the indexed checks, because a shorter list would make lines[3] an
            // access out of range.
            QCOMPARE(lines.size(), 4);
            QVERIFY2(lines[0].startsWith(QStringLiteral("r.toml:1:8: name: expected a text")),
                     qPrintable(lines[0]));
            QVERIFY2(lines[1].startsWith(QStringLiteral("r.toml:2:9: slave = 0")), qPrintable(lines[1]));
            QVERIFY2(lines[2].startsWith(QStringLiteral("r.toml:4:9: set_a = -1")), qPrintable(lines[2]));
            QVERIFY2(lines[3].startsWith(QStringLiteral("r.toml:6:10: hold_s: expected a number")),
                     qPrintable(lines[3]));
        }
    }

    // 3 A down in 100000 s is about 0.0018 A/min, which rounds to 0 counts. A rise that slow is
    // refused, but a fall is accepted and keeps 0 in ramp_raw_first.
    void a_fall_needs_no_ramp_register() {
        const QByteArray text(
            "name = \"Lauf\"\n[[step]]\nset_a = 3.0\n[[step]]\nramp_to_a = 0.0\nover_s = 100000\n");
        const Recipe r = parse_recipe(std::string_view(text.constData(), std::size_t(text.size())),
                                      QStringLiteral("r"), 6.0);
        QCOMPARE(r.steps[1].ramp_raw_first, 0);
    }

    // An unreadable file is reported through the same exception as a bad recipe, placed at 1:1
    // since there is no text to point into. Callers need to handle only one kind of failure.
    void missing_file_is_an_error() {
        try {
            read_recipe(QStringLiteral("/nonexistent/r.toml"), 6.0);
            QFAIL("accepted");
        } catch (const RecipeInvalid& e) {
            QVERIFY(e.errors().front().text().startsWith(
                QStringLiteral("/nonexistent/r.toml:1:1: cannot read the recipe")));
        }
    }
};

QTEST_GUILESS_MAIN(TestRecipe)
#include "test_recipe.moc"
