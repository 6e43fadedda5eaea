/*
 * Turns a JSON manifest into benchmark cases in two stages. load() reads and parses the file and
 * hands it to fromJson(), which decodes the fixtures; cases() then opens the audio of each
 * fixture. No stage returns a partial result: the first error ends it, and load() and cases() put
 * it into a readable sentence.
 */
#include "dictation/SpeechBenchmarkManifest.hpp"

#include <fstream>
#include <sstream>

#include "base/Json.hpp"
#include "dictation/CanonicalAudio.hpp"
#include "dictation/WavAudioFile.hpp"

namespace quorlane {

nlohmann::json SpeechBenchmarkManifest::Fixture::toJson() const {
    nlohmann::json out{{"id", id}, {"audioPath", audioPath}, {"reference", reference}};
    // The key is left out when there are no tags, so an absent list and an empty one remain
    // different after writing and reading back.
    if (tags) out["tags"] = *tags;
    return out;
}

std::expected<SpeechBenchmarkManifest::Fixture, JsonDecodeError> SpeechBenchmarkManifest::Fixture::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    Fixture out;
    // The reads are not checked one by one; finish() at the end returns either the filled fixture
    // or the error.
    reader->required("id", out.id);
    reader->required("audioPath", out.audioPath);
    reader->required("reference", out.reference);
    if (reader->has("tags")) {
        std::vector<std::string> tags;
        reader->strict("tags", tags);
        out.tags = std::move(tags);
    }
    return reader->finish(std::move(out));
}

nlohmann::json SpeechBenchmarkManifest::toJson() const {
    // Made an array explicitly, because a default json value is null and a manifest without
    // fixtures would otherwise be written with null in place of [].
    nlohmann::json list = nlohmann::json::array();
    for (const auto& fixture : fixtures) list.push_back(fixture.toJson());
    return {{"version", version}, {"provenance", provenance}, {"fixtures", std::move(list)}};
}

std::expected<SpeechBenchmarkManifest, JsonDecodeError> SpeechBenchmarkManifest::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    SpeechBenchmarkManifest out;
    reader->required("version", out.version);
    reader->required("provenance", out.provenance);
    reader->required("fixtures", out.fixtures);
    return reader->finish(std::move(out));
}

std::expected<SpeechBenchmarkManifest, std::string> SpeechBenchmarkManifest::load(const std::filesystem::path& file) {
    // Binary mode keeps the bytes as they are, without line-ending translation on Windows.
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("cannot read the manifest " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    auto json = parseJson(text.str());
    if (!json) return std::unexpected("the manifest is not JSON: " + json.error().describe());
    auto manifest = fromJson(*json);
    if (!manifest) return std::unexpected("the manifest does not decode: " + manifest.error().describe());
    return std::move(*manifest);
}

std::expected<std::vector<SpeechBenchmarkCase>, std::string> SpeechBenchmarkManifest::cases(
    const std::filesystem::path& baseDirectory) const {
    std::vector<SpeechBenchmarkCase> out;
    out.reserve(fixtures.size());
    for (const auto& fixture : fixtures) {
        std::filesystem::path path(fixture.audioPath);
        // With the base directory "sets/a", "one.wav" becomes "sets/a/one.wav"; an absolute path
        // is used unchanged.
        if (path.is_relative()) path = baseDirectory / path;
        auto audio = WavAudioFile::read(path);
        if (!audio) return std::unexpected("fixture " + fixture.id + ": " + audio.error());
        // Clips are converted here, ahead of any benchmark run, so engines are handed audio in one
        // common format.
        auto canonical = CanonicalAudio::resampled(*audio);
        if (!canonical) return std::unexpected("fixture " + fixture.id + ": the audio cannot be resampled");
        out.emplace_back(fixture.id, std::move(*canonical), fixture.reference);
    }
    return out;
}

}  // namespace quorlane
