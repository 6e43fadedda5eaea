#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quorlane::fuzz {

// Entry points shared by the libFuzzer targets and the corpus replay test. Each runs one input
// and answers the invariant it broke, if any; a crash is a failure too.

// The event-stream parser fed whole and in pieces, each line on its own, and the client's
// streamed text over a scripted transport.
std::optional<std::string> eventStreamParser(const std::uint8_t* data, std::size_t size);

// Object extraction, unique decoding and JSON value parsing of model output.
std::optional<std::string> jsonOutputExtractor(const std::uint8_t* data, std::size_t size);

// A planner's reply read as one JSON action, as a tool call's arguments and as a Holo step,
// decoded into an agent action against a screen.
std::optional<std::string> agentActionDecoder(const std::uint8_t* data, std::size_t size);

// The rewrite reply contract and the line-break repair, with and without a dictated source.
std::optional<std::string> rewriteReplyParser(const std::uint8_t* data, std::size_t size);

// Spoken-command recognition with and without a required prefix, and item-number reading.
std::optional<std::string> voiceCommandParser(const std::uint8_t* data, std::size_t size);

// A GGUF file in memory: the container, every typed look-up of its keys, its tensors' bytes, the
// FastConformer weights and both engines' checks of them (GgufReaderEntryPoint.cpp).
std::optional<std::string> ggufReader(const std::uint8_t* data, std::size_t size);

}  // namespace quorlane::fuzz
