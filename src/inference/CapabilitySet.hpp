#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>

#include "base/JsonFwd.hpp"

namespace quorlane {

// What a model, an adapter or a request is about. Coded as its raw value alone: [plan, act] is 6.
struct CapabilitySet {
    std::int64_t rawValue = 0;

    static const CapabilitySet describe;  // 1: writes a text description of an image
    static const CapabilitySet plan;      // 2: proposes the next steps toward a goal
    static const CapabilitySet act;       // 4: returns executable actions with screen coordinates
    static const CapabilitySet regions;   // 8: returns located rectangles

    static constexpr CapabilitySet of(std::initializer_list<CapabilitySet> members) {
        CapabilitySet out;
        for (auto member : members) out.rawValue |= member.rawValue;
        return out;
    }

    constexpr bool contains(CapabilitySet other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool isEmpty() const { return rawValue == 0; }

    constexpr CapabilitySet operator|(CapabilitySet other) const { return {rawValue | other.rawValue}; }
    constexpr CapabilitySet operator&(CapabilitySet other) const { return {rawValue & other.rawValue}; }
    constexpr CapabilitySet operator-(CapabilitySet other) const { return {rawValue & ~other.rawValue}; }

    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<CapabilitySet, JsonDecodeError> fromJson(const nlohmann::json& value);

    constexpr bool operator==(const CapabilitySet&) const = default;
};

inline constexpr CapabilitySet CapabilitySet::describe{1};
inline constexpr CapabilitySet CapabilitySet::plan{2};
inline constexpr CapabilitySet CapabilitySet::act{4};
inline constexpr CapabilitySet CapabilitySet::regions{8};

}  // namespace quorlane

template <>
struct std::hash<quorlane::CapabilitySet> {
    std::size_t operator()(const quorlane::CapabilitySet& set) const noexcept { return std::hash<std::int64_t>()(set.rawValue); }
};
