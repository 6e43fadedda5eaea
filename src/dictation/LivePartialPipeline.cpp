#include "dictation/LivePartialPipeline.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "base/TaskGroup.hpp"
#include "base/ThreadPool.hpp"
#include "dictation/LiveAudioCanonicalizer.hpp"

namespace quorlane {

namespace {

// Room for 100 ms at 48 kHz and more; a larger block grows its slot once.
constexpr std::size_t reservedSamples = 8192;

}  // namespace

// The ring holds block indices. Blocks move between three owners: the ring (published, waiting),
// the free list (consumer -> producer) and the producer's spare. Whoever wins the compare-exchange
// on `head` owns the block at that position: the consumer taking it, or the producer dropping it
// as the oldest when the ring is full.
struct LivePartialPipeline::State {
    struct Block {
        std::vector<float> samples;
        double sampleRate = 0;
    };

    explicit State(std::size_t capacity_)
        : capacity(capacity_),
          blocks(capacity_ + 2),
          ring(new std::atomic<std::uint32_t>[capacity_]),
          freeList(new std::atomic<std::uint32_t>[capacity_ + 2]) {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            blocks[i].samples.reserve(reservedSamples);
            freeList[i].store(static_cast<std::uint32_t>(i), std::memory_order_relaxed);
        }
        for (std::size_t i = 0; i < capacity; ++i) ring[i].store(0, std::memory_order_relaxed);
        freeTail.store(blocks.size(), std::memory_order_release);
    }

    void wake() {
        signal.fetch_add(1, std::memory_order_release);
        signal.notify_one();
    }

    void close() {
        closed.store(true, std::memory_order_release);
        wake();
    }

    // The stop comes first: a consumer that sees the stream closed must also see the stop, so a
    // cancelled session gets cancel() and never finish().
    void requestStop() {
        stop.request_stop();
        closed.store(true, std::memory_order_release);
        wake();
    }

    // ---- Producer side ----

    YieldDisposition offer(std::span<const float> samples, double sampleRate) {
        if (closed.load(std::memory_order_acquire)) return YieldDisposition::terminated;
        if (!spare) {
            const auto fh = freeHead.load(std::memory_order_relaxed);
            // Never empty: the ring holds at most `capacity` of the capacity + 2 blocks and the
            // consumer hands each block back as soon as it has taken the samples out.
            if (fh == freeTail.load(std::memory_order_acquire)) return YieldDisposition::dropped;
            spare = freeList[fh % blocks.size()].load(std::memory_order_relaxed);
            freeHead.store(fh + 1, std::memory_order_release);
        }
        Block& block = blocks[*spare];
        block.samples.assign(samples.begin(), samples.end());
        block.sampleRate = sampleRate;

        auto disposition = YieldDisposition::enqueued;
        std::optional<std::uint32_t> reclaimed;
        const auto t = tail.load(std::memory_order_relaxed);
        for (;;) {
            auto h = head.load(std::memory_order_acquire);
            if (t - h < capacity) break;
            const auto oldest = ring[h % capacity].load(std::memory_order_acquire);
            if (head.compare_exchange_strong(h, h + 1, std::memory_order_acq_rel)) {
                reclaimed = oldest;
                disposition = YieldDisposition::dropped;
                break;
            }
        }
        ring[t % capacity].store(*spare, std::memory_order_release);
        tail.store(t + 1, std::memory_order_release);
        spare = reclaimed;
        wake();
        return disposition;
    }

    // ---- Consumer side ----

    // Moves the oldest waiting block into `into`; false when the ring is empty.
    bool take(CapturedAudioChunk& into) {
        for (;;) {
            auto h = head.load(std::memory_order_acquire);
            if (h == tail.load(std::memory_order_acquire)) return false;
            const auto index = ring[h % capacity].load(std::memory_order_acquire);
            if (!head.compare_exchange_strong(h, h + 1, std::memory_order_acq_rel)) continue;
            Block& block = blocks[index];
            into.samples.swap(block.samples);
            into.sampleRate = block.sampleRate;
            const auto ft = freeTail.load(std::memory_order_relaxed);
            freeList[ft % blocks.size()].store(index, std::memory_order_relaxed);
            freeTail.store(ft + 1, std::memory_order_release);
            return true;
        }
    }

    void consume(const std::shared_ptr<LivePartialTranscriptionSession>& session) {
        const auto token = stop.get_token();
        LiveAudioCanonicalizer canonicalizer;
        CapturedAudioChunk chunk;
        chunk.samples.reserve(reservedSamples);
        for (;;) {
            const auto seen = signal.load(std::memory_order_acquire);
            if (token.stop_requested()) break;
            if (!take(chunk)) {
                if (closed.load(std::memory_order_acquire)) {
                    if (head.load(std::memory_order_acquire) == tail.load(std::memory_order_acquire)) break;
                    continue;
                }
                signal.wait(seen, std::memory_order_acquire);
                continue;
            }
            if (token.stop_requested()) break;
            if (auto converted = canonicalizer.convert(chunk)) session->append(*converted);
        }
        if (token.stop_requested()) {
            session->cancel();
        } else {
            if (auto rest = canonicalizer.finish()) session->append(*rest);
            session->finish();
        }
        std::lock_guard lock(mutex);
        ended = true;
        endedChanged.notify_all();
    }

    const std::size_t capacity;
    std::vector<Block> blocks;
    std::unique_ptr<std::atomic<std::uint32_t>[]> ring;
    std::atomic<std::uint64_t> head{0};
    std::atomic<std::uint64_t> tail{0};
    std::unique_ptr<std::atomic<std::uint32_t>[]> freeList;
    std::atomic<std::uint64_t> freeHead{0};
    std::atomic<std::uint64_t> freeTail{0};
    std::optional<std::uint32_t> spare;  // producer only

    std::atomic<bool> closed{false};
    std::atomic<std::uint32_t> signal{0};
    std::stop_source stop;

    std::mutex mutex;
    std::condition_variable endedChanged;
    bool ended = false;
};

// The consumer's start: when its group had already stopped and dropped it unrun, the session is
// cancelled and the pipeline counts as ended, so that nobody waits for it.
struct LivePartialPipeline::Consumer {
    Consumer(std::shared_ptr<State> state, std::shared_ptr<LivePartialTranscriptionSession> session)
        : state(std::move(state)), session(std::move(session)) {}
    ~Consumer() {
        if (ran) return;
        state->requestStop();
        session->cancel();
        std::lock_guard lock(state->mutex);
        state->ended = true;
        state->endedChanged.notify_all();
    }
    Consumer(const Consumer&) = delete;
    Consumer& operator=(const Consumer&) = delete;

    std::shared_ptr<State> state;
    std::shared_ptr<LivePartialTranscriptionSession> session;
    bool ran = false;
};

LivePartialPipeline::LivePartialPipeline(std::shared_ptr<LivePartialTranscriptionSession> session, int capacity,
                                         TaskGroup& group, std::shared_ptr<Scheduler> scheduler)
    : state_(std::make_shared<State>(static_cast<std::size_t>(std::max(capacity, 1)))),
      scheduler_(scheduler ? std::move(scheduler) : Scheduler::system()) {
    // The consumer owns the session and shares the state, so it can outlive the pipeline. It waits
    // for audio for as long as the take lasts: blocking work, for which the pool starts a thread
    // in its place, so it never holds back the pool's short work. In the owner's group, the
    // owner's stop cancels it and waits for it.
    auto consumer = std::make_shared<Consumer>(state_, std::move(session));
    auto run = [consumer](std::stop_token ownerStop) {
        consumer->ran = true;
        std::stop_callback onOwnerStop(ownerStop, [state = consumer->state] { state->requestStop(); });
        consumer->state->consume(consumer->session);
    };
    group.postBlocking(std::move(run), "q.stt.partial");
}

LivePartialPipeline::~LivePartialPipeline() { state_->requestStop(); }

LivePartialPipeline::YieldDisposition LivePartialPipeline::yield(const CapturedAudioChunk& chunk) {
    return state_->offer(chunk.samples, chunk.sampleRate);
}

LivePartialPipeline::YieldDisposition LivePartialPipeline::yield(std::span<const float> samples, double sampleRate) {
    return state_->offer(samples, sampleRate);
}

void LivePartialPipeline::requestCancellation() { state_->requestStop(); }

void LivePartialPipeline::finish() {
    state_->close();
    // The consumer is pooled work: a pool thread waiting for it counts as blocked.
    ThreadPool::BlockingRegion blocking;
    std::unique_lock lock(state_->mutex);
    state_->endedChanged.wait(lock, [&] { return state_->ended; });
}

void LivePartialPipeline::cancel() {
    state_->requestStop();
    ThreadPool::BlockingRegion blocking;
    std::unique_lock lock(state_->mutex);
    state_->endedChanged.wait(lock, [&] { return state_->ended; });
}

bool LivePartialPipeline::cancel(double within) {
    state_->requestStop();
    auto timedOut = std::make_shared<bool>(false);
    // At least a millisecond, at most a day (NaN counts as the floor).
    const auto limit = std::chrono::duration<double>(within >= 0.001 ? std::min(within, 86400.0) : 0.001);
    auto timer = scheduler_->schedule(std::chrono::duration_cast<std::chrono::nanoseconds>(limit),
                                      [state = state_, timedOut] {
                                          std::lock_guard lock(state->mutex);
                                          *timedOut = true;
                                          state->endedChanged.notify_all();
                                      });
    ThreadPool::BlockingRegion blocking;
    std::unique_lock lock(state_->mutex);
    state_->endedChanged.wait(lock, [&] { return state_->ended || *timedOut; });
    const bool ended = state_->ended;
    lock.unlock();
    timer.cancel();
    return ended;
}

}  // namespace quorlane
