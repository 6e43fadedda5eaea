#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "dictation/CapturedAudio.hpp"

namespace quorlane {

// Reads WAV files (RIFF/WAVE, integer PCM of 8, 16, 24 or 32 bits or 32-bit float, any channel
// count, also in the extensible layout) into a mono clip at the file's own rate; channels are
// averaged. For benchmark fixtures and test audio.
namespace WavAudioFile {

// Files larger than this are refused rather than read into memory.
inline constexpr std::uintmax_t maximumFileBytes = 1ULL << 30;

[[nodiscard]] std::expected<CapturedAudio, std::string> decode(std::span<const std::uint8_t> bytes);
std::expected<CapturedAudio, std::string> read(const std::filesystem::path& file);

}  // namespace WavAudioFile

}  // namespace quorlane
