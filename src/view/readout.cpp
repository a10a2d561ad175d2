/*
 * Builds the rich-text strings of the live readings, hover tags and plane label from physical
 * rows. The functions that take a plot id look up its channel, unit and colour token in
 * HOVER_CHANNELS and choose the second line by plot. Colours and units travel as UTF-8 bytes,
 * which the %s of QString::asprintf expects. Nothing is kept between calls.
 */
#include "view/readout.h"

#include "look/theme.h"

#include <cfenv>
#include <cmath>
#include <limits>

namespace kelvra {

namespace {

QByteArray hex_of(std::string_view token) {
    return hex(token).toUtf8();
}

// A string_view need not end in a null byte; the QByteArray copy does, so its constData() can feed
// a %s.
QByteArray utf8(std::string_view text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

std::optional<int> percent_of(double value, std::optional<double> full_scale) {
    // A NaN full scale passes this test; the quotient is then NaN and fails the finiteness check
    // below.
    if (!full_scale || *full_scale == 0.0) return std::nullopt;
    const double pct = value / *full_scale * 100.0;
    // Converting a double outside the range of int is undefined, so the limit is tested before the
    // cast. A value of 3.0 on a full scale of 8.0 gives 37.5 and becomes 38.
    if (!std::isfinite(pct) || std::abs(pct) > double(std::numeric_limits<int>::max())) return std::nullopt;
    // nearbyint rounds in the current mode, which is to nearest with halves to even.
    return int(std::nearbyint(pct));
}

QString setpoint_subline(double setpoint, std::optional<double> full_scale) {
    QString sub = QString::asprintf("Soll %.1f A", setpoint);
    if (const auto pct = percent_of(setpoint, full_scale)) sub += QString::asprintf(" = %d %%", *pct);
    return sub;
}

QString reading_html(PlotId plot, const std::optional<PhysRow>& row, std::optional<double> full_scale) {
    // Nine %s in three groups of font, colour and text; the asprintf arguments below must keep
    // this order.
    static const char* const FORMAT =
        "<span style='font-family:%s;color:%s;font-size:26px;font-weight:600'>%s</span>"
        "<span style='font-family:%s;font-size:13px;color:%s'> %s</span>"
        "<br><span style='font-family:%s;font-size:11px;color:%s'>%s</span>";
    const PlotChannel& pc = HOVER_CHANNELS[std::size_t(plot)];
    const QByteArray muted = hex_of("muted");
    QByteArray value_color = muted;
    QByteArray value = "\u2014";
    QByteArray unit;
    QByteArray sub;
    if (row) {
        value_color = hex_of(pc.token);
        value = QByteArray::number((*row)[pc.channel], 'f', 1);
        unit = utf8(pc.unit);
        if (plot == PLOT_CURRENT)
            sub = setpoint_subline((*row)[CH_SETPOINT], full_scale).toUtf8();
        else if (plot == PLOT_VOLTAGE)
            sub = QString::asprintf("Durchbruch %.1f V", (*row)[CH_BREAKTHROUGH]).toUtf8();
    }
    return QString::asprintf(FORMAT, MONO, value_color.constData(), value.constData(), MONO,
                             muted.constData(), unit.constData(), MONO, muted.constData(), sub.constData());
}

QString hover_tag_html(PlotId plot, const PhysRow& row) {
    const PlotChannel& pc = HOVER_CHANNELS[std::size_t(plot)];
    const QByteArray muted = hex_of("muted");
    // The temporaries of hex_of and utf8 live until the end of the whole statement, so their
    // constData() pointers stay valid during the call.
    QString html =
        QString::asprintf("<span style='font-family:%s;font-size:12px;color:%s;font-weight:600'>%.1f</span>"
                          "<span style='font-family:%s;font-size:11px;color:%s'> %s</span>",
                          MONO, hex_of(pc.token).constData(), row[pc.channel], MONO, muted.constData(),
                          utf8(pc.unit).constData());
    QString second;
    if (plot == PLOT_CURRENT)
        second = QString::asprintf("Soll %.1f A", row[CH_SETPOINT]);
    else if (plot == PLOT_VOLTAGE)
        second = QString::asprintf("Durchbruch %.1f V", row[CH_BREAKTHROUGH]);
    if (!second.isEmpty())
        html += QString::asprintf("<br><span style='font-family:%s;font-size:11px;color:%s'>%s</span>", MONO,
                                  muted.constData(), second.toUtf8().constData());
    if (plot == PLOT_POWER)
        html += QString::asprintf("<br><span style='font-family:%s;font-size:11px;color:%s'>t %.1f s</span>",
                                  MONO, muted.constData(), row[CH_T]);
    return html;
}

// The outer span colours the numbers; the nested spans mute only the units.
QString plane_point_html(double u, double i) {
    const QByteArray muted = hex_of("muted");
    return QString::asprintf(
        "<span style='font-family:%s;font-size:12px;color:%s'>%.1f<span style='color:%s'> "
        "V</span>  %.1f<span style='color:%s'> A</span></span>",
        MONO, hex_of("text").constData(), u, muted.constData(), i, muted.constData());
}

} // namespace kelvra
