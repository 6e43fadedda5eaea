#pragma once

#include <QPushButton>

namespace quorlane {

// One segment of a section's backend picker (Built-in, On-device, Local API, Remote API): a
// checkable button of an exclusive group, read by screen readers as the radio button it is.
class CategorySegment final : public QPushButton {
    Q_OBJECT

public:
    explicit CategorySegment(const QString& text, QWidget* parent = nullptr);
};

}  // namespace quorlane
