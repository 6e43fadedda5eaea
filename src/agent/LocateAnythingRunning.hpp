#pragma once

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <vector>

#include "agent/LocateAnythingDetection.hpp"
#include "agent/LocateAnythingTask.hpp"
#include "base/Clock.hpp"
#include "models/ModelLifecyclePolicy.hpp"

namespace quorlane {

// Why a grounding-model run failed, in words for the log.
struct LocateAnythingRunnerError {
    std::string description;
    bool operator==(const LocateAnythingRunnerError&) const = default;
};

// A runner of the LocateAnything grounding model: one detection call per task over an encoded
// screen image, boxes in the 0...1000 space of the whole image. This build has none; the scanner
// and the locator are complete over any runner.
class LocateAnythingRunning {
public:
    virtual ~LocateAnythingRunning() = default;

    [[nodiscard]] virtual std::expected<std::vector<LocateAnythingDetection>, LocateAnythingRunnerError> detect(
        const std::vector<std::uint8_t>& imageData, const LocateAnythingTask& task, std::stop_token stop) = 0;
    // Lets the runner release a model it keeps loaded; doing nothing is valid.
    virtual void unloadIdleContext(const ModelLifecyclePolicy& /*policy*/, WallTime /*now*/) {}

    // Every instance of the target phrase.
    [[nodiscard]] std::expected<std::vector<LocateAnythingDetection>, LocateAnythingRunnerError> detect(
        const std::vector<std::uint8_t>& imageData, const std::string& target, std::stop_token stop) {
        return detect(imageData, LocateAnythingTask::phraseAll(target), stop);
    }
};

}  // namespace quorlane
