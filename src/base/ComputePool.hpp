#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorlane {

// The worker threads one speech recogniser computes with, one per core the process may use (the
// calling thread counts as one). One transcription at a time owns them; its threads are named
// `threadName` ("q.<area>").
class ComputePool {
public:
    explicit ComputePool(unsigned threads = usableCores(), std::string_view threadName = "q.compute");
    ~ComputePool();
    ComputePool(const ComputePool&) = delete;
    ComputePool& operator=(const ComputePool&) = delete;

    // The cores in this process's affinity mask (at least 1).
    static unsigned usableCores();
    unsigned threadCount() const { return threadCount_; }

    // Calls `work(begin, end)` over [0, count) in contiguous slices, in parallel, and returns
    // when all are done. One caller at a time.
    void parallelFor(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& work);
    // Calls `work(piece, slot)` for every piece in [0, count), each thread taking the next piece
    // when it is done with one, so that a thread slowed by another process holds back no one.
    // `slot` (below threadCount()) is the calling thread's own, for its scratch space. One caller
    // at a time.
    void forEachPiece(std::size_t count, const std::function<void(std::size_t piece, std::size_t slot)>& work);

    // While it lives, the owner's calls hand out no further piece once `stop` is requested, so a
    // stop ends a running product after the pieces already started. The cut work's output is left
    // unfinished: the owner, which sees the same stop, must not use it. Scopes may nest; made
    // and ended on the owner's thread.
    class StopScope {
    public:
        StopScope(ComputePool& pool, std::stop_token stop);
        ~StopScope();
        StopScope(const StopScope&) = delete;
        StopScope& operator=(const StopScope&) = delete;

    private:
        ComputePool& pool_;
        std::stop_token previous_;
    };

    // While set, every piece the owner's calls finish adds one to `finished` (tests count the work
    // a stop lets through). Set between calls on the owner's thread; nullptr ends it.
    void countPieces(std::atomic<std::size_t>* finished) { finished_ = finished; }

private:
    // One call's pieces, on the caller's stack while it lasts.
    struct Job {
        const std::function<void(std::size_t, std::size_t)>* work = nullptr;
        std::size_t count = 0;
        std::atomic<std::size_t> next{0};
        const std::stop_token* stop = nullptr;  // none: every piece runs
        std::atomic<std::size_t>* finished = nullptr;
    };
    static constexpr std::size_t closed = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);

    void run(std::size_t slot);
    // Takes and runs pieces of `job` until none is left.
    static void drain(Job& job, std::size_t slot);

    const unsigned threadCount_;
    const std::string threadName_;
    std::vector<std::jthread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    // The current job, set before `generation_` moves on; a worker reads it only once it has
    // joined through `joined_`.
    Job* job_ = nullptr;
    // The workers inside the current job, with `closed` set once the caller has run out of
    // pieces: a worker that comes later stays out, so the caller never waits for a thread that
    // has not started (one the system has not run yet).
    std::atomic<std::size_t> joined_{closed};
    std::atomic<std::size_t> generation_{0};
    std::atomic<bool> stopping_{false};
    std::size_t sleepers_ = 0;  // workers waiting on `wake_`, under `mutex_`
    std::stop_token stop_;      // a StopScope's, set between calls; a call's pieces read it
    std::atomic<std::size_t>* finished_ = nullptr;
};

}  // namespace quorlane
