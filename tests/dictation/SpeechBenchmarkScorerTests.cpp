/*
 * Checks the parts of a speech benchmark: reading a manifest and its WAV files, bringing audio to
 * 16 kHz, scoring a transcript against its reference, and putting an interval around the
 * difference between two sets of results. Scores count substitutions, deletions and insertions
 * over words or characters. The interval comes from a seeded bootstrap, so equal input gives equal
 * bounds. Input that cannot be used is reported through an empty optional or an error value, which
 * the tests probe next to the normal cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/Json.hpp"
#include "dictation/CanonicalAudio.hpp"
#include "dictation/SpeechBenchmarkManifest.hpp"
#include "dictation/WavAudioFile.hpp"
#include "support/TempDir.hpp"
#include "transcript/SpeechBenchmarkScorer.hpp"

namespace quorlane {
namespace dictation_SpeechBenchmarkScorerTests {

using SpeechBenchmarkScorer::characters;
using SpeechBenchmarkScorer::pairedInterval;
using SpeechBenchmarkScorer::percentile;
using SpeechBenchmarkScorer::words;

// The order is reference units, substitutions, deletions, insertions. The flag says whether the
// last reference unit was deleted: "a b c" heard as "a b" sets it, heard as "b c" does not.
SpeechErrorScore score(int units, int s, int d, int i, bool finalDeleted) { return {units, s, d, i, finalDeleted}; }

TEST(SpeechBenchmarkScorerTest, AlignsWordsPreferringTheDiagonalThenDeletionOnEqualTotals) {
    struct Row {
        const char* reference;
        const char* hypothesis;
        SpeechErrorScore expected;
    };
    // For "a b" heard as "b a", two substitutions cost as much as one deletion plus one insertion,
    // and the tie goes to the substitutions. "Hello, world" has one error because words are
    // compared with case and punctuation: "Hello," differs from "hello".
    const Row rows[] = {
        {"the quick fox", "the quick fox", score(3, 0, 0, 0, false)},
        {"", "a b", score(0, 0, 0, 2, false)},
        {"a b c", "", score(3, 0, 3, 0, true)},
        {"a b c", "a b", score(3, 0, 1, 0, true)},
        {"a b c", "b c", score(3, 0, 1, 0, false)},
        {"a b", "a x b", score(2, 0, 0, 1, false)},
        {"a", "b", score(1, 1, 0, 0, false)},
        {"a b", "b a", score(2, 2, 0, 0, false)},
        {"Hello, world", "hello world", score(2, 1, 0, 0, false)},
        {"  a\tb \n c ", "a b c", score(3, 0, 0, 0, false)},
        {"caf\u00e9", "cafe\u0301", score(1, 0, 0, 0, false)},  // canonically equivalent
    };
    for (const auto& row : rows)
        EXPECT_EQ(words(row.reference, row.hypothesis), row.expected) << row.reference << " | " << row.hypothesis;

    EXPECT_EQ(words("a b", "a b").rate(), 0.0);
    // With no reference words there is nothing to divide by, so the rate is absent, not zero or
    // infinite.
    EXPECT_EQ(words("", "a b").rate(), std::nullopt);
    // One substitution and two insertions over one reference word make 3.
    EXPECT_EQ(words("a", "x y z").rate(), 3.0);  // insertions can push the rate above 1
}

TEST(SpeechBenchmarkScorerTest, ScoresCharactersAsGraphemesWithSpacesAndPunctuation) {
    // The twelve units include the comma and the space. The capital H is a substitution and the
    // comma a deletion.
    EXPECT_EQ(characters("Hello, world", "hello world"), score(12, 1, 1, 0, false));
    EXPECT_EQ(characters("ab", "a b"), score(2, 0, 0, 1, false));
    EXPECT_EQ(characters("e\u0301x", "\u00e9x"), score(2, 0, 0, 0, false));
    EXPECT_EQ(words(" a  b ", "a b"), words("a b", "a b"));
    // Runs of spaces vanish when splitting into words but count as characters, so the same pair is
    // perfect in one score and not in the other.
    EXPECT_NE(characters(" a  b ", "a b"), characters("a b", "a b"));
}

TEST(SpeechBenchmarkScorerTest, PercentileUsesTheNearestRank) {
    // Nearest rank on the sorted values 1, 2, 3: 0.5 × 3 is 1.5, rounded up to rank 2, which holds
    // 2. No value is interpolated, and fractions outside 0 to 1 give the first or last value.
    EXPECT_EQ(percentile({3, 1, 2}, 0.5), 2.0);
    EXPECT_EQ(percentile({3, 1, 2}, 0.025), 1.0);
    EXPECT_EQ(percentile({3, 1, 2}, 0.975), 3.0);
    EXPECT_EQ(percentile({3, 1, 2}, -1), 1.0);
    EXPECT_EQ(percentile({3, 1, 2}, 7), 3.0);
    EXPECT_EQ(percentile({}, 0.5), std::nullopt);
    EXPECT_EQ(percentile({1}, std::nan("")), std::nullopt);
}

TEST(SpeechBenchmarkScorerTest, PairedIntervalIsDeterministicAndRefusesBadInput) {
    EXPECT_EQ(pairedInterval({}, {}, 1000), std::nullopt);
    // The values are compared pair by pair, so lists of different lengths have no meaning here.
    EXPECT_EQ(pairedInterval({1, 2}, {1}, 1000), std::nullopt);
    EXPECT_EQ(pairedInterval({1, std::nan("")}, {1, 2}, 1000), std::nullopt);
    EXPECT_EQ(pairedInterval({1, 2}, {1, INFINITY}, 1000), std::nullopt);

    // Each candidate value lies 0.25 above its baseline, so any resample has that mean and both
    // bounds coincide. The comparison leaves room for rounding in the sums.
    const auto constant = pairedInterval({0.1, 0.2, 0.3}, {0.35, 0.45, 0.55}, 1000);
    ASSERT_TRUE(constant.has_value());
    EXPECT_DOUBLE_EQ((*constant)[0], 0.25);
    EXPECT_DOUBLE_EQ((*constant)[1], 0.25);

    // The generator starts from "QUORLANE" and steps as a 64-bit LCG; the first draw over two
    // differences picks index (state >> 32) mod 2.
    EXPECT_EQ(SpeechBenchmarkScorer::bootstrapSeed, 0x51554F524C414E45ULL);
    const std::vector<double> baseline{0, 0, 0, 0};
    // The differences are 0, 1, 0, 1 with a mean of 0.5. Resampled means stay between 0 and 1, and
    // the interval must enclose the middle.
    const std::vector<double> candidate{0, 1, 0, 1};
    const auto interval = pairedInterval(baseline, candidate, 2000);
    ASSERT_TRUE(interval.has_value());
    // A repeated call gives the same bounds because the generator starts from the seed again and
    // keeps no state between calls.
    EXPECT_EQ(interval, pairedInterval(baseline, candidate, 2000));
    EXPECT_LT((*interval)[0], 0.5);
    EXPECT_GT((*interval)[1], 0.5);
    EXPECT_GE((*interval)[0], 0.0);
    EXPECT_LE((*interval)[1], 1.0);
    // Resample counts outside 100 ... 10,000 behave as the nearest bound.
    EXPECT_EQ(pairedInterval(baseline, candidate, 5), pairedInterval(baseline, candidate, 100));
    EXPECT_EQ(pairedInterval(baseline, candidate, 50'000), pairedInterval(baseline, candidate, 10'000));
}

TEST(SpeechBenchmarkScorerTest, TheBootstrapFollowsItsGeneratorExactly) {
    // Recomputed by hand with the same generator: one resample of four differences, 100 times.
    const std::vector<double> differences{1, 2, 3, 4};
    std::uint64_t state = SpeechBenchmarkScorer::bootstrapSeed;
    std::vector<double> means;
    for (int b = 0; b < 100; ++b) {
        double sum = 0;
        for (int j = 0; j < 4; ++j) {
            // The state is stepped before the draw and wraps modulo 2^64, which is well defined
            // for unsigned integers. Drawing first would shift the whole sequence and change the
            // bounds.
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // The index comes from the upper half of the state, since the low bits of such a
            // generator repeat after short periods.
            sum += differences[(state >> 32) % 4];
        }
        means.push_back(sum / 4);
    }
    // Of 100 sorted means these are the 3rd and the 98th: 2.5 and 97.5, each rounded up.
    const auto expected = std::array<double, 2>{*percentile(means, 0.025), *percentile(means, 0.975)};
    EXPECT_EQ(pairedInterval({0, 0, 0, 0}, differences, 100), expected);
}

TEST(SpeechErrorScoreTest, RoundTripsThroughJsonWithEveryKeyRequired) {
    const auto value = score(5, 1, 2, 3, true);
    EXPECT_EQ(SpeechErrorScore::fromJson(value.toJson()), value);
    auto missing = value.toJson();
    // A missing count makes decoding fail. Taking it as zero would make a score look better than
    // it was.
    missing.erase("insertions");
    EXPECT_FALSE(SpeechErrorScore::fromJson(missing).has_value());
}

TEST(SpeechBenchmarkManifestTest, DecodesFixturesWithOptionalTagsAndFailsOnAMissingField) {
    // The unknown key "extra" is there to show that it is ignored, and the second fixture has no
    // tags.
    const auto json = parseJson(R"({"version": 1, "provenance": "espeak-ng", "extra": true,
        "fixtures": [{"id": "one", "audioPath": "a.wav", "reference": "one two", "tags": ["short"]},
                     {"id": "two", "audioPath": "/abs/b.wav", "reference": "three"}]})");
    ASSERT_TRUE(json.has_value());
    const auto manifest = SpeechBenchmarkManifest::fromJson(*json);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().describe();
    ASSERT_EQ(manifest->fixtures.size(), 2u);
    EXPECT_EQ(manifest->fixtures[0].tags, std::vector<std::string>{"short"});
    EXPECT_EQ(manifest->fixtures[1].tags, std::nullopt);
    // Absent tags stay absent when written, which keeps them distinct from an empty list and lets
    // the round trip below compare equal.
    EXPECT_FALSE(manifest->fixtures[1].toJson().contains("tags"));
    EXPECT_EQ(SpeechBenchmarkManifest::fromJson(manifest->toJson()), manifest);

    auto broken = *json;
    broken["fixtures"][1].erase("reference");
    EXPECT_FALSE(SpeechBenchmarkManifest::fromJson(broken).has_value());
    broken = *json;
    // A number given as a string is refused and not converted.
    broken["version"] = "1";
    EXPECT_FALSE(SpeechBenchmarkManifest::fromJson(broken).has_value());
}

// A 16-bit PCM WAV file with the given interleaved samples.
std::string wav16(const std::vector<std::int16_t>& samples, std::uint32_t rate, std::uint16_t channels) {
    std::string out;
    // WAV fields are little-endian. Writing them by shifts gives the same bytes whatever the
    // host's byte order.
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const auto put16 = [&](std::uint16_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    };
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out += "RIFF";
    // The RIFF size leaves out the first eight bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36, plus the samples and the 10 bytes of the extra chunk.
    put32(36 + dataBytes + 10);
    out += "WAVE";
    out += "LIST";  // a chunk readers must skip
    // An even length, so no padding byte is needed before the next chunk.
    put32(2);
    out += "xx";
    out += "fmt ";
    put32(16);
    put16(1);
    put16(channels);
    put32(rate);
    put32(rate * channels * 2);
    put16(static_cast<std::uint16_t>(channels * 2));
    put16(16);
    out += "data";
    put32(dataBytes);
    // The conversion to unsigned keeps the two's complement bits of negative samples.
    for (auto s : samples) put16(static_cast<std::uint16_t>(s));
    return out;
}

TEST(WavAudioFileTest, ReadsPcmAveragingChannelsAndRefusesWhatItCannotRead) {
    test::TempDir dir;
    // Two stereo frames: 16384 and -16384 cancel to 0, and 8192 twice averages to 8192 / 32768,
    // which is 0.25.
    dir.write("stereo.wav", wav16({16384, -16384, 8192, 8192}, 22050, 2));
    const auto audio = WavAudioFile::read(dir / "stereo.wav");
    ASSERT_TRUE(audio.has_value()) << audio.error();
    EXPECT_EQ(audio->sampleRate, 22050);
    EXPECT_EQ(audio->samples, (std::vector<float>{0.0f, 0.25f}));

    dir.write("text.wav", "hello, not audio");
    EXPECT_FALSE(WavAudioFile::read(dir / "text.wav").has_value());
    EXPECT_FALSE(WavAudioFile::read(dir / "missing.wav").has_value());
    auto truncated = wav16({1, 2, 3}, 16000, 1);
    // The 12-byte RIFF header, the 10-byte extra chunk and the 8-byte format header end at byte
    // 30, so the format chunk announces 16 bytes and has none.
    truncated.resize(30);  // cut inside the format chunk
    dir.write("short.wav", truncated);
    EXPECT_FALSE(WavAudioFile::read(dir / "short.wav").has_value());
}

TEST(WavAudioFileTest, ManifestCasesAreReadRelativeToTheirFolderAndBroughtTo16kHz) {
    test::TempDir dir;
    // One second of audio at 22,050 Hz, so after resampling the rate must change while the
    // duration stays near 1 s.
    dir.write("tone.wav", wav16(std::vector<std::int16_t>(22050, 1000), 22050, 1));
    SpeechBenchmarkManifest manifest{1, "test", {{"tone", "tone.wav", "a tone", std::nullopt}}};
    const auto cases = manifest.cases(dir.path());
    ASSERT_TRUE(cases.has_value()) << cases.error();
    ASSERT_EQ(cases->size(), 1u);
    EXPECT_EQ((*cases)[0].audio.sampleRate, 16000);
    EXPECT_NEAR((*cases)[0].audio.duration, 1.0, 0.01);
    EXPECT_EQ((*cases)[0].reference, "a tone");

    // A single unreadable fixture fails the whole call, and the message must let the user find
    // which one it was.
    manifest.fixtures.push_back({"gone", "gone.wav", "x", std::nullopt});
    const auto failed = manifest.cases(dir.path());
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("gone"), std::string::npos);
}

TEST(CanonicalAudioTest, ResamplesOnlyWhatIsNotAlready16kHz) {
    // A rate within a fraction of a hertz of 16,000 counts as equal, so the clip comes back
    // unchanged and is not filtered for nothing.
    const CapturedAudio same(std::vector<float>(160, 0.5f), 16000.3);
    EXPECT_EQ(CanonicalAudio::resampled(same), same);
    const auto halved = CanonicalAudio::resampled(CapturedAudio(std::vector<float>(32000, 0.5f), 32000));
    ASSERT_TRUE(halved.has_value());
    EXPECT_EQ(halved->samples.size(), 16000u);
    // The sample is taken from the middle, away from the ends, where a resampling filter has less
    // signal to work with.
    EXPECT_NEAR(halved->samples[8000], 0.5f, 1e-3);
    // One non-finite sample is enough for the whole clip to be refused.
    EXPECT_EQ(CanonicalAudio::resampled(CapturedAudio({0.1f, NAN}, 44100)), std::nullopt);
    EXPECT_EQ(CanonicalAudio::resampled(CapturedAudio({0.1f}, 500)), std::nullopt);
}

}  // namespace
using namespace dictation_SpeechBenchmarkScorerTests;
}  // namespace quorlane
