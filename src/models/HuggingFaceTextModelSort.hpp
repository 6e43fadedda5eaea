#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// The orders a Hub text-model search can ask for; the browser starts on `recentlyUpdated`.
enum class HuggingFaceTextModelSort {
    recentlyUpdated,
    newest,
    mostDownloaded,
    mostLiked,
};

template <>
struct EnumNames<HuggingFaceTextModelSort> {
    static constexpr std::array entries{
        std::pair{HuggingFaceTextModelSort::recentlyUpdated, std::string_view("recentlyUpdated")},
        std::pair{HuggingFaceTextModelSort::newest, std::string_view("newest")},
        std::pair{HuggingFaceTextModelSort::mostDownloaded, std::string_view("mostDownloaded")},
        std::pair{HuggingFaceTextModelSort::mostLiked, std::string_view("mostLiked")},
    };
};

// "Recently updated", "Newest releases", "Most downloaded", "Most liked".
constexpr std::string_view title(HuggingFaceTextModelSort sort) {
    switch (sort) {
        case HuggingFaceTextModelSort::recentlyUpdated: return "Recently updated";
        case HuggingFaceTextModelSort::newest: return "Newest releases";
        case HuggingFaceTextModelSort::mostDownloaded: return "Most downloaded";
        case HuggingFaceTextModelSort::mostLiked: return "Most liked";
    }
    std::unreachable();
}

// The value of the search's "sort" query item.
constexpr std::string_view queryValue(HuggingFaceTextModelSort sort) {
    switch (sort) {
        case HuggingFaceTextModelSort::recentlyUpdated: return "lastModified";
        case HuggingFaceTextModelSort::newest: return "createdAt";
        case HuggingFaceTextModelSort::mostDownloaded: return "downloads";
        case HuggingFaceTextModelSort::mostLiked: return "likes";
    }
    std::unreachable();
}

}  // namespace quorlane
