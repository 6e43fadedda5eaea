#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "base/Deadline.hpp"
#include "base/Scheduler.hpp"

namespace quorlane {

// Looks at one folder (a stat, a listing, a small read) under a deadline: the look runs on a pool
// thread that may be left behind, and past `limit` the caller goes on with none, "unknown". While
// a look left behind has not come back, the folder counts as not answering: later looks answer
// none at once rather than leave one more thread in the kernel. Copies share what they know.
class FolderLook {
public:
    FolderLook(std::string folderName, std::chrono::milliseconds limit,
               std::shared_ptr<Scheduler> scheduler = Scheduler::system());

    // `work(stop)`'s answer, or none when the folder did not answer within the limit (or had not
    // answered an earlier look yet).
    template <class Work, class T = std::invoke_result_t<std::decay_t<Work>&, std::stop_token>>
    [[nodiscard]] std::optional<T> run(Work&& work) const {
        auto look = begin();
        if (!look) return std::nullopt;
        auto outcome = Deadline::run(
            limit_,
            [look, work = std::forward<Work>(work)](std::stop_token stop) mutable {
                T answer = work(std::move(stop));
                look->ended();
                return answer;
            },
            {}, *scheduler_);
        if (outcome) return std::move(*outcome);
        if (outcome.error() == Deadline::Miss::timedOut) look->leftBehind();
        return std::nullopt;
    }

    // Whether the last look came back, or none was left behind waiting for it.
    bool answering() const;
    const std::string& folderName() const;
    std::chrono::milliseconds limit() const { return limit_; }

    struct Shared;
    // One look's account with the folder's.
    class Look {
    public:
        explicit Look(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        // A look that ends however it ends (thrown, dropped unrun) no longer holds the folder.
        ~Look();
        Look(const Look&) = delete;
        Look& operator=(const Look&) = delete;
        void ended();
        void leftBehind();

    private:
        std::shared_ptr<Shared> shared_;
        bool ended_ = false;  // under the shared mutex
    };

private:
    std::shared_ptr<Look> begin() const;

    std::shared_ptr<Shared> shared_;
    std::chrono::milliseconds limit_;
    std::shared_ptr<Scheduler> scheduler_;
};

struct FolderLook::Shared {
    std::string folderName;
    std::mutex mutex;
    // The look left behind that has not come back; none while the folder answers.
    const Look* stalled = nullptr;
};

}  // namespace quorlane
