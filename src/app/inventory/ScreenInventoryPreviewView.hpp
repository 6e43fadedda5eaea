#pragma once

#include <QImage>
#include <QWidget>

#include <optional>
#include <string>

namespace quorlane {

// An item's thumbnail in the Screen Inventory panel: the encoded preview scaled to fit an 86 by
// 54 rounded frame, or a dashed-rectangle symbol when there is none or it is not an image.
class ScreenInventoryPreviewView : public QWidget {
public:
    static constexpr int frameWidth = 86;
    static constexpr int frameHeight = 54;

    explicit ScreenInventoryPreviewView(QWidget* parent = nullptr);

    void setData(const std::optional<std::string>& data);
    bool showsImage() const { return !image_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

}  // namespace quorlane
