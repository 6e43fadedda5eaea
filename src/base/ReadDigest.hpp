#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/ModelFileIdentity.hpp"

namespace quorlane {

// A digest of a file's bytes taken as `WholeFileReader` reads them for loading, on a thread of its
// own that follows the read piece by piece, in order: checking a model file costs no second read,
// and the loader's parsing and checks run while the digest catches up. The bytes are hashed from
// the reader's copy, so a loader that moves bytes in place asks for `result` first.
class ReadDigest {
public:
    // The digest itself (the models library gives SHA-256).
    struct Hasher {
        virtual ~Hasher() = default;
        virtual void update(std::span<const std::byte> bytes) = 0;
        virtual std::string finishHex() = 0;
    };
    struct Result {
        std::string digest;
        ModelFileIdentity identity;  // the file as it was while its bytes were read
    };

    explicit ReadDigest(std::unique_ptr<Hasher> hasher);
    ~ReadDigest();
    ReadDigest(const ReadDigest&) = delete;
    ReadDigest& operator=(const ReadDigest&) = delete;

    // Waits for the digest to catch up with the read; none when no read ended whole (an error, a
    // stop, a change while reading, or no read at all).
    std::optional<Result> result();

    // The reader's side: `bytes` (kept alive by `keep`) are read in pieces of `pieceBytes`, each
    // reported once it is whole, then the read ends whole or fails.
    void begin(std::shared_ptr<const void> keep, std::span<const std::byte> bytes, std::size_t pieceBytes);
    void pieceRead(std::size_t piece);
    void readWhole(const ModelFileIdentity& identity);
    void readFailed();

private:
    void run(std::stop_token stop);
    std::span<const std::byte> piece(std::size_t index) const;

    std::unique_ptr<Hasher> hasher_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::shared_ptr<const void> keep_;
    std::span<const std::byte> bytes_;
    std::size_t pieceBytes_ = 1;
    std::vector<bool> pieceDone_;
    bool began_ = false;
    bool failed_ = false;
    std::optional<ModelFileIdentity> identity_;
    std::optional<std::string> digest_;
    bool hashedInline_ = false;  // no thread could be started: `result` hashes the bytes itself
    std::jthread worker_;
};

}  // namespace quorlane
