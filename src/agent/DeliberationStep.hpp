#pragma once

#include <cstdint>
#include <string>

namespace quorlane {

// One report of a deliberation: a sample's proposal, or the decision among them.
struct DeliberationStep {
    enum class Kind {
        proposed,  // index, action
        decided,   // action, from
    };

    Kind kind = Kind::proposed;
    std::int64_t index = 0;  // proposed: the sample number, from 0
    std::string action;      // the preview of the first action, "(none)" or "(sample failed)"
    std::int64_t from = 0;   // decided: how many samples succeeded

    static DeliberationStep proposed(std::int64_t index, std::string action) {
        return {Kind::proposed, index, std::move(action), 0};
    }
    static DeliberationStep decided(std::string action, std::int64_t from) {
        return {Kind::decided, 0, std::move(action), from};
    }

    bool operator==(const DeliberationStep&) const = default;
};

}  // namespace quorlane
