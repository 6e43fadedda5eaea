#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/FuzzEntryPoints.hpp"

namespace quorlane {
namespace fuzz_FuzzCorpusReplayTests {

using EntryPoint = std::optional<std::string> (*)(const std::uint8_t*, std::size_t);

// Every seed of a fuzz target's corpus, and every prefix of it (cut lines, open strings and
// unfinished objects are what a dropped connection leaves behind).
void replay(const std::string& corpus, EntryPoint entry) {
    const std::filesystem::path folder = std::filesystem::path(QUORLANE_FUZZ_CORPUS_DIR) / corpus;
    int seeds = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(file.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string seed = bytes.str();
        ++seeds;
        for (std::size_t length = 0; length <= seed.size(); ++length) {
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

}  // namespace
using namespace fuzz_FuzzCorpusReplayTests;
}  // namespace quorlane
