#pragma once

#include <memory>
#include <string>

#include "agent/LocateAnythingRunning.hpp"
#include "net/OpenAICompatibleClient.hpp"

namespace quorlane {

// Runs the LocateAnything grounding model behind an OpenAI-compatible endpoint: the task's prompt
// and the screen image go out as one user message, and the tagged answer is read into detections.
class OpenAILocateAnythingRunner final : public LocateAnythingRunning {
public:
    OpenAILocateAnythingRunner(std::shared_ptr<const OpenAICompatibleClient> client, std::string model)
        : client_(std::move(client)), model_(std::move(model)) {}

    using LocateAnythingRunning::detect;
    [[nodiscard]] std::expected<std::vector<LocateAnythingDetection>, LocateAnythingRunnerError> detect(
        const std::vector<std::uint8_t>& imageData, const LocateAnythingTask& task, std::stop_token stop) override;

private:
    std::shared_ptr<const OpenAICompatibleClient> client_;
    std::string model_;
};

}  // namespace quorlane
