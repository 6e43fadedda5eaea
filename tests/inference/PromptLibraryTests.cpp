/*
 * Checks how PromptLibrary merges built-in prompts, user prompts and the edited custom text into
 * one list, and how a describe prompt's text is chosen from it. The list starts with the built-ins
 * of the asked kind; user entries replace an entry with the same id or are added after them. The
 * JSON form of PromptEntry is checked as well.
 */
#include <gtest/gtest.h>

#include "base/Json.hpp"
#include "inference/PromptLibrary.hpp"

namespace quorlane {
namespace inference_PromptLibraryTests {

std::vector<std::string> ids(const std::vector<PromptEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
}

// The builtin flag is false, which is how a replaced entry can be told from the original.
PromptEntry user(std::string id, std::string text, PromptKind kind = PromptKind::describe) {
    return PromptEntry{std::move(id), "User", std::move(text), kind, false, "", {}};
}

TEST(PromptLibrary, ListsByKind) {
    EXPECT_EQ(ids(PromptLibrary::all(PromptKind::describe, {}, std::nullopt)),
              (std::vector<std::string>{"describe.affordance-dense", "describe.concise", "describe.visual-only"}));
    EXPECT_EQ(ids(PromptLibrary::all(PromptKind::plan, {}, std::nullopt)),
              (std::vector<std::string>{"plan.computer-use-json"}));
    // The custom entry comes last and belongs to the describe kind: the same text leaves the plan
    // list at one entry.
    const auto withCustom = PromptLibrary::all(PromptKind::describe, {}, "abc");
    ASSERT_EQ(withCustom.size(), 4u);
    EXPECT_EQ(withCustom[3].id, "describe.custom");
    EXPECT_EQ(withCustom[3].text, "abc");
    EXPECT_EQ(withCustom[3].name, "Custom (your edited prompt)");
    EXPECT_EQ(PromptLibrary::all(PromptKind::plan, {}, "abc").size(), 1u);
}

TEST(PromptLibrary, UserPromptsReplaceInPlace) {
    auto replaced = PromptLibrary::all(PromptKind::describe, {user("describe.concise", "mine")}, std::nullopt);
    EXPECT_EQ(replaced[1].text, "mine");
    EXPECT_FALSE(replaced[1].builtin);

    // A repeated id among the user prompts keeps the place of the first and the text of the last,
    // so "new" stays at index 3 with "second".
    auto twice = PromptLibrary::all(PromptKind::describe, {user("new", "first"), user("other", "o"), user("new", "second")},
                                    std::nullopt);
    EXPECT_EQ(ids(twice), (std::vector<std::string>{"describe.affordance-dense", "describe.concise",
                                                    "describe.visual-only", "new", "other"}));
    EXPECT_EQ(twice[3].text, "second");
    // A user prompt of the other kind is left out, which leaves the three built-ins.
    EXPECT_EQ(PromptLibrary::all(PromptKind::describe, {user("p", "t", PromptKind::plan)}, std::nullopt).size(), 3u);
}

// The id "describe.affordance-dense" counts as no choice and gives way to the second argument when
// there is one; any other id stands.
TEST(PromptLibrary, ResolvingDescribeText) {
    EXPECT_EQ(PromptLibrary::resolveDescribeID("describe.affordance-dense", "describe.concise"), "describe.concise");
    EXPECT_EQ(PromptLibrary::resolveDescribeID("describe.visual-only", "describe.concise"), "describe.visual-only");
    EXPECT_EQ(PromptLibrary::resolveDescribeID("describe.affordance-dense", std::nullopt), "describe.affordance-dense");
    // An empty custom text is still a text and is returned as such. Only an absent one falls back
    // to the default.
    EXPECT_EQ(PromptLibrary::describeText("describe.custom", std::nullopt, {}, ""), "");
    EXPECT_EQ(PromptLibrary::describeText("describe.custom", std::nullopt, {}, std::nullopt),
              PromptLibrary::defaultDescribeText());
    EXPECT_EQ(PromptLibrary::entry("describe.concise", PromptKind::plan, {}, std::nullopt), std::nullopt);
}

TEST(PromptLibrary, PlanPromptNamesThisPlatform) {
    // Index 3 relies on the three describe prompts standing before the plan prompt in builtins().
    const auto& plan = PromptLibrary::builtins()[3].text;
    EXPECT_NE(plan.find("ctrl+s"), std::string::npos);
    EXPECT_EQ(plan.find("macOS"), std::string::npos);
    EXPECT_EQ(std::count(plan.begin(), plan.end(), '\n'), 2);
}

TEST(PromptEntry, JsonRequiresEveryKey) {
    const auto entry = PromptLibrary::builtins()[1];
    EXPECT_EQ(PromptEntry::fromJson(entry.toJson()), entry);
    // An unknown kind fails the whole entry instead of falling back to a default kind.
    auto badKind = entry.toJson();
    badKind["kind"] = "summary";
    EXPECT_FALSE(PromptEntry::fromJson(badKind));
    auto missing = entry.toJson();
    missing.erase("suitedModels");
    EXPECT_FALSE(PromptEntry::fromJson(missing));
}

}  // namespace
using namespace inference_PromptLibraryTests;
}  // namespace quorlane
