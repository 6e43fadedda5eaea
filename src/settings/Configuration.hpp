#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "agent/AgentConfiguration.hpp"
#include "base/JsonFwd.hpp"
#include "dictation/SpeechToTextConfiguration.hpp"
#include "geometry/Size.hpp"
#include "input/Chord.hpp"
#include "input/Modifier.hpp"
#include "search/WindowSearchConfiguration.hpp"
#include "windows/Anchor.hpp"
#include "windows/SnapConfiguration.hpp"
#include "windows/WindowManagerSettings.hpp"

namespace quorlane {

// The program's one settings value, stored as config.json. Only the coordinator replaces the
// live value; everything else reads copies.
struct Configuration {
    // The window manager's fields keep their defaults and rules in WindowManagerSettings.
    static constexpr double minimumAllowedWindowDimension = WindowManagerSettings::minimumAllowedWindowDimension;
    static constexpr double maximumAllowedWindowDimension = WindowManagerSettings::maximumAllowedWindowDimension;
    static constexpr Chord defaultMoveChord = WindowManagerSettings::defaultMoveChord;
    static constexpr Chord defaultResizeChord = WindowManagerSettings::defaultResizeChord;

    bool userWantsEnabled = true;  // always true; kept in the file for older readers
    bool aiEnabled = true;         // always true; kept in the file for older readers
    bool moveEnabled = true;
    bool resizeEnabled = true;
    Chord moveChord = defaultMoveChord;
    Chord resizeChord = defaultResizeChord;
    Anchor resizeAnchor = Anchor::bottomRight;
    SnapConfiguration snap;
    SpeechToTextConfiguration speechToText;
    WindowSearchConfiguration windowSearch;
    AgentConfiguration agent;
    Size minimumWindowSize = WindowManagerSettings::defaultMinimumWindowSize;  // the smallest size a resize produces

    static const Configuration& defaultValue();

    // Both switches on, every section validated, each side of the minimum window size in
    // [40, 4000] (not-a-number becomes 40), and a chord without any modifier kind replaced by
    // its default. Total; never logs.
    Configuration validated() const;
    bool isValid() const { return validated() == *this; }

    // Every key is written; minimumWindowSize as [width, height].
    nlohmann::json toJson() const;
    // Fails only when the value is not an object. Every key falls back to its default on its
    // own, and each value that fell back, at any depth, is recorded (JsonFallbacks); the two
    // switches are read but always stay true. Does not validate.
    [[nodiscard]] static std::expected<Configuration, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const Configuration&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::Configuration> {
    std::size_t operator()(const quorlane::Configuration& value) const noexcept;
};
