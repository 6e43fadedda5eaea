#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "base/Json.hpp"
#include "settings/FileConfigurationStore.hpp"
#include "base/JsonTextChange.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace settings_JsonTextChangeTests {

std::string key(int i) { return fmt::format("k{:06}", i); }

// A file of the person's with 200,000 keys of their own (one of them twice) keeps every byte of
// them through a change from the tray (what it costs in time is measured in bench/JsonBench).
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
    auto saved = store.save(tray.validated());
    ASSERT_TRUE(saved) << saved.error().describe();
    EXPECT_EQ(dir.read("config.json"), "{\n" + mine + "  \"moveEnabled\": false\n}\n");
}

// New keys go into a sorted object in sorted place, each copy of a duplicate the program clears
// goes, and only the last copy of one it sets changes: the same with many keys as with three, and
// the work grows as the keys do (four times the keys, four times the steps; comparing every key
// with every other would be sixteen).
TEST(JsonTextChange, ManyNewKeysTakeTheirSortedPlacesInOnePass) {
    const auto change = [](int count, std::size_t& steps) {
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
        const auto changed = JsonTextChange::applied(text, before, after, &steps);
        ASSERT_TRUE(changed);
        EXPECT_EQ(*changed, expected);
    };
    std::size_t few = 0;
    std::size_t many = 0;
    change(25'000, few);
    change(100'000, many);
    EXPECT_GT(few, 25'000u);
    EXPECT_LE(many, few * 4 + 64) << few << " steps for 25,000 keys, " << many << " for 100,000";
}

}  // namespace settings_JsonTextChangeTests
using namespace settings_JsonTextChangeTests;
}  // namespace quorlane
