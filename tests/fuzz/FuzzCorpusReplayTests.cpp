#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/FuzzEntryPoints.hpp"

namespace quorlane {
namespace fuzz_FuzzCorpusReplayTests {

using EntryPoint = std::optional<std::string> (*)(const std::uint8_t*, std::size_t);

// Every seed of a fuzz target's corpus, and every prefix of it (cut lines, open strings and
// unfinished objects are what a dropped connection leaves behind); past `denseBytes`, every
// `step`th prefix.
void replay(const std::string& corpus, EntryPoint entry, std::size_t denseBytes = SIZE_MAX, std::size_t step = 1) {
    const std::filesystem::path folder = std::filesystem::path(QUORLANE_FUZZ_CORPUS_DIR) / corpus;
    int seeds = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(file.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string seed = bytes.str();
        ++seeds;
        for (std::size_t length = 0; length <= seed.size(); length += length < denseBytes ? 1 : step) {
            auto broken = entry(reinterpret_cast<const std::uint8_t*>(seed.data()), length);
            ASSERT_FALSE(broken) << file.path().filename() << " cut at " << length << ": " << *broken;
        }
    }
    EXPECT_GT(seeds, 0) << folder;
}

TEST(FuzzCorpusReplay, EventStreamParser) { replay("event_stream_parser", &fuzz::eventStreamParser); }

TEST(FuzzCorpusReplay, JSONOutputExtractor) { replay("json_output_extractor", &fuzz::jsonOutputExtractor); }

TEST(FuzzCorpusReplay, AgentActionDecoder) { replay("agent_action_decoder", &fuzz::agentActionDecoder); }

TEST(FuzzCorpusReplay, RewriteReplyParser) { replay("rewrite_reply_parser", &fuzz::rewriteReplyParser); }

TEST(FuzzCorpusReplay, VoiceCommandParser) { replay("voice_command_parser", &fuzz::voiceCommandParser); }

// Models of tens of kilobytes: every cut inside the header and the tensor records, then a cut
// every 61 bytes through the weights, and the whole file.
TEST(FuzzCorpusReplay, GgufReader) {
    replay("gguf_reader", &fuzz::ggufReader, 4096, 61);
    for (const auto* seed : {"parakeet-tiny.gguf", "nemotron-tiny.gguf"}) {
        std::ifstream in(std::filesystem::path(QUORLANE_FUZZ_CORPUS_DIR) / "gguf_reader" / seed, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_FALSE(fuzz::ggufReader(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) << seed;
    }
}

}  // namespace
using namespace fuzz_FuzzCorpusReplayTests;
}  // namespace quorlane
