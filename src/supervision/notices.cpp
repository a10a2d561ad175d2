#include "supervision/notices.h"

#include "look/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>

namespace kelvra {

namespace {

// A one-line label that never widens its row: a text longer than the room is cut off at
// the right end with an ellipsis. text() keeps the whole wording.
class CutLabel : public QLabel {
public:
    // Marked, so that checks for cut texts leave it out.
    CutLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { setProperty("elides", true); }

    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect room = contentsRect();
        QString line = text();
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QString shown = fontMetrics().elidedText(line, Qt::ElideRight, room.width());
        style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), shown,
                              foregroundRole());
    }
};

QString strip_style(Level level) {
    QString background;
    switch (level) {
    case Level::FAULT:
        background = css_tint("danger", 26);
        break;
    case Level::WARN:
        background = css_tint("pending", 18);
        break;
    case Level::INFO:
        background = hex("card");
        break;
    }
    return QStringLiteral(
               "QFrame#notice_strip {background-color: %1; border: 1px solid %2; border-radius: 3px;}")
        .arg(background, hex("card_border"));
}

} // namespace

QString action_label(const QString& key) {
    for (const auto& [k, label] : ACTION_LABELS)
        if (key == QLatin1String(k.data(), qsizetype(k.size())))
            return QString::fromUtf8(label.data(), qsizetype(label.size()));
    return key;
}

NoticeStrip::NoticeStrip(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("notice_strip"));
    setFixedHeight(HEIGHT);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QString::fromUtf8("Klick öffnet alle Meldungen"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 8, 0);
    row->setSpacing(10);

    bar_ = new QFrame(this);
    bar_->setFixedWidth(4);
    clock_ = new QLabel(this);
    clock_->setStyleSheet(QStringLiteral("font-family: %1; font-size: 11px; color: %2;")
                              .arg(QLatin1String(MONO), hex("muted")));
    text_ = new CutLabel(QStringLiteral("Keine Meldungen"), this);
    // Event texts quote run names, port texts and the servers' replies: shown as the text
    // they are, never guessed to be markup.
    text_->setTextFormat(Qt::PlainText);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    action_btn_ = new QPushButton(this);
    action_btn_->setProperty("accent", true);
    action_btn_->setCursor(Qt::ArrowCursor);
    action_btn_->hide();
    count_btn_ = new QPushButton(QStringLiteral("Meldungen"), this);
    count_btn_->setToolTip(QStringLiteral("Alle Meldungen dieser Sitzung"));
    count_btn_->setCursor(Qt::ArrowCursor);

    row->addWidget(bar_);
    row->addWidget(clock_);
    row->addWidget(text_, 1);
    row->addWidget(action_btn_);
    row->addWidget(count_btn_);

    connect(action_btn_, &QPushButton::clicked, this, &NoticeStrip::_on_action);
    connect(count_btn_, &QPushButton::clicked, this, &NoticeStrip::show_log);
    _paint(Level::INFO);
}

void NoticeStrip::post(const Event& event) {
    events_.append(event);
    clock_->setText(clock_text(event));
    text_->setText(event.text);
    // A tooltip has no format of its own: the text (and the advice under it) goes in escaped,
    // as paragraphs that also wrap when they are long.
    text_->setToolTip(Qt::convertFromPlainText(event.help.isEmpty() ? event.text
                                                                    : event.text + QStringLiteral("\n\n") + event.help));
    _paint(event.level);
    set_action(event.action);
    count_btn_->setText(QString::asprintf("Meldungen (%lld)", qlonglong(events_.size())));
    if (log_) log_->append(event);
}

void NoticeStrip::set_action(const std::optional<QString>& key) {
    if (!key || key->isEmpty()) {
        action_.reset();
        action_btn_->hide();
        return;
    }
    action_ = key;
    action_btn_->setText(action_label(*key));
    action_btn_->show();
}

void NoticeStrip::show_log() {
    if (!log_) {
        log_ = new EventLog(events_, window());
        connect(log_, &QDialog::finished, this, &NoticeStrip::_on_log_finished);
    }
    log_->show();
    log_->raise();
    log_->activateWindow();
}

void NoticeStrip::mousePressEvent(QMouseEvent* event) {
    // The buttons take their own presses; everything else on the strip opens the log.
    event->accept();
    show_log();
}

void NoticeStrip::_on_action() {
    if (action_) emit action_triggered(*action_);
}

void NoticeStrip::_on_log_finished() {
    // A closed log is forgotten; the next opening builds a new one from the full list.
    if (log_) log_->deleteLater();
    log_ = nullptr;
}

void NoticeStrip::_paint(Level level) {
    level_ = level;
    bar_->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(hex(level_color(level))));
    text_->setStyleSheet(QStringLiteral("color: %1;").arg(hex(level == Level::INFO ? "muted" : "text")));
    setStyleSheet(strip_style(level));
}

} // namespace kelvra
