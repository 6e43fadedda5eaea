#include <gtest/gtest.h>

#include "dictation/KeptTakes.hpp"

namespace quorlane {
namespace dictation_KeptTakesTests {

// Kept exactly while on the list: handed back oldest first, back first when the hand-back
// failed, off for good once delivered or let go; a blank text is never said to be kept.
TEST(KeptTakes, KeptTakesComeBackOldestFirstAndLeaveOnlyWhenDeliveredOrLetGo) {
    KeptTakes kept;
    EXPECT_FALSE(kept.keep("  \n", InjectStrategy::pasteAndRestore));
    const auto first = kept.keep("first", InjectStrategy::pasteAndRestore);
    const auto second = kept.keep("second", InjectStrategy::clipboardOnly);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(kept.texts(), (std::vector<std::string>{"first", "second"}));

    auto take = kept.takeOldest();
    ASSERT_TRUE(take);
    EXPECT_EQ(take->text, "first");
    EXPECT_EQ(kept.texts(), std::vector<std::string>{"second"});
    kept.putBack(*take);
    kept.putBack(*take);  // once
    EXPECT_EQ(kept.texts(), (std::vector<std::string>{"first", "second"}));

    EXPECT_TRUE(kept.release(*second));
    EXPECT_FALSE(kept.release(*second));
    EXPECT_EQ(kept.takeOldest()->text, "first");
    EXPECT_FALSE(kept.takeOldest());
    EXPECT_TRUE(kept.empty());
}

}  // namespace dictation_KeptTakesTests
using namespace dictation_KeptTakesTests;
}  // namespace quorlane
