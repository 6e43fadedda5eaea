#pragma once

#include <QWidget>

class QLabel;

namespace quorlane {

// A small titled text of the grammar editor ("Say", "What happens"), selectable and wrapping.
class SpokenCommandInfoRow : public QWidget {
public:
    SpokenCommandInfoRow(const QString& title, const QString& text, bool monospaced, QWidget* parent = nullptr);

    void setText(const QString& text);
    QLabel* titleLabel() const { return title_; }
    QLabel* textLabel() const { return text_; }

private:
    QLabel* title_;
    QLabel* text_;
};

}  // namespace quorlane
