#include "speech/UtteranceSegmenter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quorlane {

namespace {

// About -50 dBFS: below this a frame is quiet whatever the room.
constexpr double segmenterSilenceLevel = 100;
// A frame is quiet when it is near the quietest level of the last few seconds (the room) and well
// below the loudest (the voice); the second keeps a steady voice from counting as the room.
constexpr double segmenterOverRoom = 3.0;
constexpr double segmenterUnderVoice = 0.25;

std::size_t framesOf(double seconds, double framesPerSecond) {
    return static_cast<std::size_t>(std::max(1.0, std::round(seconds * framesPerSecond)));
}

}  // namespace

UtteranceSegmenter::UtteranceSegmenter(double sampleRate, Limits limits) {
    const double rate = std::isfinite(sampleRate) && sampleRate >= 100 ? sampleRate : 16000;
    frameLength_ = static_cast<std::size_t>(std::round(rate / 100));
    constexpr double framesPerSecond = 100;
    shortestFrames_ = framesOf(limits.shortestSeconds, framesPerSecond);
    pauseFrames_ = framesOf(limits.pauseSeconds, framesPerSecond);
    eagerFrames_ = framesOf(limits.eagerSeconds, framesPerSecond);
    eagerPauseFrames_ = std::min<std::size_t>(pauseFrames_, 10);
    longestFrames_ = std::max(framesOf(limits.longestSeconds, framesPerSecond), shortestFrames_);
}

bool UtteranceSegmenter::endsAfter(std::span<const std::int16_t> frame) {
    double level = 0;
    for (const auto sample : frame) level += std::abs(static_cast<int>(sample));
    if (!frame.empty()) level /= static_cast<double>(frame.size());

    if (blocks_.empty() || blocks_.back().frames == framesPerBlock) {
        if (blocks_.size() == blocksKept) blocks_.pop_front();
        blocks_.push_back({level, level, 0});
    }
    auto& block = blocks_.back();
    block.quietest = std::min(block.quietest, level);
    block.loudest = std::max(block.loudest, level);
    ++block.frames;
    double room = level;
    double voice = level;
    for (const auto& b : blocks_) {
        room = std::min(room, b.quietest);
        voice = std::max(voice, b.loudest);
    }
    const bool quiet =
        level < std::max(segmenterSilenceLevel, std::min(room * segmenterOverRoom, voice * segmenterUnderVoice));
    quietRun_ = quiet ? quietRun_ + 1 : 0;
    ++frames_;

    if (frames_ >= longestFrames_) return true;
    if (frames_ >= eagerFrames_ && quietRun_ >= eagerPauseFrames_) return true;
    return frames_ >= shortestFrames_ && quietRun_ >= pauseFrames_;
}

void UtteranceSegmenter::reset() {
    // The levels of the room and the voice carry over into the next utterance.
    frames_ = 0;
    quietRun_ = 0;
}

}  // namespace quorlane
