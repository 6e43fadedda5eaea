#include <benchmark/benchmark.h>

#include <string>

#include "inference/JSONOutputExtractor.hpp"
#include "net/OpenAISSEParser.hpp"

namespace bench_OpenAISSEParserBench {

// A streamed answer as servers send it: one chunk per token, blank lines between events.
std::string eventStream(int chunks) {
    std::string text;
    for (int i = 0; i < chunks; ++i) {
        text += R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1700000000,"model":"m",)";
        text += R"("choices":[{"index":0,"delta":{"content":" token)" + std::to_string(i) + R"("},"finish_reason":null}]})";
        text += "\n\n";
    }
    return text + "data: [DONE]\n\n";
}

// Feeds the stream in reads of state.range(0) bytes, as a socket would deliver it.
void BM_OpenAISSEParserFeed(benchmark::State& state) {
    const std::string text = eventStream(1000);
    const auto readSize = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        quorlane::OpenAISSEParser parser;
        std::size_t pieces = 0;
        for (std::size_t at = 0; at < text.size(); at += readSize) pieces += parser.feed(std::string_view(text).substr(at, readSize)).size();
        benchmark::DoNotOptimize(pieces);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OpenAISSEParserFeed)->Arg(64)->Arg(512)->Arg(16384);

// One very long line arriving in small reads must not be rescanned from its start each time.
void BM_OpenAISSEParserLongLine(benchmark::State& state) {
    const std::string text = R"(data: {"choices":[{"delta":{"content":")" + std::string(1 << 20, 'x') + "\"}}]}\n";
    for (auto _ : state) {
        quorlane::OpenAISSEParser parser;
        std::size_t pieces = 0;
        for (std::size_t at = 0; at < text.size(); at += 4096) pieces += parser.feed(std::string_view(text).substr(at, 4096)).size();
        benchmark::DoNotOptimize(pieces);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OpenAISSEParserLongLine);

void BM_JSONOutputExtractorObjects(benchmark::State& state) {
    std::string reply;
    for (int i = 0; i < 200; ++i) reply += "Step " + std::to_string(i) + R"(: {"action": "click", "note": "a \"quoted\" {brace}", "at": [1, 2]} )";
    for (auto _ : state) benchmark::DoNotOptimize(quorlane::JSONOutputExtractor::objects(reply));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_JSONOutputExtractorObjects);

}  // namespace
using namespace bench_OpenAISSEParserBench;
