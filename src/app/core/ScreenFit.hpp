#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QScreen;
class QWidget;

namespace quorlane {

// Keeps a top-level window, its window-manager frame included, inside the available area of the
// screen it appears on: a window wider or taller than that area is made smaller (its content
// scrolls where it needs more), and one that would stick out is moved in.
class ScreenFit {
public:
    // Where the window goes when it has no place of its own yet.
    enum class Placement {
        keep,    // where it is, moved only as far as it must to fit
        centre,  // centred on the screen
        overParent,  // centred over the window it belongs to (a sheet over its window)
    };

    // The window's own rectangle (its frame outside it) for a window of `wanted` size whose frame
    // is `frame`, inside `available`. With a `topLeft` (the window's own top-left corner) the
    // window stays there when it fits and is moved in only as far as it must; without, it is
    // centred. A size is never below 1×1.
    [[nodiscard]] static QRect fit(const QRect& available, const QSize& wanted, const QMargins& frame,
                                   std::optional<QPoint> topLeft);

    // Sizes and places `window`, about to be shown or already showing, inside the available area
    // of its screen; a minimum size larger than that area is lowered to it.
    static void apply(QWidget* window, Placement placement = Placement::keep);

    // The screen `window` appears on: its own once shown, else its owner window's, else the one
    // it was moved onto, else the one under the pointer.
    [[nodiscard]] static QScreen* screenFor(const QWidget* window);

    // The frame the window manager puts around `window`: its own once known, else that of another
    // framed window of ours, else a title bar and thin borders of a common size.
    [[nodiscard]] static QMargins frameFor(const QWidget* window, const QScreen* screen);
};

}  // namespace quorlane
