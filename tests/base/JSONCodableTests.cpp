/*
 * Pins down how JSONCodable parses text, compares values and writes them back. Most checks compare
 * a parsed value with one built through the static factories, so they lean on equality, which has
 * its own test for case, payload, key order and NaN.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/JSONCodable.hpp"
#include "base/Json.hpp"

namespace quorlane {
namespace base_JSONCodableTests {

TEST(JSONCodable, ParsesEachKindOfValue) {
    auto parsed = JSONCodable::parse(R"([1, 2.5, true, null, "x", {"a": []}])");
    ASSERT_TRUE(parsed);
    const JSONCodable expected = JSONCodable::array({
        JSONCodable::integer(1),
        JSONCodable::number(2.5),
        JSONCodable::boolean(true),
        JSONCodable::null(),
        JSONCodable::string("x"),
        JSONCodable::object({{"a", JSONCodable::array({})}}),
    });
    EXPECT_EQ(*parsed, expected);
    // Index 4 is the position of the array alternative, so reordering the alternatives behind
    // value() breaks this check.
    EXPECT_EQ(parsed->value().index(), 4u);

    EXPECT_FALSE(JSONCodable::parse(""));
    EXPECT_FALSE(JSONCodable::parse("{"));
    // Whole numbers past 64 bits read as doubles.
    EXPECT_EQ(JSONCodable::parse("18446744073709551615"), JSONCodable::number(18446744073709551615.0));
    EXPECT_EQ(JSONCodable::parse("-9223372036854775808"), JSONCodable::integer(INT64_MIN));
    // Bad bytes inside a string are replaced, not a failure.
    EXPECT_EQ(JSONCodable::parse("\"a\xFF\""), JSONCodable::string("a\xEF\xBF\xBD"));
}

TEST(JSONCodable, EqualityIsByCaseAndPayload) {
    EXPECT_NE(JSONCodable::integer(1), JSONCodable::number(1.0));
    EXPECT_NE(JSONCodable::boolean(true), JSONCodable::integer(1));
    EXPECT_NE(JSONCodable::number(NAN), JSONCodable::number(NAN));
    // Key order in an object does not count, while element order in an array does.
    EXPECT_EQ(JSONCodable::parse(R"({"a":1,"b":[true]})"), JSONCodable::parse(R"({"b":[true],"a":1})"));
    EXPECT_NE(JSONCodable::parse("[1,2]"), JSONCodable::parse("[2,1]"));
}

TEST(JSONCodable, WritesPlainJsonAndRefusesTooDeepDocuments) {
    const auto tool = JSONCodable::parse(R"({"type":"function","function":{"name":"click","parameters":{"x":1.5}}})");
    ASSERT_TRUE(tool);
    // Keys are written in sorted order, so "function" comes before "type" although the input had
    // them the other way round.
    EXPECT_EQ(tool->dump(), R"({"function":{"name":"click","parameters":{"x":1.5}},"type":"function"})");
    EXPECT_EQ(JSONCodable::fromJson(tool->toJson()), *tool);

    // Two levels past maximumDepth must be refused, while 100 nested arrays must still parse, so
    // the limit cannot drop far without breaking the second check.
    const std::string deep = std::string(JSONCodable::maximumDepth + 2, '[') + std::string(JSONCodable::maximumDepth + 2, ']');
    EXPECT_FALSE(JSONCodable::parse(deep));
    const std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_TRUE(JSONCodable::parse(fine));

    EXPECT_FALSE(JSONCodable::integer(1).containsNonFiniteNumber());
    EXPECT_TRUE(JSONCodable::object({{"a", JSONCodable::array({JSONCodable::number(INFINITY)})}}).containsNonFiniteNumber());
}

}  // namespace
using namespace base_JSONCodableTests;
}  // namespace quorlane
