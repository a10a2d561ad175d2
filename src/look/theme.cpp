/*
 * Turns the colour table into QColor values, style sheet text and arrow image files. The style
 * sheet is built in the constructor of ThemeState, which draws the arrows first and then expands
 * the placeholders of the rules, since a rule may need an arrow's path. ARROWS, QSS and init_theme
 * all reach that one object through state(). Code that runs during the build, such as draw_arrow,
 * hex and css_tint, must not call those three, because re-entering the initialisation of a
 * function-local static is undefined behaviour.
 */
#include "look/theme.h"

#include <QDir>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kelvra {

namespace {

// hex, and through it color, tint and css_tint, resolve their tokens here. The reference stays
// valid because COLORS has static storage. A misspelled token throws instead of giving some
// fallback colour, so a wrong name in a style rule stops the build of the style sheet.
const ColorToken& entry(std::string_view token) {
    for (const ColorToken& c : COLORS)
        if (c.token == token) return c;
    throw std::out_of_range("unknown colour token: " + std::string(token));
}

// Arrow images are drawn at twice the size the style sheet shows them (8 x 5).
constexpr int ARROW_W = 8;
constexpr int ARROW_H = 5;
constexpr int ARROW_SCALE = 2;

// One arrow file to draw: key is the name a rule uses in {arrow:key}, while direction and token
// decide the shape and the fill colour.
struct ArrowSpec {
    const char* key;
    const char* direction;
    std::string_view token;
};
// The plain keys serve the resting state, _hot the hover state and _off the disabled state. File
// names are made from direction and colour, so these entries get separate files only while their
// three tokens have different colours.
constexpr std::array<ArrowSpec, 6> ARROW_SPECS{{
    {"down", "down", "muted"},
    {"up", "up", "muted"},
    {"down_hot", "down", "text"},
    {"up_hot", "up", "text"},
    {"down_off", "down", "card_border"},
    {"up_off", "up", "card_border"},
}};

// The style sheet, rule by rule in the order they must appear (later rules win among equal
// specificity). Bodies name colours as {token}, fonts as {MONO}/{SANS}/{CONDENSED}, the two
// derived colours as {accent_hover}/{danger_tint} and arrow files as {arrow:key}.
struct Rule {
    // The selector is copied as it stands; only the body is expanded. A body therefore cannot
    // contain a literal brace, and the braces around it are added when the sheet is put together.
    const char* selector;
    const char* body;
};
// An attribute such as [pending="true"] weighs as much as a state such as :focus, so order decides
// between them. The pending and error rules follow the focus rule, which lets their border colours
// show while the field has the focus, and error follows pending. For the same reason the disabled
// arrow rules come after the hover ones.
constexpr Rule RULES[] = {
    {"*", "font-family: {SANS}; font-size: 13px;"},
    {"QMainWindow, QWidget", "background-color: {bg}; color: {text};"},
    {"QGroupBox", "background-color: {card}; border: 1px solid {card_border}; border-radius: 2px; "
                  "margin-top: 14px; padding: 8px 10px 8px 10px;"},
    {"QGroupBox::title", "subcontrol-origin: margin; left: 8px; padding: 0 4px; color: {text}; "
                         "font-family: {CONDENSED}; font-weight: 600; font-size: 14px;"},
    {"QLabel", "background: transparent;"},
    {"QPushButton", "background-color: {well}; border: 1px solid {card_border}; border-radius: 2px; "
                    "padding: 6px 12px; color: {text};"},
    {"QPushButton:hover", "border-color: {muted};"},
    {"QPushButton:pressed", "background-color: {bg};"},
    {"QPushButton:disabled", "color: {muted}; background-color: {card};"},
    {R"(QPushButton[accent="true"])",
     "background-color: {accent}; border-color: {accent}; color: {well}; font-weight: 600;"},
    {R"(QPushButton[accent="true"]:hover)", "background-color: {accent_hover};"},
    {R"(QPushButton[accent="true"]:disabled)",
     "background-color: {card_border}; border-color: {card_border}; color: {well};"},
    {R"(QPushButton[danger="true"])", "border-color: {danger}; color: {danger}; font-weight: 600;"},
    {R"(QPushButton[danger="true"]:hover)", "background-color: {danger_tint};"},
    {R"(QPushButton[danger="true"]:checked)", "background-color: {danger}; color: {well};"},
    // Semi-bold in both states: the style sheet's checked weight does not reach the button's
    // size hint, so a lighter unchecked face would leave the checked text too little room.
    {R"(QPushButton[seg="true"])", "padding: 6px 18px; font-weight: 600;"},
    {R"(QPushButton[seg="true"]:checked)",
     "background-color: {text}; border-color: {text}; color: {well}; font-weight: 600;"},
    {"QDoubleSpinBox, QSpinBox, QComboBox, QLineEdit",
     "background-color: {well}; border: 1px solid {card_border}; border-radius: 2px; padding: 5px 8px; "
     "font-family: {MONO}; color: {text}; selection-background-color: {graticule};"},
    {"QDoubleSpinBox:focus, QSpinBox:focus, QComboBox:focus, QLineEdit:focus", "border-color: {ucell};"},
    {R"(QDoubleSpinBox[pending="true"], QSpinBox[pending="true"])", "border-color: {pending};"},
    {R"(QDoubleSpinBox[error="true"], QSpinBox[error="true"])", "border-color: {danger};"},
    {"QAbstractSpinBox::up-button, QAbstractSpinBox::down-button",
     "subcontrol-origin: border; background: transparent; border: none; width: 18px;"},
    {"QAbstractSpinBox::up-button", "subcontrol-position: top right; margin: 2px 2px 0 0;"},
    {"QAbstractSpinBox::down-button", "subcontrol-position: bottom right; margin: 0 2px 2px 0;"},
    {"QAbstractSpinBox::up-arrow", "width: 8px; height: 5px; image: url({arrow:up});"},
    {"QAbstractSpinBox::down-arrow", "width: 8px; height: 5px; image: url({arrow:down});"},
    {"QAbstractSpinBox::up-arrow:hover", "image: url({arrow:up_hot});"},
    {"QAbstractSpinBox::down-arrow:hover", "image: url({arrow:down_hot});"},
    {"QAbstractSpinBox::up-arrow:disabled, QAbstractSpinBox::up-arrow:off", "image: url({arrow:up_off});"},
    {"QAbstractSpinBox::down-arrow:disabled, QAbstractSpinBox::down-arrow:off",
     "image: url({arrow:down_off});"},
    {"QComboBox::drop-down", "border: none; width: 22px;"},
    {"QComboBox::down-arrow", "width: 8px; height: 5px; image: url({arrow:down});"},
    {"QComboBox::down-arrow:hover", "image: url({arrow:down_hot});"},
    {"QComboBox QAbstractItemView", "background-color: {well}; border: 1px solid {card_border}; "
                                    "selection-background-color: {bg}; selection-color: {text};"},
    {"QSlider::groove:horizontal", "height: 3px; background: {card_border};"},
    {"QSlider::sub-page:horizontal", "background: {text};"},
    {"QSlider::handle:horizontal", "background: {well}; border: 1px solid {text}; width: 10px; height: 18px; "
                                   "margin: -8px 0; border-radius: 2px;"},
    {"QCheckBox", "color: {text};"},
    {"QCheckBox::indicator", "width: 12px; height: 12px; border: 1px solid {muted}; border-radius: 2px; "
                             "background-color: {well};"},
    {"QCheckBox::indicator:hover", "border-color: {text};"},
    {"QCheckBox::indicator:checked", "background-color: {text}; border-color: {text};"},
    {"QListWidget, QListView#runs, QTableWidget",
     "background-color: {well}; border: 1px solid {card_border}; border-radius: 2px; outline: none;"},
    {"QListWidget::item, QListView#runs::item", "border-radius: 2px;"},
    {"QListWidget::item:selected, QListView#runs::item:selected", "background-color: {bg};"},
    {"QListWidget::item:hover:!selected, QListView#runs::item:hover:!selected", "background-color: {card};"},
    {"QStatusBar", "color: {muted}; font-family: {MONO}; font-size: 11px;"},
    {"QScrollArea", "background: transparent; border: none;"},
    {"QScrollBar:vertical", "background: transparent; width: 10px; margin: 0;"},
    {"QScrollBar::handle:vertical", "background: {card_border}; border-radius: 2px; min-height: 30px;"},
    {"QScrollBar::handle:vertical:hover", "background: {muted};"},
    {"QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical, QScrollBar::add-page:vertical, "
     "QScrollBar::sub-page:vertical",
     "height: 0; background: none;"},
    {R"(QLabel[hint="true"])", "color: {muted}; font-size: 11px;"},
    {"QToolTip", "background-color: {well}; color: {text}; border: 1px solid {card_border};"},
    {"QMessageBox, QDialog, QInputDialog", "background-color: {bg};"},
};

// Resolves the text between two braces. The fixed names are tried first and anything left over is
// taken as a colour token, so a new token works in a rule without a change here, unless it shares
// a name with one of the fixed ones. An unknown name throws std::out_of_range from hex.
QString placeholder_value(const QString& name, const QMap<QString, QString>& arrows) {
    if (name == QLatin1String("MONO")) return QString::fromUtf8(MONO);
    if (name == QLatin1String("SANS")) return QString::fromUtf8(SANS);
    if (name == QLatin1String("CONDENSED")) return QString::fromUtf8(CONDENSED);
    if (name == QLatin1String("accent_hover")) return QString::fromUtf8(ACCENT_HOVER);
    if (name == QLatin1String("danger_tint")) return css_tint("danger", DANGER_TINT_ALPHA);
    if (name.startsWith(QLatin1String("arrow:"))) {
        // Cuts off the six characters of "arrow:", so "arrow:up_hot" looks up "up_hot".
        const QString key = name.mid(6);
        if (!arrows.contains(key)) throw std::logic_error("style sheet names no arrow " + key.toStdString());
        return arrows.value(key);
    }
    return hex(name.toStdString());
}

// Copies the body in one pass and replaces each {name} on the way. Inserted values are not scanned
// again. For "color: {text};" it appends "color: ", then "#15191E", and goes on behind the closing
// brace with ";".
QString fill(const char* body, const QMap<QString, QString>& arrows) {
    const QString text = QString::fromUtf8(body);
    QString out;
    out.reserve(text.size() * 2);
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('{'), i);
        // No placeholder is left, so the rest of the body is copied unchanged. This is also the
        // whole path for a body without any.
        if (open < 0) {
            out += text.mid(i);
            break;
        }
        const qsizetype close = text.indexOf(QLatin1Char('}'), open);
        if (close < 0) throw std::logic_error("unclosed placeholder in style sheet rule");
        out += text.mid(i, open - i);
        out += placeholder_value(text.mid(open + 1, close - open - 1), arrows);
        i = close + 1;
    }
    return out;
}

struct ThemeState {
    QMap<QString, QString> arrows;
    QString qss;

    ThemeState() {
        // This loop has to finish before the rules are expanded: fill reads the paths from arrows
        // and throws when a key is not there yet.
        for (const ArrowSpec& a : ARROW_SPECS)
            arrows.insert(QString::fromLatin1(a.key), draw_arrow(QString::fromLatin1(a.direction), a.token));
        for (const Rule& rule : RULES)
            qss += QString::fromUtf8(rule.selector) + QStringLiteral(" { ") + fill(rule.body, arrows) +
                   QStringLiteral(" }\n");
    }
};

// Built on first use; a function-local static is initialised once even across threads.
const ThemeState& state() {
    // If the constructor throws, the static counts as not initialised and the next call starts the
    // build again.
    static const ThemeState s;
    return s;
}

} // namespace

QString hex(std::string_view token) {
    // A string_view need not end in a null character, so the length is passed along with the
    // pointer.
    const std::string_view h = entry(token).hex;
    return QString::fromLatin1(h.data(), qsizetype(h.size()));
}

QColor color(std::string_view token) {
    return QColor(hex(token));
}

QColor tint(std::string_view token, int alpha) {
    QColor c = color(token);
    c.setAlpha(std::clamp(alpha, 0, 255));
    return c;
}

// For "danger" (#C3262E) at alpha 28 the result is "rgba(195, 38, 46, 0.110)", as 28 / 255 is
// 0.1098. Alpha is clamped before the division, which keeps the last number between 0 and 1.
QString css_tint(std::string_view token, int alpha) {
    const QColor c = color(token);
    // QString::asprintf formats in the C locale: always a decimal point.
    return QString::asprintf("rgba(%d, %d, %d, %.3f)", c.red(), c.green(), c.blue(),
                             std::clamp(alpha, 0, 255) / 255.0);
}

QImage arrow_image(const QString& direction, std::string_view token) {
    constexpr int w = ARROW_W * ARROW_SCALE;
    constexpr int h = ARROW_H * ARROW_SCALE;
    // A plain image, not a screen pixmap, so that drawing works before the application exists.
    QImage image(w, h, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, and the triangle covers only part of them, so the rest
    // must be cleared first.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color(token));
    QPainterPath path;
    // On the 16 x 10 image, "down" runs from (0, 0) to (16, 0) with its tip at (8, 10). The other
    // branch mirrors it, with the base at y = 10 and the tip at (8, 0).
    if (direction == QLatin1String("down")) {
        path.moveTo(0, 0);
        path.lineTo(w, 0);
        path.lineTo(w / 2, h);
    } else {
        path.moveTo(0, h);
        path.lineTo(w, h);
        path.lineTo(w / 2, 0);
    }
    path.closeSubpath();
    p.drawPath(path);
    // Ends the painting explicitly, so that no active painter refers to the image when it is
    // returned.
    p.end();
    return image;
}

namespace {

// The folder of this process's arrow images: made anew with mode 0700 under the temporary
// folder, so no other user can plant a file or a link under the names drawn into it (a fixed
// name in the shared folder could be a link to one of the user's files, overwritten with a
// PNG). Removed when the process ends. Empty when it cannot be made.
const QString& arrow_folder() {
    // QTemporaryDir replaces the trailing XXXXXX with random characters. Being static, the folder
    // is created at the first arrow and shared by all later ones.
    static QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QStringLiteral("kelvra-look-XXXXXX")));
    static const QString path = folder.isValid() ? folder.path() : QString();
    return path;
}

} // namespace

QString draw_arrow(const QString& direction, std::string_view token) {
    const QImage image = arrow_image(direction, token);
    // mid(1) drops the "#", so "down" with "muted" gives "kelvra-arrow-down-66707C.png". Two calls
    // with the same direction and colour write the same file.
    const QString name = QStringLiteral("kelvra-arrow-%1-%2.png").arg(direction, hex(token).mid(1));
    const QString& folder = arrow_folder();
    if (folder.isEmpty()) return name; // a missing image: the stepper shows no arrow
    QString path = QDir(folder).filePath(name);
    // The path ends up inside url(...) in the style sheet, where a backslash would be read as an
    // escape character.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Drawn again, the image replaces the old one in one step.
    QSaveFile file(path);
    // Without commit, QSaveFile discards what was written, so a failed save leaves an earlier
    // image under this name untouched. The path is returned either way.
    if (file.open(QIODevice::WriteOnly) && image.save(&file, "PNG")) file.commit();
    return path;
}

// Only the side effect of the first state() call matters here. An exception from an unknown token
// or arrow key in a rule comes out at this point if nothing has used the theme before.
void init_theme() {
    state();
}

// This reference, like the one from QSS, points into the static state and stays valid until static
// objects are destroyed at exit.
const QMap<QString, QString>& ARROWS() {
    return state().arrows;
}

const QString& QSS() {
    return state().qss;
}

} // namespace kelvra
