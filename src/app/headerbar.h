#pragma once
// The window's header: a top row and a wrapped row. When the top row runs out of room,
// its movable widget (the connection group) slides into the second row, so the state
// label never gets pushed out of view.

#include <QHBoxLayout>
#include <QWidget>

namespace kelvra {

class HeaderBar : public QWidget {
    Q_OBJECT
public:
    explicit HeaderBar(QWidget* parent = nullptr);

    QHBoxLayout* top() const { return top_; }
    QHBoxLayout* wrapped() const { return wrapped_; }

    void set_movable(QWidget* widget);
    bool is_wrapped() const { return wrapped_now_; }
    // Puts the movable widget into the row where it fits; nothing moves when it already is.
    void reflow();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QHBoxLayout* top_;
    QHBoxLayout* wrapped_;
    QWidget* movable_ = nullptr;
    bool wrapped_now_ = false;
};

} // namespace kelvra
