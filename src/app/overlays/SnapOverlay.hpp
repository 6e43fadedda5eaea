#pragma once

#include <QColor>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/coordinator/ZonePreviewPresenting.hpp"
#include "geometry/SnapZone.hpp"
#include "windows/ZonePreview.hpp"

class QWidget;

namespace quorlane {

class WindowDestructionWatching;

// The preview of the snap zone a move would land in: a translucent rounded rectangle in the
// zone's colour over the zone's target frame, with the zone's name in the middle. The window
// never takes focus or clicks (they reach the windows below), stays above other windows and is
// left alone by the window manager. Without a compositing manager translucency cannot show, so
// only an outline and the name are drawn and the rest of the window is cut away.
// Main thread only; built hidden.
class SnapOverlay final : public ZonePreviewPresenting {
public:
    struct Style {
        QString text;
        QColor colour;
    };

    // `destruction`: tells when another client destroys the overlay's native window, which is
    // then made anew; none watches nothing.
    explicit SnapOverlay(std::shared_ptr<WindowDestructionWatching> destruction = nullptr);
    ~SnapOverlay() override;
    SnapOverlay(const SnapOverlay&) = delete;
    SnapOverlay& operator=(const SnapOverlay&) = delete;

    // Shows one zone; a new preview moves and recolours the same window.
    void show(const ZonePreview& preview) override;
    void hide() override;
    bool isVisible() const;

    // For the window manager's pending-zone callback: callable from any thread, it shows or hides
    // this overlay on the main thread, and does nothing once the overlay is gone.
    std::function<void(const std::optional<ZonePreview>&)> pendingZoneHandler();

    // The overlay's own wording and colour for a zone ("Left", "Top-Left Quarter").
    static Style style(SnapZone zone);

    // What is on screen, for tests.
    QWidget* window() const;
    QString labelText() const;
    bool isOutlineOnly() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace quorlane
