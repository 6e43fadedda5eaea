#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/ModelFileError.hpp"
#include "base/ReadDigest.hpp"
#include "base/WholeFileReader.hpp"

namespace quorlane {

enum class GgufTensorType : std::uint32_t { f32 = 0, f16 = 1, q8_0 = 8 };

// One tensor of a GGUF file: its dims innermost first and its bytes inside the file's copy.
struct GgufTensor {
    std::string name;
    std::vector<std::uint64_t> dims;
    GgufTensorType type = GgufTensorType::f32;
    std::span<const std::byte> bytes;

    std::uint64_t elementCount() const;
};

// A metadata value; integers of every width are widened, arrays keep their element kind.
using GgufValue = std::variant<std::uint64_t, std::int64_t, double, bool, std::string, std::vector<std::string>,
                               std::vector<std::int64_t>, std::vector<double>>;

// A GGUF v3 file, read whole into private memory: whatever happens to the file on disk later (cut
// short, rewritten in place) cannot reach what was read. Parsing checks the whole container before
// anything is sized from it: counts, string lengths, value types, tensor records, offsets against
// the running sum of padded sizes and the data section against the bytes the file has. Every
// fault is an error.
class GgufFile {
public:
    // Read by `WholeFileReader`: only a regular file is opened, a file that changes while it is
    // read is an error, a stop ends the read. A fault of the container is of kind `format`, a
    // version or tensor type this reader does not know of kind `unsupportedType`. With a
    // `digest`, the bytes are hashed as they are read.
    [[nodiscard]] static std::expected<GgufFile, ModelFileError> open(const std::filesystem::path& path,
                                                                      std::stop_token stop = {},
                                                                      ReadDigest* digest = nullptr);
    // The same checks over bytes in memory, which are copied.
    [[nodiscard]] static std::expected<GgufFile, ModelFileError> parse(std::span<const std::byte> bytes);

    const std::map<std::string, GgufValue, std::less<>>& metadata() const { return metadata_; }
    const GgufValue* value(std::string_view key) const;
    const GgufTensor* tensor(std::string_view name) const;
    const std::vector<GgufTensor>& tensors() const { return tensors_; }
    std::uint64_t fileSize() const { return bytes_.size(); }

    // Typed look-ups: an error names the key when it is missing or of another kind.
    [[nodiscard]] std::expected<std::uint64_t, std::string> unsignedValue(std::string_view key) const;
    std::expected<std::int64_t, std::string> integerValue(std::string_view key) const;
    [[nodiscard]] std::expected<double, std::string> realValue(std::string_view key) const;
    std::expected<bool, std::string> booleanValue(std::string_view key) const;
    [[nodiscard]] std::expected<std::string, std::string> stringValue(std::string_view key) const;

private:
    std::shared_ptr<const void> store_;  // owns `bytes_`, shared by copies
    std::span<const std::byte> bytes_;
    std::map<std::string, GgufValue, std::less<>> metadata_;
    std::vector<GgufTensor> tensors_;
    std::map<std::string, std::size_t, std::less<>> tensorIndex_;

    [[nodiscard]] static std::expected<GgufFile, ModelFileError> parseStore(std::shared_ptr<const void> store,
                                                                            std::span<const std::byte> bytes);
    [[nodiscard]] static std::expected<GgufFile, ModelFileError> fromRead(std::expected<WholeFile, ModelFileError> read,
                                                                          const std::filesystem::path& path);
};

}  // namespace quorlane
