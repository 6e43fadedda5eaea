#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// Why the model-description stage gave nothing for a search.
enum class DescribeSkipReason { modelNotDownloaded, timedOut };

template <>
struct EnumNames<DescribeSkipReason> {
    static constexpr std::array<std::pair<DescribeSkipReason, std::string_view>, 2> entries{{
        {DescribeSkipReason::modelNotDownloaded, "modelNotDownloaded"},
        {DescribeSkipReason::timedOut, "timedOut"},
    }};
};

// Named apart from the library's `detail` namespaces, which it would clash with.
constexpr std::string_view skipDetail(DescribeSkipReason reason) {
    switch (reason) {
        case DescribeSkipReason::modelNotDownloaded: return "model not downloaded \u2014 VUR only";
        case DescribeSkipReason::timedOut: return "model timed out \u2014 VUR only";
    }
    std::unreachable();
}

}  // namespace quorlane
