#pragma once

#include <variant>
#include <vector>

#include "agent/AgentAction.hpp"
#include "inference/BoundingBox.hpp"
#include "inference/WindowDescription.hpp"

namespace quorlane {

// What an adapter read out of one reply.
struct ModelOutput {
    // A note with the actions that go with it.
    struct Mixed {
        WindowDescription data;
        std::vector<AgentAction> actions;
        bool operator==(const Mixed&) const = default;
    };
    // Alternatives in case order: text, actions, regions, mixed.
    using Value = std::variant<WindowDescription, std::vector<AgentAction>, std::vector<BoundingBox>, Mixed>;

    Value value;

    static ModelOutput text(WindowDescription description) { return {Value(std::in_place_index<0>, std::move(description))}; }
    static ModelOutput actions(std::vector<AgentAction> list) { return {Value(std::in_place_index<1>, std::move(list))}; }
    static ModelOutput regions(std::vector<BoundingBox> boxes) { return {Value(std::in_place_index<2>, std::move(boxes))}; }
    static ModelOutput mixed(WindowDescription data, std::vector<AgentAction> list) {
        return {Value(std::in_place_index<3>, Mixed{std::move(data), std::move(list)})};
    }

    const WindowDescription* asText() const { return std::get_if<0>(&value); }
    const std::vector<AgentAction>* asActions() const { return std::get_if<1>(&value); }
    const std::vector<BoundingBox>* asRegions() const { return std::get_if<2>(&value); }
    const Mixed* asMixed() const { return std::get_if<3>(&value); }

    // Same case and equal payloads; a text and a mixed output are never equal.
    bool operator==(const ModelOutput&) const = default;
};

}  // namespace quorlane
