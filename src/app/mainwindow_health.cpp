// Link health in the footer: what the line really delivers, beside the rate the operator
// chose, and the events when it falls short or keeps failing.
#include "app/mainwindow.h"

#include "link/client.h"
#include "look/theme.h"

#include <QLabel>
#include <QStatusBar>

namespace kelvra {

void MainWindow::_build_health_label() {
    // A permanent part of the status bar: the board's counters line and the write
    // confirmations come and go as messages beside it and never cover it.
    health_label = new QLabel(this);
    health_label->setObjectName(QStringLiteral("health"));
    health_label->setTextFormat(Qt::PlainText);
    // The status bar's own look; a style sheet rule for QStatusBar does not reach its children.
    health_label->setStyleSheet(QStringLiteral("color: %1; font-family: %2; font-size: 11px; padding: 0 6px;")
                                    .arg(hex("muted"), QString::fromLatin1(MONO)));
    statusBar()->addPermanentWidget(health_label);
}

void MainWindow::_watch_health() {
    // Connected before the window's own handlers, so the footer part is emptied before
    // `_on_disconnected` lets the client go (and with it every connection to it).
    connect(client, &Client::health, this, &MainWindow::_on_health);
    connect(client, &Client::connected, this, [this] { _health_watch.reset(); });
    connect(client, &Client::disconnected, this, [this] {
        health_label->clear();
        health_label->setToolTip(QString());
    });
}

void MainWindow::_on_health(const LinkHealth& summary) {
    if (!client) return; // a summary still queued from a client that was let go
    health_label->setText(health_line(summary));
    // The status bar hands its room to the message first; the figures keep their whole width.
    health_label->setMinimumWidth(health_label->sizeHint().width());
    health_label->setToolTip(health_tooltip(summary));
    for (const Event& event : _health_watch.observe(summary))
        _post(event);
}

} // namespace kelvra
