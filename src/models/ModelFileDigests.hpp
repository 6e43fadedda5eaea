#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
    // `checking`: the file changed since its record's check, and a recheck that proves such files
    // runs now: its verdict is near, and meanwhile the file is neither sound nor damaged.
    enum class Finding { unknown, checking, matches, differs };

    // Held while a recheck proves the files changed since their check (`ModelFileRecheck`): from
    // before it lists them until it ends, however it ends, so that no look in between takes
    // such a file for sound.
    class RecheckUnderWay {
    public:
        explicit RecheckUnderWay(ModelFileDigests& digests);
        RecheckUnderWay(const RecheckUnderWay&) = delete;
        RecheckUnderWay& operator=(const RecheckUnderWay&) = delete;
        ~RecheckUnderWay();

    private:
        ModelFileDigests& digests_;
    };

    ModelFileDigests() = default;
    ModelFileDigests(const ModelFileDigests&) = delete;
    ModelFileDigests& operator=(const ModelFileDigests&) = delete;

    static ModelFileDigests& shared();

    // What is known of `file` as it is now against `sha256` (lower-case hex). Reads no bytes.
    Finding finding(const std::filesystem::path& file, std::string_view sha256);
    // Whether a recheck holds `RecheckUnderWay` now.
    bool isRecheckUnderWay();

    // What this process's reads found of `file` as it is now, against whichever digest they were
    // held to (a file no record vouches for, against the Hub's listing); none when nothing was
    // found since it last changed. Reads no bytes.
    std::optional<bool> knownNow(const std::filesystem::path& file);

    // What a read found of `file` while it had `identity`; a difference is told to the handler.
    void note(const std::filesystem::path& file, const ModelFileIdentity& identity, std::string_view sha256, bool matches);

    // What hashing found `file`'s bytes to be while it had `identity`, with nothing yet to hold
    // them to: a file no record of ours vouches for, hashed in the background ahead of the Hub's
    // listing, so that the listing alone proves it when it is wanted.
    void noteHashed(const std::filesystem::path& file, const ModelFileIdentity& identity, std::string sha256);
    // That SHA-256, while `file` keeps `identity`. Reads no bytes.
    std::optional<std::string> hashedAs(const std::filesystem::path& file, const ModelFileIdentity& identity);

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
    std::map<std::filesystem::path, std::pair<ModelFileIdentity, std::string>> hashed_;
    int rechecks_ = 0;  // RecheckUnderWay held
    std::function<void(const std::filesystem::path&)> onDiffers_;
};

}  // namespace quorlane
