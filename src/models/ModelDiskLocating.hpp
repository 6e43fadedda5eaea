#pragma once

#include <cstdint>
#include <stop_token>
#include <string_view>

namespace quorlane {

// What the models directory holds for one disk key: every directory below it whose name
// contains the key, without regard to case. The model store answers it by walking the
// directory; a disk snapshot answers it from one earlier scan.
class ModelDiskLocating {
public:
    virtual ~ModelDiskLocating() = default;
    // Bytes of the regular files in the key's directories; 0 when none matches.
    virtual std::int64_t sizeBytes(std::string_view key, std::stop_token stop = {}) const = 0;
    // Whether a file or folder whose name ends in ".incomplete" lies in one of them.
    virtual bool hasIncompleteBlob(std::string_view key, std::stop_token stop = {}) const = 0;
};

// The rule by which a model's files count as downloaded: no unfinished download, and at least
// half the expected size on disk (the half truncated), or any bytes when no size is expected.
constexpr bool meetsDownloadedRule(std::int64_t bytesOnDisk, bool hasIncompleteBlob, std::int64_t expectedBytes) {
    if (hasIncompleteBlob) return false;
    if (expectedBytes <= 0) return bytesOnDisk > 0;
    return bytesOnDisk >= static_cast<std::int64_t>(static_cast<double>(expectedBytes) * 0.5);
}

}  // namespace quorlane
