#pragma once

#include <cstdint>
#include <span>

#include "models/SpeechToTextBackend.hpp"

namespace quorlane {

// Expected download sizes of the on-device models.
namespace ModelSizeCatalog {

// The size assumed for an on-device vision or planner model that the vision catalogue does not list.
inline constexpr std::int64_t defaultVLMBytes = 3'500'000'000;

// The published sizes of the files fetched: 147,951,465 for whisper (base), 713,975,456 for
// parakeet, 699,872,960 for nemotron; 0 for the rest.
std::int64_t expectedBytes(SpeechToTextBackend backend);
// The sum over the backends.
std::int64_t expectedBytes(std::span<const SpeechToTextBackend> backends);

}  // namespace ModelSizeCatalog

}  // namespace quorlane
