#include "app/headerbar.h"

#include <QEvent>
#include <QVBoxLayout>

namespace kelvra {

HeaderBar::HeaderBar(QWidget* parent) : QWidget(parent) {
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    top_ = new QHBoxLayout();
    top_->setSpacing(8);
    wrapped_ = new QHBoxLayout();
    wrapped_->setSpacing(8);
    // The group keeps its own width in the second row and sits at the left, as it does above.
    wrapped_->addStretch(1);
    rows->addLayout(top_);
    rows->addLayout(wrapped_);
}

void HeaderBar::set_movable(QWidget* widget) { movable_ = widget; }

void HeaderBar::reflow() {
    if (!movable_ || movable_->isHidden()) return;
    int needed = movable_->sizeHint().width();
    for (int i = 0; i < top_->count(); ++i) {
        QWidget* w = top_->itemAt(i)->widget();
        if (!w || w == movable_ || w->isHidden()) continue; // stretches and spacers count nothing
        needed += w->sizeHint().width() + top_->spacing();
    }
    const bool wrap = needed > width();
    if (wrap == wrapped_now_) return;
    (wrapped_now_ ? wrapped_ : top_)->removeWidget(movable_);
    (wrap ? wrapped_ : top_)->insertWidget(0, movable_);
    wrapped_now_ = wrap;
}

bool HeaderBar::event(QEvent* event) {
    const bool done = QWidget::event(event);
    // A text of the header grew or shrank without the header being resized (on connecting,
    // the port's name and the firmware appear): the row it fits in may have changed.
    if (event->type() == QEvent::LayoutRequest) reflow();
    return done;
}

void HeaderBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    reflow();
}

void HeaderBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reflow();
}

} // namespace kelvra
