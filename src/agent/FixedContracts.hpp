#pragma once

#include <optional>
#include <string>

#include "agent/ConfirmationProviding.hpp"
#include "agent/FrontmostAppProviding.hpp"
#include "agent/ScreenObserving.hpp"

namespace quorlane {

// Answers the stored observation, or none, on every call.
class FixedScreenObserver final : public ScreenObserving {
public:
    explicit FixedScreenObserver(std::optional<AgentObservation> observation) : observation_(std::move(observation)) {}
    std::optional<AgentObservation> observe() override { return observation_; }

private:
    const std::optional<AgentObservation> observation_;
};

// Answers the stored application identity.
class FixedFrontmostApp final : public FrontmostAppProviding {
public:
    explicit FixedFrontmostApp(std::optional<std::string> bundleID) : bundleID_(std::move(bundleID)) {}
    std::optional<std::string> frontmostBundleID() override { return bundleID_; }

private:
    const std::optional<std::string> bundleID_;
};

// Answers the stored value whatever the prompt.
class FixedConfirmer final : public ConfirmationProviding {
public:
    explicit FixedConfirmer(bool answer) : answer_(answer) {}
    bool confirm(const std::string&) override { return answer_; }

private:
    const bool answer_;
};

}  // namespace quorlane
