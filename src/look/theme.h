#pragma once
// The program's colours, fonts and application style sheet.
//
// A light look: a grey chassis carries the controls in pale cards, the plots are drawn on
// an off-white paper, and each measured quantity has a pen colour of its own. Everything
// else names colours only by the tokens below and fonts only by the three font stacks.

#include <QColor>
#include <QImage>
#include <QMap>
#include <QString>

#include <array>
#include <string_view>

namespace kelvra {

// One colour token: its name and its colour as upper-case "#RRGGBB" text.
struct ColorToken {
    std::string_view token;
    std::string_view hex;
};

// Several tokens share a value; they stay separate tokens, and a caller names the token of
// its meaning (`regulate` for a healthy phase, `accent` for the go button).
inline constexpr std::array<ColorToken, 20> COLORS{{
    {"screen", "#FCFCF9"},       // plot paper, marker rims, icon paper
    {"graticule", "#9FB7D1"},    // plot axes and box; selection in text inputs
    {"bg", "#E9ECEF"},           // the chassis: window, widgets, dialogs
    {"card", "#F6F7F8"},         // cards, disabled buttons, quiet backgrounds
    {"card_border", "#CBD2DA"},  // borders of cards, buttons, inputs and lists
    {"well", "#FFFFFF"},         // inputs, buttons, lists; lettering on filled buttons
    {"text", "#15191E"},         // ordinary text; checked segments
    {"muted", "#66707C"},        // secondary text, hints, status bar
    {"current", "#15191E"},      // cell current trace
    {"ucell", "#1D5BD1"},        // cell voltage trace; focus border of inputs
    {"uctrl", "#22876A"},        // control voltage trace
    {"power", "#7A3DBF"},        // power trace
    {"setpoint", "#7C8792"},     // setpoint line
    {"breakthrough", "#D18A16"}, // breakthrough voltage line and shading
    {"idle", "#66707C"},         // phase "Bereit"
    {"approach", "#D18A16"},     // phase "Anfahren"
    {"regulate", "#1E8E4E"},     // phase "Regelung"; a healthy connection
    {"accent", "#1E8E4E"},       // the filled go button; emphasised text
    {"danger", "#C3262E"},       // danger buttons, error borders, faults
    {"pending", "#D18A16"},      // a write not yet confirmed; warnings
}};

// True when `token` names an entry of COLORS.
constexpr bool is_color_token(std::string_view token) {
    for (const ColorToken& c : COLORS)
        if (c.token == token) return true;
    return false;
}

// The "#RRGGBB" text of a token. An unknown token is a programming error and throws
// std::out_of_range.
QString hex(std::string_view token);
// The opaque colour of a token (throws std::out_of_range for an unknown token).
QColor color(std::string_view token);
// The token's colour with the given alpha, 0 (clear) to 255 (opaque); alpha is clamped to
// that range.
QColor tint(std::string_view token, int alpha);
// The same colour as style-sheet text "rgba(r, g, b, a)" with a = alpha / 255 to three
// decimals. Style sheets take no eight-digit hex colours, so every translucent colour in a
// style sheet goes through this form.
QString css_tint(std::string_view token, int alpha);

// Font stacks, as style-sheet font-family lists (for "font-family: %s;").
inline constexpr char MONO[] = R"("SF Mono", "Menlo", "DejaVu Sans Mono", "Consolas", monospace)";
inline constexpr char SANS[] = R"("Avenir Next", "Helvetica Neue", "Segoe UI", sans-serif)";
// The condensed stack ends in condensed faces that come with the systems themselves (Windows'
// Bahnschrift, Debian's fonts-dejavu-extra), for the machines without the faces named first.
inline constexpr char CONDENSED[] = R"("Avenir Next Condensed", "Avenir Next", "Helvetica Neue", )"
                                    R"("Bahnschrift Condensed", "DejaVu Sans Condensed", "Arial Narrow", sans-serif)";

// Fixed colours derived for the style sheet: the hover fill of the go button is a darker
// green of its own; the hover fill of a danger button is `danger` at alpha 28.
inline constexpr char ACCENT_HOVER[] = "#177A42";
inline constexpr int DANGER_TINT_ALPHA = 28;

// Draws one stepper arrow, 16 x 10 pixels (shown at 8 x 5), filled with the token's colour:
// pointing down for direction "down", up for anything else. Writes it as PNG named
// "kelvra-arrow-<direction>-<RRGGBB>.png" into this process's own folder (0700, under the
// temporary folder, removed at exit) and returns the path with forward slashes. Works
// before the application object exists. A failed write is not reported: no arrow shows.
QString draw_arrow(const QString& direction, std::string_view token);
// The arrow image as drawn by draw_arrow, without writing it.
QImage arrow_image(const QString& direction, std::string_view token);

// Draws the six arrow images and builds the style sheet. Called once at start-up before the
// application object is created; later calls (and the first use of ARROWS or QSS) do
// nothing more.
void init_theme();

// The six arrow files by key: down, up, down_hot, up_hot, down_off, up_off.
const QMap<QString, QString>& ARROWS();

// The complete application style sheet. Widgets choose variants of it through boolean
// dynamic properties: `accent`, `danger`, `seg` on push buttons, `hint` on labels,
// `pending` and `error` on spin boxes (re-apply with _repolish after a change).
const QString& QSS();

} // namespace kelvra
