#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/JsonFwd.hpp"

namespace quorlane {

// A few descriptive facts about a model, shown under its row.
struct ModelTechnicalDetails {
    std::optional<std::string> parameters;      // as written in the model's name, e.g. "1.7B"
    std::optional<std::string> quantization;    // e.g. "4-bit"
    std::optional<std::string> representation;  // how it is packaged or served, e.g. "MLX text"
    std::optional<std::string> architecture;    // e.g. "Parakeet TDT v3"

    // Parameter count and quantisation read from a model's name, the other two as given.
    static ModelTechnicalDetails inferred(std::string_view name, std::optional<std::string> representation = {},
                                          std::optional<std::string> architecture = {});

    // The present, non-empty facts in field order, joined with " · ".
    std::string summaryText() const;

    // Each key written only when present; a missing key reads as absent.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<ModelTechnicalDetails, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const ModelTechnicalDetails&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::ModelTechnicalDetails> {
    std::size_t operator()(const quorlane::ModelTechnicalDetails& value) const noexcept;
};
