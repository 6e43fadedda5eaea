/*
 * Checks how the Hub's JSON for models and repositories is turned into typed records, and above
 * all which malformed values are forgiven. Nested or list-like values of the wrong shape are
 * dropped and the rest of the record survives, while a wrongly typed plain field such as a
 * download count fails the whole record, and with it the list that holds it. The tests build JSON
 * in memory, go straight to the decoders and share no state.
 */
#include <gtest/gtest.h>

#include "base/Json.hpp"
#include "models/HuggingFaceModelMetadata.hpp"
#include "models/HuggingFaceRepositoryDetails.hpp"

namespace quorlane {
namespace models_HuggingFaceRecordsTests {

using Metadata = HuggingFaceModelMetadata;
using nlohmann::json;

std::expected<Metadata, JsonDecodeError> decode(const json& value) { return Metadata::fromJson(value); }

TEST(HuggingFaceModelMetadata, ARecordOfOnlyAnIdDecodesWithDefaults) {
    // An unknown key and a null task are both ignored, so the result equals a default record with
    // just its id filled in.
    const auto record = decode(json{{"id", "org/model"}, {"unknown", 1}, {"pipeline_tag", nullptr}});
    ASSERT_TRUE(record);
    Metadata expected;
    expected.id = "org/model";
    EXPECT_EQ(*record, expected);
    // The id is the one required field: leaving it out, giving it as a number or passing something
    // other than an object fails the decode.
    EXPECT_FALSE(decode(json{{"pipeline_tag", "text-generation"}}));
    EXPECT_FALSE(decode(json{{"id", 5}}));
    EXPECT_FALSE(decode(json::array()));
}

TEST(HuggingFaceModelMetadata, GatedFlag) {
    // The flag is loose where the other scalars are strict. A non-empty string other than "false",
    // in either case, counts as gated; a number, null or object reads as not gated and does not
    // fail the record.
    const std::vector<std::pair<json, bool>> cases{
        {"manual", true}, {"auto", true}, {true, true}, {false, false}, {"false", false},
        {"FALSE", false}, {"", false},    {3, false},   {nullptr, false}, {json::object(), false},
    };
    for (const auto& [gated, expected] : cases) {
        const auto record = decode(json{{"id", "o/m"}, {"gated", gated}});
        ASSERT_TRUE(record) << gated.dump();
        EXPECT_EQ(record->isGated, expected) << gated.dump();
    }
}

TEST(HuggingFaceModelMetadata, Dates) {
    const auto record = decode(json{{"id", "o/m"}, {"createdAt", "2024-05-01T10:00:00.123Z"}, {"lastModified", "2024-05-01T10:00:00Z"}});
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->createdAt && record->lastModified);
    EXPECT_EQ(*record->createdAt - *record->lastModified, std::chrono::milliseconds(123));
    // The offset is subtracted: 12:00:00.5 at +02:00 is 10:00:00.5 UTC, half a second after
    // lastModified.
    EXPECT_EQ(Metadata::parseDate("2024-05-01T12:00:00.5+02:00"), record->lastModified.value() + std::chrono::milliseconds(500));

    // A string that is not a full timestamp, here a date without a time or a dot without digits
    // after it, leaves the field empty. A number in its place fails the record instead.
    const auto bare = decode(json{{"id", "o/m"}, {"createdAt", "2024-05-01"}, {"lastModified", "2024-05-01T10:00:00.Z"}});
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->createdAt);
    EXPECT_FALSE(bare->lastModified);
    EXPECT_FALSE(decode(json{{"id", "o/m"}, {"createdAt", 1714557600}}));
}

TEST(HuggingFaceModelMetadata, MalformedNestedValuesFallBackQuietly) {
    // One bad element discards its whole list: the 3 empties the tags and the size given as text
    // empties the siblings. A numeric model_type discards the config, but safetensors without a
    // total keeps its per-type counts.
    const auto record = decode(json{
        {"id", "o/m"},
        {"tags", json::array({"mlx", 3})},
        {"siblings", json::array({json{{"rfilename", "config.json"}}, json{{"rfilename", "a"}, {"size", "12"}}})},
        {"config", json{{"model_type", 7}, {"architectures", json::array({"X"})}}},
        {"safetensors", json{{"parameters", json{{"BF16", 1'000'000'000}, {"F32", 500'000'000}}}}},
    });
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->tags.empty());
    EXPECT_TRUE(record->siblings.empty());
    EXPECT_FALSE(record->config);
    ASSERT_TRUE(record->safetensors);
    EXPECT_FALSE(record->safetensors->total);
    EXPECT_EQ(record->safetensors->parameters->at("F32"), 500'000'000);

    // Inside a config with a good model_type the damage stays local: the bad architectures become
    // an empty list and the bad quantization is dropped, while quantization_config beside it is
    // still read.
    const auto config = decode(json{{"id", "o/m"},
                                    {"config", json{{"model_type", "qwen3"},
                                                    {"architectures", "not a list"},
                                                    {"quantization", json{{"bits", "four"}}},
                                                    {"quantization_config", json{{"bits", 4}, {"group_size", 64}}}}},
                                    {"safetensors", json{{"total", "many"}}}});
    ASSERT_TRUE(config && config->config);
    EXPECT_EQ(config->config->modelType, "qwen3");
    EXPECT_TRUE(config->config->architectures.empty());
    EXPECT_FALSE(config->config->quantization);
    EXPECT_EQ(config->config->quantizationConfig->bits, 4);
    EXPECT_FALSE(config->safetensors);
}

TEST(HuggingFaceModelMetadata, WronglyTypedScalarsFailTheRecordAndTheList) {
    for (const char* key : {"pipeline_tag", "private", "disabled", "usedStorage", "downloads", "likes"}) {
        json value{{"id", "o/m"}};
        value[key] = json::array();
        EXPECT_FALSE(decode(value)) << key;
    }
    EXPECT_FALSE(decode(json{{"id", "o/m"}, {"downloads", "12"}}));
    // The first element is good, yet the list fails as a whole rather than returning the one
    // record that decodes.
    const json list = json::array({json{{"id", "a/b"}}, json{{"id", "c/d"}, {"downloads", "12"}}});
    EXPECT_FALSE(Metadata::listFromJson(list));
    EXPECT_EQ(Metadata::listFromJson(json::array({json{{"id", "a/b"}}}))->size(), 1u);
    EXPECT_FALSE(Metadata::listFromJson(json{{"id", "a/b"}}));
}

TEST(HuggingFaceRepositoryDetails, Decoding) {
    // Siblings of the wrong type count as an empty list, but usedStorage of the wrong type, tried
    // last, fails the decode.
    const auto details = HuggingFaceRepositoryDetails::fromJson(json{{"usedStorage", 42}, {"siblings", "no list"}});
    ASSERT_TRUE(details);
    EXPECT_EQ(details->usedStorage, 42);
    EXPECT_TRUE(details->siblings.empty());

    const auto sized = HuggingFaceRepositoryDetails::fromJson(
        json{{"siblings", json::array({json{{"rfilename", "model.safetensors"}, {"size", 100}}, json{{"rfilename", "README.md"}}})}});
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->siblings.size(), 2u);
    EXPECT_EQ(sized->siblings[0].size, 100);
    EXPECT_FALSE(sized->siblings[1].size);

    EXPECT_FALSE(HuggingFaceRepositoryDetails::fromJson(json{{"usedStorage", "lots"}}));
}

}  // namespace
using namespace models_HuggingFaceRecordsTests;
}  // namespace quorlane
