#pragma once
// Whether the texts of a laid-out window fit their rectangles, with the fonts this machine
// resolves: every visible label, button, check box, group title and lamp, found by walking
// the widget tree (so a panel added later is checked without being named here).

#include "look/widgets.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTextDocument>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

namespace kelvra::testing {

namespace fit_detail {

inline QString where(const QWidget* w) {
    QString path;
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        if (!p->objectName().isEmpty()) {
            path = p->objectName() + (path.isEmpty() ? QString() : QStringLiteral("/") + path);
            break;
        }
    }
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(w->metaObject()->className()), path);
}

inline QString report(const QWidget* w, const QString& text, QSize need, QSize room) {
    return QStringLiteral("%1 \"%2\": needs %3×%4, has %5×%6")
        .arg(where(w), text, QString::number(need.width()), QString::number(need.height()),
             QString::number(room.width()), QString::number(room.height()));
}

// Height is checked with a pixel of slack: a line box may round up past a tight layout
// without any glyph being cut.
inline bool fits(QSize need, QSize room) {
    return need.width() <= room.width() && need.height() <= room.height() + 1;
}

inline std::optional<QString> label_cut(const QLabel* label) {
    const QString text = label->text();
    if (text.isEmpty() || label->property("elides").toBool()) return std::nullopt;
    QRect room = label->contentsRect();
    const int m = label->margin();
    room.adjust(m, m, -m, -m);
    if (label->indent() > 0) room.adjust(label->indent(), 0, 0, 0);
    QSize need;
    if (qobject_cast<const ShortLabel*>(label)) {
        // Shortened on purpose, but never below its first MIN_CHARS characters' room.
        const QFontMetrics fm = label->fontMetrics();
        need = fm.size(Qt::TextSingleLine, text);
        need.setWidth(
            std::min(need.width(), fm.horizontalAdvance(QString(ShortLabel::MIN_CHARS, QLatin1Char('x')))));
    } else if (auto* fit = qobject_cast<const FitLabel*>(label)) {
        need = QFontMetrics(fit->fitted_font()).size(Qt::TextSingleLine, text);
    } else if (label->textFormat() == Qt::RichText ||
               (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument doc;
        doc.setDefaultFont(label->font());
        doc.setDocumentMargin(0);
        doc.setHtml(text);
        if (label->wordWrap()) {
            doc.setTextWidth(room.width());
            need = QSize(int(std::ceil(doc.idealWidth())), int(std::ceil(doc.size().height())));
        } else {
            need = doc.size().toSize();
        }
    } else if (label->wordWrap()) {
        need = label->fontMetrics()
                   .boundingRect(QRect(0, 0, room.width(), INT_MAX / 2),
                                 Qt::TextWordWrap | Qt::TextExpandTabs, text)
                   .size();
    } else {
        need = label->fontMetrics().size(Qt::TextExpandTabs, text);
    }
    if (fits(need, room.size())) return std::nullopt;
    return report(label, text, need, room.size());
}

inline std::optional<QString> button_cut(const QAbstractButton* button) {
    const QString text = button->text();
    if (text.isEmpty()) return std::nullopt;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = text;
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(button))
        element = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<const QRadioButton*>(button))
        element = QStyle::SE_RadioButtonContents;
    else if (!qobject_cast<const QPushButton*>(button))
        return std::nullopt; // tool buttons here carry icons
    const QRect room = button->style()->subElementRect(element, &option, button);
    QSize need = button->fontMetrics().size(Qt::TextShowMnemonic, text);
    if (!button->icon().isNull() && element == QStyle::SE_PushButtonContents)
        need.rwidth() += button->iconSize().width() + 4;
    // Sideways the text must stay inside the padding; up and down the line box may reach into
    // it (the glyphs are drawn centred over the whole button and are not clipped there).
    const QSize has(room.width(), button->height());
    if (fits(need, has)) return std::nullopt;
    return report(button, text, need, has);
}

inline std::optional<QString> title_cut(const QGroupBox* box) {
    if (box->title().isEmpty()) return std::nullopt;
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.subControls = QStyle::SC_GroupBoxLabel;
    if (box->isCheckable()) option.subControls |= QStyle::SC_GroupBoxCheckBox;
    const QRect room =
        box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    // The style lays the title out with its own rounding: a pixel of slack either way.
    const QSize need = box->fontMetrics().size(Qt::TextShowMnemonic, box->title()) - QSize(1, 1);
    // The title's room is its own text's box; a title cut by the group's width shows there.
    const QRect inside = room.intersected(box->rect());
    if (fits(need, inside.size())) return std::nullopt;
    return report(box, box->title(), need, inside.size());
}

} // namespace fit_detail

// The texts of `root` and everything shown in it that do not fit their rectangles, one line
// each naming the widget, the text, what it needs and what it has. Labels marked with the
// property "elides" shorten their text with "…" on purpose and are left out; a ShortLabel is
// checked for the room of its shortest form.
inline QStringList cut_texts(QWidget* root) {
    QStringList out;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(root->window()) || w->width() <= 0 || w->height() <= 0) continue;
        w->ensurePolished();
        std::optional<QString> cut;
        if (auto* label = qobject_cast<QLabel*>(w))
            cut = fit_detail::label_cut(label);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            cut = fit_detail::button_cut(button);
        else if (auto* box = qobject_cast<QGroupBox*>(w))
            cut = fit_detail::title_cut(box);
        if (!cut && (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)) &&
            !w->property("elides").toBool()) {
            // Sideways, a parent (a scroll area's viewport above all) may cut what fits its own
            // rectangle; up and down the column scrolls.
            int left = 0, right = w->width(); // the part of w's width still shown, in p's x
            for (QWidget* p = w; p != root->window() && p->parentWidget(); p = p->parentWidget()) {
                left = std::max(left + p->x(), 0);
                right = std::min(right + p->x(), p->parentWidget()->width());
                if (right - left < w->width()) {
                    cut = QStringLiteral("%1 \"%2\": %3 px cut sideways by %4")
                              .arg(fit_detail::where(w), w->property("text").toString(),
                                   QString::number(w->width() - std::max(0, right - left)),
                                   fit_detail::where(p->parentWidget()));
                    break;
                }
            }
        }
        if (cut) out << *cut;
    }
    return out;
}

} // namespace kelvra::testing
