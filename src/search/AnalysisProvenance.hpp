#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/JsonFwd.hpp"

namespace quorlane {

struct WindowSearchConfiguration;

// Which engines and models produced one index entry's text, description and vectors.
struct AnalysisProvenance {
    // The label of the description path: "VUR only", "on-device VLM", "local API", "remote API".
    static constexpr std::string_view vurOnlyLabel = "VUR only";
    // Engine names recorded by this system's runtime.
    static constexpr std::string_view textRecognitionEngine = "Tesseract";
    static constexpr std::string_view embeddingEngine = "HashedNgramEmbedding";

    std::optional<std::string> describeBackendLabel;
    // Absent when no model description was produced.
    std::optional<std::string> describeModelID;
    std::optional<std::string> vurEngine;
    std::optional<std::string> embedder;
    std::optional<std::int64_t> embedderDims;

    // The provenance of an entry read under `config`. `describeReady`: the on-device describe
    // model is ready; `produced`: a description was stored for the entry; `describerLabel`: the
    // label of the describer that wrote it. A description written by the text-recognition-only
    // describer (label "vur", the fallback whenever no model runs) is recorded as "VUR only",
    // so the provenance never names a model that did not run.
    static AnalysisProvenance forOutcome(const WindowSearchConfiguration& config, bool describeReady, bool produced,
                                         std::int64_t embedderDims, std::string_view describerLabel);

    // "<label> · <model>" when a model id is present and not empty, else the label; absent
    // without a label.
    std::optional<std::string> describeText() const;
    // "<embedder> (<dims>d)", or the embedder alone without dimensions.
    std::optional<std::string> embedderText() const;
    // "VLM" when a model wrote the description, "VUR" otherwise; absent without a label.
    std::optional<std::string> shortBadge() const;
    bool isEmpty() const { return !describeBackendLabel && !describeModelID && !vurEngine && !embedder && !embedderDims; }

    // Keys written only when present; every key optional when read, a wrong type fails.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<AnalysisProvenance, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const AnalysisProvenance&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::AnalysisProvenance> {
    std::size_t operator()(const quorlane::AnalysisProvenance& value) const noexcept;
};
