#pragma once

#include "windows/ZonePreview.hpp"

namespace quorlane {

// The click-through snap preview window. Main thread.
class ZonePreviewPresenting {
public:
    virtual ~ZonePreviewPresenting() = default;
    virtual void show(const ZonePreview& preview) = 0;
    virtual void hide() = 0;
};

}  // namespace quorlane
