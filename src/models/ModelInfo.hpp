#pragma once

#include <cstdint>

#include "models/ModelDescriptor.hpp"
#include "models/ModelStatus.hpp"

namespace quorlane {

// A catalogue entry with its probed status and the bytes it has on disk.
struct ModelInfo {
    ModelDescriptor descriptor;
    ModelStatus status;
    std::int64_t onDiskBytes = 0;

    bool operator==(const ModelInfo&) const = default;
};

}  // namespace quorlane
