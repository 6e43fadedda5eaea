#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "platform/x11/X11FrameRequest.hpp"

namespace quorlane {
namespace platform_X11FrameRequestTests {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(X11FrameRequest, OnlyFramesTheProtocolCarriesAreWritten) {
    struct Row {
        const char* what;
        Rect frame;
        X11FrameExtents extents;
        std::optional<X11FrameRequest> request;
    };
    const X11FrameExtents decorated{2, 2, 20, 4};
    const std::vector<Row> rows{
        {"ordinary frame, decoration taken off the size", {{100.4, 50.6}, {400, 300}}, decorated,
         X11FrameRequest{100, 51, 396, 276}},
        {"negative origin on a display left of the primary", {{-1920, -10}, {800, 600}}, {},
         X11FrameRequest{-1920, -10, 800, 600}},
        {"smaller than its decoration: one pixel", {{0, 0}, {3, 10}}, decorated, X11FrameRequest{0, 0, 1, 1}},
        {"edges of the 16-bit range", {{-32768, 32767}, {32767, 32767}}, {},
         X11FrameRequest{-32768, 32767, 32767, 32767}},
        {"x not a number", {{nan, 0}, {100, 100}}, {}, std::nullopt},
        {"width not a number", {{0, 0}, {nan, 100}}, {}, std::nullopt},
        {"infinite y", {{0, -infinity}, {100, 100}}, {}, std::nullopt},
        {"infinite height", {{0, 0}, {100, infinity}}, {}, std::nullopt},
        {"past the 16-bit range", {{32768, 0}, {100, 100}}, {}, std::nullopt},
        {"far past 32 bits", {{1e10, -6e9}, {100, 100}}, {}, std::nullopt},
        {"width past the range", {{0, 0}, {40000, 100}}, {}, std::nullopt},
        {"negative size", {{0, 0}, {-5, 100}}, {}, std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(X11FrameRequest::make(row.frame, row.extents), row.request) << row.what;
}

}  // namespace platform_X11FrameRequestTests
using namespace platform_X11FrameRequestTests;
}  // namespace quorlane
