/*
 * Locates a phrase with one model call: locate detects, picks a box with bestDetection, scales its
 * centre to image pixels and maps that to a global point. Once the model has been called, each
 * outcome is reported as one step, NotVisible or Pinpointed.
 */
#include "agent/LocateAnythingLocator.hpp"

#include "agent/CoordinateMapping.hpp"
#include "base/Log.hpp"
#include "base/Text.hpp"

namespace quorlane {

std::optional<LocateAnythingDetection> LocateAnythingLocator::bestDetection(
    const std::vector<LocateAnythingDetection>& detections, const std::string& target) {
    if (detections.empty()) return std::nullopt;
    const std::string wanted = Text::lowercased(target);
    for (const auto& d : detections) {
        if (!d.label) continue;
        const std::string label = Text::lowercased(*d.label);
        // An empty label is contained in every target and would win at once; the check on wanted
        // below guards the opposite case.
        if (label.empty()) continue;
        const bool targetHoldsLabel = wanted.find(label) != std::string::npos;
        const bool labelHoldsTarget = !wanted.empty() && label.find(wanted) != std::string::npos;
        if (targetHoldsLabel || labelHoldsTarget) return d;
    }
    return detections.front();
}

std::optional<LocatedPoint> LocateAnythingLocator::locate(const std::string& target, const AgentObservation& observation,
                                                          const LocateBudget& /*budget*/, std::stop_token stop) {
    // Without an image the model is not called and no step is reported.
    if (!observation.imageData) return std::nullopt;
    auto detections = runner_->detect(*observation.imageData, target, stop);
    if (!detections) {
        Log::agent().error("LocateAnything detect failed: {}", detections.error().description);
        report({LocateStep::NotVisible{0}});
        return std::nullopt;
    }
    const auto best = bestDetection(*detections, target);
    if (!best) {
        report({LocateStep::NotVisible{0}});
        return std::nullopt;
    }
    // The 0...1000 centre as pixels of the captured image, mapped through the image's own chain
    // when it has one (a crop's chain maps pixels, not the model's normalised space).
    const Point centre = best->center();
    // In an image 1600 pixels wide, a centre at x = 500 becomes pixel 800.
    const Point pixel{centre.x * observation.pixelSize.width / 1000, centre.y * observation.pixelSize.height / 1000};
    const auto point = CoordinateMapping{ModelCoordinateSpace::imagePixels(), observation}.toGlobalPoint(pixel);
    // A pixel that cannot be mapped counts as not visible, even though the model did find a box.
    if (!point) {
        report({LocateStep::NotVisible{0}});
        return std::nullopt;
    }
    report({LocateStep::Pinpointed{*point}});
    return LocatedPoint{*point, 1.0};
}

}  // namespace quorlane
