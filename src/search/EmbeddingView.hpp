#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/EnumNames.hpp"
#include "base/JsonFwd.hpp"

namespace quorlane {

// One embedded piece of a window's text: which kind of text it came from and its vector.
struct EmbeddingView {
    enum class Kind { title, description, fullText, paragraph, sentence, tab };

    // How much a match on this kind of text counts: titles and tabs name a window best.
    static double weight(Kind kind);

    Kind kind = Kind::fullText;
    std::vector<float> vector;

    // Keys "kind" and "vector", both required.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<EmbeddingView, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const EmbeddingView&) const = default;
};

template <>
struct EnumNames<EmbeddingView::Kind> {
    static constexpr std::array<std::pair<EmbeddingView::Kind, std::string_view>, 6> entries{{
        {EmbeddingView::Kind::title, "title"},
        {EmbeddingView::Kind::description, "description"},
        {EmbeddingView::Kind::fullText, "fullText"},
        {EmbeddingView::Kind::paragraph, "paragraph"},
        {EmbeddingView::Kind::sentence, "sentence"},
        {EmbeddingView::Kind::tab, "tab"},
    }};
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::EmbeddingView> {
    std::size_t operator()(const quorlane::EmbeddingView& value) const noexcept;
};
