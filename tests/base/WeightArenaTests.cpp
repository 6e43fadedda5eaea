#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/WeightArena.hpp"

namespace quorlane {
namespace base_WeightArenaTests {

constexpr std::size_t hugePage = std::size_t{2} << 20;

// Sizes on and off page and huge-page boundaries, as model files have them.
const std::size_t oddSizes[] = {1, 4095, 4096, 4097, hugePage - 1, hugePage, hugePage + 1, 3 * hugePage + 4097,
                                5 * hugePage + 12345, 7 * 4096 * 1000 + 7};

std::uint64_t virtualKB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:")) return std::stoull(line.substr(7));
    return 0;
}

TEST(WeightArena, RegionsOfAnySizeAreWholeWritableAndStartOnAHugePage) {
    for (const std::size_t size : oddSizes) {
        const auto arena = WeightArena::reserve(size);
        ASSERT_NE(arena, nullptr) << size;
        EXPECT_EQ(arena->size(), size);
        std::byte* region = arena->take(size);
        ASSERT_NE(region, nullptr) << size;
        EXPECT_EQ(arena->take(1), nullptr) << size;
        if (size >= hugePage) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(region) % hugePage, 0u) << size;
        }
        std::memset(region, 0x5a, size);
        EXPECT_EQ(region[size - 1], std::byte{0x5a}) << size;
    }
    EXPECT_EQ(WeightArena::reserve(0), nullptr);
}

// A model is loaded again after every idle unload, for as long as the program runs: what a
// reservation maps, its alignment slack included, is given back when the last holder lets go.
TEST(WeightArena, ReservationsAndReleasesOfOddSizesLeaveTheAddressSpaceAsItWas) {
    const auto round = [] {
        std::vector<std::shared_ptr<WeightArena>> held;
        for (const std::size_t size : oddSizes) {
            held.push_back(WeightArena::reserve(size));
            ASSERT_NE(held.back(), nullptr) << size;
            std::memset(held.back()->take(size), 1, 1);
        }
        // Released out of the order they were made in, the small ones first.
        for (std::size_t i = 0; i < held.size(); i += 2) held[i].reset();
    };
    round();  // the allocator's own first growth is not the arenas'
    const auto before = virtualKB();
    ASSERT_GT(before, 0u);
    constexpr int rounds = 50;
    for (int i = 0; i < rounds; ++i) round();
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed blocks aside for a while, so the test's own small allocations (a
    // few hundred bytes a round) map fresh memory now and then; a reservation kept, even the
    // smallest, would keep at least a page every round.
    EXPECT_LT(static_cast<std::int64_t>(virtualKB()) - static_cast<std::int64_t>(before), rounds * 4);
#else
    EXPECT_EQ(virtualKB(), before);
#endif
}

}  // namespace base_WeightArenaTests
}  // namespace quorlane
