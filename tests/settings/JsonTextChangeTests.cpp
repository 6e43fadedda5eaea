#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "base/Json.hpp"
#include "settings/FileConfigurationStore.hpp"
#include "base/JsonTextChange.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace settings_JsonTextChangeTests {

using Clock = std::chrono::steady_clock;

// Far above what the work costs in one pass over the keys (a second or two on a busy machine), far
// below what comparing every key with every other took (a minute or more at these sizes).
constexpr auto generousBound = std::chrono::seconds(20);

std::string key(int i) { return fmt::format("k{:06}", i); }

// A file of the person's with 200,000 keys of their own (one of them twice) keeps every byte of
// them through a change from the tray, and the save takes no longer than one pass over them.
TEST(JsonTextChange, AFileOfManyKeysIsChangedInOnePass) {
    constexpr int count = 200'000;
    std::string mine;
    for (int i = 0; i < count; ++i) mine += fmt::format("  \"{}\": {},\n", key(i), i);
    mine += "  \"k000007\": \"second copy\",\n";
    const std::string text = "{\n" + mine + "  \"moveEnabled\": true\n}\n";

    test::TempDir dir;
    const auto file = dir / "config.json";
    dir.write("config.json", text);
    FileConfigurationStore store(file);
    Configuration tray = store.load();
    tray.moveEnabled = false;
    const auto start = Clock::now();
    auto saved = store.save(tray.validated());
    const auto took = Clock::now() - start;
    ASSERT_TRUE(saved) << saved.error().describe();
    EXPECT_LT(took, generousBound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(dir.read("config.json"), "{\n" + mine + "  \"moveEnabled\": false\n}\n");
}

// New keys go into a sorted object in sorted place, each copy of a duplicate the program clears
// goes, and only the last copy of one it sets changes: the same with 100,000 keys as with three.
TEST(JsonTextChange, ManyNewKeysTakeTheirSortedPlaces) {
    constexpr int count = 100'000;
    nlohmann::json before = nlohmann::json::object();
    nlohmann::json after = nlohmann::json::object();
    std::string text = "{\"a\": 1, \"a\": 2, \"b\": 1, \"b\": 2";
    std::string expected = "{\"a\": 1, \"a\": 3";
    before["a"] = 2;
    after["a"] = 3;
    before["b"] = 2;  // cleared: both copies go
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            text += fmt::format(", \"{}\": {}", key(i), i);
        } else {
            after[key(i)] = i;
        }
        expected += fmt::format(", \"{}\": {}", key(i), i);
    }
    text += ", \"zz\": true}";
    expected += ", \"zz\": true}";

    const auto start = Clock::now();
    const auto changed = JsonTextChange::applied(text, before, after);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(changed);
    EXPECT_LT(took, generousBound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(*changed, expected);
}

}  // namespace settings_JsonTextChangeTests
using namespace settings_JsonTextChangeTests;
}  // namespace quorlane
