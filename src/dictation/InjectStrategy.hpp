#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// How a finished dictation reaches the focused application.
enum class InjectStrategy {
    pasteAndRestore,  // pasted through the clipboard, whose previous contents are then restored
    accessibility,    // inserted through the focused element's accessibility interface
    clipboardOnly,    // only placed on the clipboard
};

template <>
struct EnumNames<InjectStrategy> {
    static constexpr std::array entries{
        std::pair{InjectStrategy::pasteAndRestore, std::string_view("pasteAndRestore")},
        std::pair{InjectStrategy::accessibility, std::string_view("accessibility")},
        std::pair{InjectStrategy::clipboardOnly, std::string_view("clipboardOnly")},
    };
};

constexpr std::string_view displayName(InjectStrategy value) {
    switch (value) {
    case InjectStrategy::pasteAndRestore: return "Paste automatically";
    case InjectStrategy::accessibility: return "Insert directly";
    case InjectStrategy::clipboardOnly: return "Copy to clipboard";
    }
    std::unreachable();
}

}  // namespace quorlane
