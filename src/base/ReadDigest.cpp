/*
 * Hashes a buffer on a worker thread while a reader is still filling it. The reader calls begin,
 * then pieceRead for each piece, then readWhole or readFailed; each report sets state under the
 * mutex and wakes the worker, which hashes the pieces in index order. result() joins the worker
 * before it looks at the outcome.
 */
#include "base/ReadDigest.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/ThreadName.hpp"

namespace quorlane {

ReadDigest::ReadDigest(std::unique_ptr<Hasher> hasher) : hasher_(std::move(hasher)) {}

ReadDigest::~ReadDigest() {
    // The stop request wakes a worker waiting for a piece that may never be reported; joining
    // without it could hang.
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

std::span<const std::byte> ReadDigest::piece(std::size_t index) const {
    const std::size_t from = index * pieceBytes_;
    return bytes_.subspan(from, std::min(pieceBytes_, bytes_.size() - from));
}

void ReadDigest::begin(std::shared_ptr<const void> keep, std::span<const std::byte> bytes, std::size_t pieceBytes) {
    {
        const std::lock_guard lock(mutex_);
        keep_ = std::move(keep);
        bytes_ = bytes;
        pieceBytes_ = std::max<std::size_t>(1, pieceBytes);
        // Rounds up so a short last piece counts: 10 bytes in pieces of 4 make 3. No bytes make no
        // pieces.
        pieceDone_.assign((bytes.size() + pieceBytes_ - 1) / pieceBytes_, false);
        began_ = true;
    }
    if (!hasher_) return;  // the identity alone is wanted
    try {
        worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
    } catch (const std::system_error&) {
        hashedInline_ = true;
    }
}

void ReadDigest::pieceRead(std::size_t index) {
    {
        const std::lock_guard lock(mutex_);
        if (index < pieceDone_.size()) pieceDone_[index] = true;
    }
    changed_.notify_all();
}

void ReadDigest::readWhole(const ModelFileIdentity& identity) {
    {
        const std::lock_guard lock(mutex_);
        identity_ = identity;
    }
    changed_.notify_all();
}

void ReadDigest::readFailed() {
    {
        const std::lock_guard lock(mutex_);
        failed_ = true;
    }
    changed_.notify_all();
}

void ReadDigest::run(std::stop_token stop) {
    setCurrentThreadName("q.digest");
    for (std::size_t index = 0;; ++index) {
        {
            std::unique_lock lock(mutex_);
            if (index == pieceDone_.size()) break;
            if (!changed_.wait(lock, stop, [&] { return failed_ || pieceDone_[index]; }) || failed_) return;
        }
        // Hashed without the lock, so the reader can go on reporting pieces meanwhile.
        hasher_->update(piece(index));
    }
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return failed_ || identity_.has_value(); }) || failed_) return;
    lock.unlock();
    auto digest = hasher_->finishHex();
    lock.lock();
    digest_ = std::move(digest);
}

std::optional<ReadDigest::Result> ReadDigest::result() {
    // Joined before locking, because the worker needs the same mutex to finish.
    if (worker_.joinable()) worker_.join();
    const std::lock_guard lock(mutex_);
    if (!began_ || failed_ || !identity_) return std::nullopt;
    if (!hasher_) return Result{{}, *identity_};
    // A digest already kept is reused, so a second call does not feed the hasher again.
    if (hashedInline_ && !digest_) {
        for (std::size_t index = 0; index < pieceDone_.size(); ++index) hasher_->update(piece(index));
        digest_ = hasher_->finishHex();
    }
    if (!digest_) return std::nullopt;
    return Result{*digest_, *identity_};
}

}  // namespace quorlane
