/*
 * Test doubles that let the inference path run without a network, a model or real waiting. The
 * transport and the adapter answer from public fields the test sets beforehand, and they record or
 * count what reaches them. Both can advance a ManualClock by a chosen duration; share that clock
 * with the code under test and the measured times become exact. Two builders add a small window
 * image and a screen observation with fixed geometry.
 */
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "inference/InferenceTransport.hpp"
#include "inference/ModelAdapter.hpp"
#include "support/ManualClock.hpp"
#include "windows/CapturedImage.hpp"

namespace quorlane::test {

// A transport that records what reaches it and answers a scripted reply. Time spent "on the
// network" is simulated by advancing the manual clock, when one is given.
class ScriptedInferenceTransport final : public InferenceTransport {
public:
    // Holds a copy of the request, so a test can look at it after the turn is over. An empty
    // conversation means the overload without a token was used.
    struct Call {
        WireRequest request;
        std::optional<ConversationToken> conversation;
    };

    std::string transportLabel = "scripted";
    bool available = true;
    bool prepared = true;
    // The same reply answers each call until the test replaces it; assign std::unexpected to play
    // a failing network.
    std::expected<WireResponse, InferenceFailure> reply = WireResponse{"keywords", std::nullopt};
    // While this is null the latency has no effect and no time passes.
    std::shared_ptr<ManualClock> clock;
    std::chrono::nanoseconds latency{0};

    // Entries are added before the reply is returned, so calls that end in a scripted failure are
    // recorded too.
    std::vector<Call> calls;
    int availabilityQuestions = 0;
    std::vector<std::pair<ModelLifecyclePolicy, WallTime>> sweeps;

    std::string label() const override { return transportLabel; }
    std::expected<WireResponse, InferenceFailure> infer(const WireRequest& request, std::stop_token = {}) override {
        calls.push_back({request, std::nullopt});
        if (clock) clock->advance(latency);
        return reply;
    }
    // Overridden only to tell the two roads apart; answers what infer(_:) would.
    std::expected<WireResponse, InferenceFailure> infer(const WireRequest& request, const ConversationToken& token,
                                                        std::stop_token = {}) override {
        calls.push_back({request, token});
        if (clock) clock->advance(latency);
        return reply;
    }
    bool prepare(std::stop_token = {}) override { return prepared; }
    bool isAvailable() override {
        // Counting lets a test prove that an earlier check ended the turn before availability was
        // even asked.
        ++availabilityQuestions;
        return available;
    }
    void idleSweep(const ModelLifecyclePolicy& policy, WallTime now) override { sweeps.emplace_back(policy, now); }
};

// An adapter whose spec, request and output are set by the test; it counts its calls.
class ScriptedAdapter final : public ModelAdapter {
public:
    ModelAdapterSpec adapterSpec{"scripted", "Scripted", ModelModality::planner, CapabilitySet::plan, false, false};
    std::expected<WireRequest, InferenceFailure> request = WireRequest{"system", "user", {}, 64, {}, {}, {}, {}, {}};
    // Replace this to script a parse failure; by default the raw text comes back as a text output.
    std::function<std::expected<ModelOutput, InferenceFailure>(const WireResponse&)> read = [](const WireResponse& r) {
        return std::expected<ModelOutput, InferenceFailure>(ModelOutput::text({r.rawText, 0.5}));
    };
    std::shared_ptr<ManualClock> clock;
    std::chrono::nanoseconds assembleTime{0};
    std::chrono::nanoseconds parseTime{0};

    // Mutable because the interface declares assemblePrompt and parse const, yet calls still have
    // to be counted.
    mutable int assembled = 0;
    mutable int parsed = 0;

    const ModelAdapterSpec& spec() const override { return adapterSpec; }
    std::expected<WireRequest, InferenceFailure> assemblePrompt(const InferenceObservation&,
                                                                const ResolvedSettings&) const override {
        ++assembled;
        if (clock) clock->advance(assembleTime);
        return request;
    }
    std::expected<ModelOutput, InferenceFailure> parse(const WireResponse& response, const ParseContext&) const override {
        ++parsed;
        if (clock) clock->advance(parseTime);
        return read(response);
    }
};

// The bytes begin like a PNG file but hold no decodable picture, so use this where the bytes are
// merely passed along.
inline CapturedImage pngSnapshot(std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', 0, 1, 2}) {
    CapturedImage image{CapturedImage::ImageHandle::png(std::move(bytes)), 2, {}, {}, std::nullopt};
    image.windowRef.windowID = 7;
    image.windowRef.appName = "Editor";
    return image;
}

// The capture has two pixels per point (2880 / 1440), and the display starts at (100, 50) instead
// of zero, so code that forgets the origin or the scale gives visibly wrong points.
inline AgentObservation screen() {
    return AgentObservation{std::nullopt, {2880, 1800}, {{100, 50}, {1440, 900}}, 2, std::nullopt};
}

}  // namespace quorlane::test
