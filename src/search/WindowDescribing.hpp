#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/Clock.hpp"
#include "inference/WindowDescription.hpp"
#include "models/ModelLifecyclePolicy.hpp"
#include "windows/CapturedImage.hpp"

namespace quorlane {

// Why a describer gave no description; the runtime treats every failure as "no description".
struct WindowDescribeError {
    std::string message;
    bool operator==(const WindowDescribeError&) const = default;
};

// Writes a text description of a window snapshot: the text-recognition-only describer, or a
// model behind an endpoint.
class WindowDescribing {
public:
    // The label of the describer that only joins the recognised lines.
    static constexpr std::string_view vurOnlyLabel = "vur";

    virtual ~WindowDescribing() = default;

    // Short name for logs and provenance: "vur", "http-vlm" or "mlx".
    virtual std::string label() const = 0;
    // Makes the describer ready; answers whether it is.
    virtual bool prepare(std::stop_token stop) = 0;
    // Whether it can describe now.
    virtual bool isAvailable() { return true; }
    [[nodiscard]] virtual std::expected<WindowDescription, WindowDescribeError> describe(const CapturedImage& image,
                                                                          const std::string& prompt,
                                                                          std::stop_token stop) = 0;
    // Releases what has been idle longer than the policy allows.
    virtual void idleSweep(const ModelLifecyclePolicy& /*policy*/, WallTime /*now*/) {}
};

}  // namespace quorlane
