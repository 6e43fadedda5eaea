#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/ModelFileIdentity.hpp"

namespace quorlane {

// What hashing a model file's bytes found, while the file keeps the identity it had then. Bytes
// are hashed only as they arrive or as they are read for loading (`ReadDigest`), never for a
// look: a look at a file answers from this process's reads, else from the note its Hub record
// keeps, and `unknown` when the file changed since (or was never hashed). A file damaged on disk
// without a change of size looks whole to every size check until it is loaded. The
// process-wide instance is `shared()`.
class ModelFileDigests {
public:
    enum class Finding { unknown, matches, differs };

    ModelFileDigests() = default;
    ModelFileDigests(const ModelFileDigests&) = delete;
    ModelFileDigests& operator=(const ModelFileDigests&) = delete;

    static ModelFileDigests& shared();

    // What is known of `file` as it is now against `sha256` (lower-case hex). Reads no bytes.
    Finding finding(const std::filesystem::path& file, std::string_view sha256);

    // What a read found of `file` while it had `identity`; a difference is told to the handler.
    void note(const std::filesystem::path& file, const ModelFileIdentity& identity, std::string_view sha256, bool matches);

    // Called (on the reading thread) with each file found to differ.
    void onDiffers(std::function<void(const std::filesystem::path&)> handler);

private:
    struct Known {
        ModelFileIdentity identity;
        std::string sha256;
        bool matches = false;
    };

    std::mutex mutex_;
    std::map<std::filesystem::path, Known> known_;
    std::function<void(const std::filesystem::path&)> onDiffers_;
};

}  // namespace quorlane
