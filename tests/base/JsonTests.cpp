/*
 * Covers the JSON helpers from decoding typed structs down to parsing and printing text. The
 * reader tests share Sample, whose fromJson opens a reader, pulls in each key and lets finish
 * return either the filled struct or the first error. The later tests check integer ranges, number
 * printing, the strict and lenient parsers, and the name table that Fruit needs to be read and
 * written by name.
 */
#include <gtest/gtest.h>

#include "base/Json.hpp"

namespace quorlane {
namespace base_JsonTests {

enum class Fruit { apple, pear };

}  // namespace
using namespace base_JsonTests;

// A specialisation has to be declared in a namespace that encloses the template, so the test
// namespace is closed before it and reopened after. It also has to come before the first use of
// Fruit's names.
template <>
struct EnumNames<Fruit> {
    static constexpr std::array entries{std::pair{Fruit::apple, std::string_view("apple")},
                                        std::pair{Fruit::pear, std::string_view("pear")}};
};

namespace base_JsonTests {

// The defaults are what a missing or null key leaves in place. Each differs from the value the
// table below decodes, and names starts with one element so that a decoded empty list (size 0) can
// be told from an untouched one (size 1).
struct Sample {
    bool flag = true;
    double size = 60;
    std::int64_t count = 3;
    Fruit fruit = Fruit::apple;
    std::vector<std::string> names{"a"};

    // A non-object fails at open. After that the keys are read without checking in between,
    // because the reader remembers its first error and finish turns it into the result. A bad
    // value under a strict key is such an error; under a tolerant key it leaves the default.
    static std::expected<Sample, JsonDecodeError> fromJson(const nlohmann::json& j) {
        auto reader = JsonObjectReader::open(j);
        if (!reader) return std::unexpected(reader.error());
        Sample s;
        reader->strict("flag", s.flag);
        reader->strict("size", s.size);
        reader->strict("count", s.count);
        reader->tolerant("fruit", s.fruit);
        reader->tolerant("names", s.names);
        return reader->finish(s);
    }
};

TEST(JsonObjectReader, MissingNullAndWrongTypeAreToldApart) {
    struct Case {
        const char* json;
        bool ok;
        bool flag;
        double size;
        std::int64_t count;
        Fruit fruit;
        std::size_t names;
    };
    // Rows that must fail give only the first two members; the rest are zeroed and never compared.
    // A float is accepted for count only when it is whole and fits: 7.0 becomes 7, while 7.5 and
    // 1e30 are refused.
    const Case cases[] = {
        {R"({})", true, true, 60, 3, Fruit::apple, 1},
        {R"({"flag": null, "size": null, "fruit": null})", true, true, 60, 3, Fruit::apple, 1},
        {R"({"flag": false, "size": 2.5, "count": 7, "fruit": "pear", "names": []})", true, false, 2.5, 7, Fruit::pear, 0},
        {R"({"count": 7.0})", true, true, 60, 7, Fruit::apple, 1},
        {R"({"fruit": "banana", "names": "a"})", true, true, 60, 3, Fruit::apple, 1},  // tolerant keys
        {R"({"names": ["x", 1]})", true, true, 60, 3, Fruit::apple, 1},                // one bad element
        {R"({"flag": "yes"})", false},                                                  // strict keys
        {R"({"size": "60"})", false},
        {R"({"count": 7.5})", false},
        {R"({"count": 1e30})", false},
        {R"([])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto decoded = decodeJson<Sample>(nlohmann::json::parse(c.json));
        ASSERT_EQ(decoded.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(decoded->flag, c.flag);
        EXPECT_EQ(decoded->size, c.size);
        EXPECT_EQ(decoded->count, c.count);
        EXPECT_EQ(decoded->fruit, c.fruit);
        EXPECT_EQ(decoded->names.size(), c.names);
    }
}

TEST(JsonObjectReader, ErrorsNameThePath) {
    auto decoded = decodeJson<Sample>(nlohmann::json::parse(R"({"flag": 1})"));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().path, "flag");
    EXPECT_EQ(decoded.error().describe(), "flag: expected a boolean, found number");
    // within puts an outer key in front of the path, so a nested decoder can report its own key
    // and the caller adds where it sits.
    EXPECT_EQ(decoded.error().within("snap").path, "snap.flag");
}

TEST(JsonObjectReader, RequiredKeysFailWhenMissingOrNull) {
    auto read = [](const char* text) {
        auto json = nlohmann::json::parse(text);
        auto reader = JsonObjectReader::open(json);
        std::string model;
        reader->required("model", model);
        return reader->finish(model);
    };
    EXPECT_EQ(read(R"({"model": "m"})").value(), "m");
    // Missing and null both fail for a required key, but with different messages, unlike strict
    // keys, where both keep the default.
    EXPECT_EQ(read(R"({})").error().message, "missing key");
    EXPECT_EQ(read(R"({"model": null})").error().message, "null value");
    EXPECT_FALSE(read(R"({"model": 3})"));
}

TEST(JsonObjectReader, OptionalKeysStayAbsentUnlessPresentAndMustDecode) {
    struct Case {
        const char* json;
        bool ok;
        std::optional<Fruit> fruit;
    };
    const Case cases[] = {
        {R"({})", true, std::nullopt},
        {R"({"fruit": null})", true, std::nullopt},
        {R"({"fruit": "pear"})", true, Fruit::pear},
        {R"({"fruit": "banana"})", false, std::nullopt},
        {R"({"fruit": 1})", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto json = nlohmann::json::parse(c.json);
        auto reader = JsonObjectReader::open(json);
        std::optional<Fruit> fruit;
        readOptional(*reader, "fruit", fruit);
        // Absent and null are successes that leave the optional empty; a present value that does
        // not decode is an error, not an empty optional.
        EXPECT_EQ(!reader->error(), c.ok);
        EXPECT_EQ(fruit, c.fruit);
        if (!c.ok) {
            EXPECT_EQ(reader->error()->path, "fruit");
        }

        // Written back, an enumeration goes by its name and an absent value leaves no key.
        nlohmann::json written = nlohmann::json::object();
        putOptional(written, "fruit", fruit);
        // After a failed read fruit is still empty, so those rows also expect an object without
        // the key.
        EXPECT_EQ(written, fruit ? nlohmann::json::parse(R"({"fruit": "pear"})") : nlohmann::json::object());
    }

    // A reader that already failed reads no further, so the first error stands.
    const auto json = nlohmann::json::parse(R"({"flag": 1, "fruit": "pear"})");
    auto reader = JsonObjectReader::open(json);
    bool flag = false;
    reader->strict("flag", flag);
    std::optional<Fruit> fruit;
    readOptional(*reader, "fruit", fruit);
    EXPECT_FALSE(fruit);
    EXPECT_EQ(reader->error()->path, "flag");
}

TEST(JsonCodec, IntegersRejectFloatsBeyondTheirRange) {
    // 9223372036854775808.0 is 2^63, one past the largest int64, and 18446744073709551616.0 is
    // 2^64, one past the largest uint64. Converting such a double to the integer type is undefined
    // behaviour, so the range has to be checked first. The lower bound -2^63 fits exactly and is
    // accepted.
    EXPECT_FALSE(decodeJson<std::int64_t>(nlohmann::json(9223372036854775808.0)));
    EXPECT_FALSE(decodeJson<std::uint64_t>(nlohmann::json(18446744073709551616.0)));
    EXPECT_EQ(decodeJson<std::int64_t>(nlohmann::json(-9223372036854775808.0)).value(), INT64_MIN);
    EXPECT_EQ(decodeJson<std::uint8_t>(nlohmann::json(255.0)).value(), 255);
    EXPECT_FALSE(decodeJson<std::uint8_t>(nlohmann::json(256.0)));
    EXPECT_FALSE(decodeJson<std::uint8_t>(nlohmann::json(-1)));
}

TEST(JsonNumber, WholeNumbersPrintAsIntegers) {
    EXPECT_EQ(dumpJson(jsonNumber(60.0)), "60");
    // Negative zero loses its sign here and prints as a plain integer.
    EXPECT_EQ(dumpJson(jsonNumber(-0.0)), "0");
    EXPECT_EQ(dumpJson(jsonNumber(0.1)), "0.1");
    EXPECT_EQ(dumpJson(jsonNumber(720)), "720");
    EXPECT_EQ(dumpJson(jsonNumber(1e300)), "1e+300");
}

TEST(JsonText, ParseNeverThrowsAndDumpReplacesInvalidUtf8) {
    EXPECT_FALSE(parseJson("{\"a\": "));
    EXPECT_FALSE(parseJson(""));
    // The parsed object iterates in key order, not in the order of the text, so "a" comes first.
    EXPECT_EQ(parseJson(R"({"b": 1, "a": 2})").value().begin().key(), "a");
    nlohmann::json bad = std::string("ok\xff");
    EXPECT_EQ(dumpJson(bad), "\"ok\xEF\xBF\xBD\"");
    EXPECT_EQ(dumpJson(nlohmann::json::parse(R"({"b":1,"a":[1]})"), 2), "{\n  \"a\": [\n    1\n  ],\n  \"b\": 1\n}");
}

TEST(JsonText, LenientParsingRepairsOnlyTheBadValuesAndNamesThem) {
    JsonFallbacks::Scope fallbacks;
    // The input mixes a cut-off UTF-8 sequence, numbers too large for a double, a bad byte in a
    // key, and a string with escaped quotes and a backslash, which must not be taken for its end.
    auto parsed = parseJsonLeniently("{\"a\": [1, \"x\xc3\", 1E+999], \"b\xff\": {\"c\": -1e999, \"d\": 1e-999},"
                                     " \"e\": \"\\\"q\\\\\", \"f\": 2.5}");
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["a"], nlohmann::json::parse(R"([1, "x\ufffd", null])"));
    EXPECT_TRUE((*parsed)["b\xEF\xBF\xBD"]["c"].is_null());
    // A number too small for a double becomes 0 and is not listed as a fallback; one too large
    // becomes null and is.
    EXPECT_EQ((*parsed)["b\xEF\xBF\xBD"]["d"], 0.0);
    EXPECT_EQ((*parsed)["e"], "\"q\\");
    EXPECT_EQ((*parsed)["f"], 2.5);
    // Paths use the repaired key. The bad key is listed itself, and then the bad value below it.
    EXPECT_EQ(fallbacks.paths(),
              (std::vector<std::string>{"a[1]", "a[2]", "b\xEF\xBF\xBD", "b\xEF\xBF\xBD.c"}));

    // Opened while the first scope is still alive, this one must not show the paths recorded
    // before it.
    JsonFallbacks::Scope clean;
    EXPECT_EQ(parseJsonLeniently(R"({"k": [1e10, "ü"]})"), parseJson(R"({"k": [1e10, "ü"]})"));
    EXPECT_TRUE(clean.paths().empty());
    // Only values are repaired. A document that is cut off, has a trailing comma or is empty still
    // fails, even when it also holds a repairable value.
    for (const char* broken : {"{\"a\": 1e999", "{\"a\": \"\xff", "[1e999,]", ""}) EXPECT_FALSE(parseJsonLeniently(broken));
}

TEST(EnumNames, RoundTripAndCases) {
    EXPECT_EQ(enumName(Fruit::pear), "pear");
    EXPECT_EQ(enumFromName<Fruit>("apple"), Fruit::apple);
    EXPECT_EQ(enumFromName<Fruit>("Apple"), std::nullopt);
    EXPECT_EQ(allCases<Fruit>().size(), 2u);
}

}  // namespace
using namespace base_JsonTests;
}  // namespace quorlane
