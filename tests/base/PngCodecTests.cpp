// PNG round trips: what is encoded comes back unchanged, noise (which PNG cannot shrink) as much
// as flat colour, and a malformed image encodes to nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "base/PngCodec.hpp"

namespace quorlane {
namespace base_PngCodecTests {

RgbaImage image(int width, int height, bool noise) {
    RgbaImage made{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 200)};
    std::mt19937 random(7);
    if (noise)
        for (auto& byte : made.pixels) byte = static_cast<std::uint8_t>(random());
    return made;
}

TEST(PngCodec, ImagesComeBackAsTheyWere) {
    for (const auto& original : {image(1, 1, true), image(300, 90, false), image(257, 131, true)}) {
        SCOPED_TRACE(original.width);
        const auto png = encodePng(original);
        ASSERT_TRUE(png.has_value());
        EXPECT_EQ(png->capacity(), png->size());  // stored thumbnails hold no spare room
        const auto back = decodePng(*png);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->width, original.width);
        EXPECT_EQ(back->height, original.height);
        EXPECT_EQ(back->pixels, original.pixels);
    }
}

TEST(PngCodec, AMalformedImageIsNotEncoded) {
    EXPECT_FALSE(encodePng(RgbaImage{0, 5, {}}).has_value());
    EXPECT_FALSE(encodePng(RgbaImage{4, 4, std::vector<std::uint8_t>(10)}).has_value());
    EXPECT_FALSE(decodePng(std::vector<std::uint8_t>{1, 2, 3}).has_value());
}

}  // namespace base_PngCodecTests
using namespace base_PngCodecTests;
}  // namespace quorlane
