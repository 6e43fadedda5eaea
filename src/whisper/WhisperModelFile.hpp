#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/ModelFileError.hpp"
#include "base/ReadDigest.hpp"
#include "whisper/WhisperModel.hpp"

namespace quorlane {

// Reads Whisper weights in the ggml file format: the magic "ggml", eleven 32-bit header fields,
// the mel filters, the vocabulary, then named tensors (32-bit float, 16-bit float or 8-bit
// blocks) until the end of the file. Every fault (a short file, a wrong magic, an unknown tensor
// type, a missing, repeated or misshapen tensor) is an error that names it; nothing is trusted
// before it is checked against the bytes that are left.
namespace WhisperModelFile {

inline constexpr std::uint32_t magic = 0x67676d6c;  // "ggml" read as a little-endian number

// Names this reader and the tensor types it reads, for the mark of a file it cannot read: name
// it anew when it learns a type, so such files are tried again.
inline constexpr std::string_view reader = "whisper ggml reader 1 (F32, F16, Q8_0)";

// The whole model, read by `WholeFileReader`: the tensors that `WhisperModel::halveDecoder`
// halves stay where they lie in the file's private copy when the file holds them in half
// precision, the rest is widened to 32-bit floats. A fault of the file is of kind `format`, a
// tensor type this reader does not know of kind `unsupportedType`; a stop request ends the read
// with an error of kind `cancelled`. With a `digest`, the bytes are hashed as they are read (and
// before any is moved).
[[nodiscard]] std::expected<WhisperModel, ModelFileError> load(const std::filesystem::path& file,
                                                               std::stop_token stop = {}, ReadDigest* digest = nullptr);

}  // namespace WhisperModelFile

}  // namespace quorlane
