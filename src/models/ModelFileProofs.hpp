#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

namespace quorlane {

// Proves that a model file below the models folder has the bytes the Hub vouched for, by reading
// its SHA-256 (reached with no link followed). What was proved is kept for the file's exact
// identity (device, inode, size, modification and change time), so a Delete's dialog and the
// Delete itself read a file once; any change of the file reads it again. Thread-safe; reads the
// whole file, so never on the GUI thread.
class ModelFileProofs {
public:
    bool matches(const std::filesystem::path& root, const std::filesystem::path& relative, std::string_view sha256);

private:
    using Identity = std::tuple<dev_t, ino_t, std::int64_t, std::int64_t, std::int64_t>;
    // Identity and the lower-case digest it was read to have.
    std::map<std::tuple<Identity, std::string>, bool> known_;
    std::mutex mutex_;
};

}  // namespace quorlane
