#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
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

private:
    void run(std::size_t index);

    const unsigned threadCount_;
    const std::string threadName_;
    std::vector<std::jthread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t, std::size_t)>* work_ = nullptr;
    std::size_t count_ = 0;
    std::size_t generation_ = 0;
    std::size_t pending_ = 0;
    bool stopping_ = false;
};

}  // namespace quorlane
