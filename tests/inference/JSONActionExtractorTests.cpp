/*
 * Checks that JSONActionExtractor reads one computer action from a model's reply, taking the first
 * JSON object and ignoring prose or code fences around it, and that its errors quote the reply in
 * a short, single-line form.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inference/JSONActionExtractor.hpp"

namespace quorlane {
namespace inference_JSONActionExtractorTests {

TEST(JSONActionExtractor, TakesTheFirstObjectOfAReply) {
    using E = std::expected<ComputerToolInput, PlanningError>;
    ComputerToolInput click;
    click.action = "left_click";
    // Expected from both spellings of a position, the array [10, 20] and the string "10,20".
    click.coordinate = std::vector<double>{10, 20};
    // Longer than the 160 characters an error quotes, so the message must be cut and end in an
    // ellipsis.
    const std::string longReply(500, 'x');
    // The first object decides alone: when it has no action, a valid one after it does not help.
    // In quoted text line breaks become ⏎, and leading blanks are dropped.
    const std::vector<std::pair<std::string, E>> rows{
        {"```json\n{\"action\": \"left_click\", \"coordinate\": [10, 20]}\n```", click},
        {"Sure! {\"action\": \"left_click\", \"coordinate\": \"10,20\"} and {\"action\": \"done\"}", click},
        {"{\"thought\": \"click it\"} {\"action\": \"left_click\"}",
         std::unexpected(PlanningError::malformedToolOutput("invalid action JSON: {\"thought\": \"click it\"}"))},
        {"{\n\"action\": 5\n}", std::unexpected(PlanningError::malformedToolOutput("invalid action JSON: {⏎\"action\": 5⏎}"))},
        {longReply, std::unexpected(PlanningError::malformedToolOutput("no JSON object in model output: " +
                                                                       std::string(160, 'x') + "…"))},
        {"  no braces\n", std::unexpected(PlanningError::malformedToolOutput("no JSON object in model output: no braces⏎"))},
    };
    for (const auto& [reply, expected] : rows) EXPECT_EQ(JSONActionExtractor::parse(reply), expected) << reply;
}

}  // namespace inference_JSONActionExtractorTests
using namespace inference_JSONActionExtractorTests;
}  // namespace quorlane
