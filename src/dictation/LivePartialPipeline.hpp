#pragma once

#include <memory>
#include <span>

#include "base/Scheduler.hpp"
#include "dictation/CapturedAudioChunk.hpp"
#include "dictation/LivePartialTranscriptionSession.hpp"

namespace quorlane {

class TaskGroup;

// The bounded hand-off from the audio thread to a live-partial session. The audio thread offers
// each block without ever waiting; one consumer (blocking work on the shared pool) resamples the
// blocks to 16000 Hz and appends them to the session one at a time, in order. When the buffer is full the oldest waiting
// block is given up, so the session always works on the newest audio.
//
// The buffer is a lock-free single-producer, single-consumer ring of preallocated blocks: offering
// a block copies its samples into a free block and publishes it, with no lock and no allocation
// once each block has held the largest buffer the capture delivers.
class LivePartialPipeline {
public:
    enum class YieldDisposition { enqueued, dropped, terminated };

    // Capacities below 1 give 1. Starts the consumer at once, in the owner's `group`: its stop
    // cancels the consumer and waits for it. `scheduler` times cancel(within).
    LivePartialPipeline(std::shared_ptr<LivePartialTranscriptionSession> session, int capacity, TaskGroup& group,
                        std::shared_ptr<Scheduler> scheduler = Scheduler::system());
    // Closes the stream and cancels the consumer without waiting for it.
    ~LivePartialPipeline();
    LivePartialPipeline(const LivePartialPipeline&) = delete;
    LivePartialPipeline& operator=(const LivePartialPipeline&) = delete;

    // Audio thread; one producer at a time. Never waits. `dropped`: buffered, but the oldest
    // waiting block was given up for it;
    // `terminated`: the pipeline is closed and the block is lost.
    YieldDisposition yield(const CapturedAudioChunk& chunk);
    YieldDisposition yield(std::span<const float> samples, double sampleRate);

    // Closes the stream and cancels the consumer; returns at once. The session then gets
    // cancel(), never finish(), and no further audio.
    void requestCancellation();
    // Closes the stream and waits until every buffered block, the resampler's tail and the
    // session's finish() have gone through.
    void finish();
    // Closes, cancels and waits for the consumer to end.
    void cancel();
    // The same, waiting at most `within` seconds (at least a millisecond); true when the consumer
    // ended in time. A consumer still busy goes on to its end after this returns.
    bool cancel(double within);

private:
    struct State;
    struct Consumer;
    std::shared_ptr<State> state_;
    std::shared_ptr<Scheduler> scheduler_;
};

}  // namespace quorlane
