/*
 * Tracks whether a folder still answers, through one pointer to the look that outlived its limit,
 * shared by all copies under one mutex. begin() refuses new looks while it is set; leftBehind()
 * sets it, and ended() or the look's destructor clears it.
 */
#include "base/FolderLook.hpp"

#include "base/Log.hpp"

namespace quorlane {

FolderLook::FolderLook(std::string folderName, std::chrono::milliseconds limit, std::shared_ptr<Scheduler> scheduler)
    : shared_(std::make_shared<Shared>()), limit_(limit), scheduler_(std::move(scheduler)) {
    shared_->folderName = std::move(folderName);
}

const std::string& FolderLook::folderName() const { return shared_->folderName; }

bool FolderLook::answering() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->stalled == nullptr;
}

std::shared_ptr<FolderLook::Look> FolderLook::begin() const {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stalled) return nullptr;
    }
    return std::make_shared<Look>(shared_);
}

FolderLook::Look::~Look() {
    std::lock_guard lock(shared_->mutex);
    // Another look may be the one recorded; its mark stays.
    if (shared_->stalled == this) shared_->stalled = nullptr;
}

void FolderLook::Look::ended() {
    bool answeredAgain = false;
    {
        std::lock_guard lock(shared_->mutex);
        ended_ = true;
        if (shared_->stalled == this) {
            shared_->stalled = nullptr;
            answeredAgain = true;
        }
    }
    if (answeredAgain) Log::app().info("the {} answers again", shared_->folderName);
}

void FolderLook::Look::leftBehind() {
    bool first = false;
    {
        std::lock_guard lock(shared_->mutex);
        if (ended_) return;  // it came back just after its limit
        // Looks begun together may all be left behind; only the first is recorded and logged, and
        // its return alone makes the folder count as answering.
        first = shared_->stalled == nullptr;
        if (first) shared_->stalled = this;
    }
    if (first) Log::app().error("the {} does not answer; going on without it", shared_->folderName);
}

}  // namespace quorlane
