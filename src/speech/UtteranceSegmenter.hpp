#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

namespace quorlane {

// Decides where a long recording is cut into utterances for the recogniser, so that its work and
// memory stay bounded per utterance instead of growing with the whole clip. Audio is judged in
// frames of 10 ms; a cut falls at the end of a pause, never inside speech unless an utterance
// reaches the longest length allowed. Short clips are never cut.
class UtteranceSegmenter {
public:
    struct Limits {
        double shortestSeconds = 6;   // no cut before this much audio
        double pauseSeconds = 0.3;    // the silence that ends an utterance past the shortest length
        double eagerSeconds = 15;     // past this, a pause of a tenth of a second will do
        double longestSeconds = 30;   // past this, cut at once
    };

    explicit UtteranceSegmenter(double sampleRate) : UtteranceSegmenter(sampleRate, Limits{}) {}
    UtteranceSegmenter(double sampleRate, Limits limits);

    // Samples per frame.
    std::size_t frameLength() const { return frameLength_; }
    // Takes the next frame of the current utterance; true when the utterance should end after it.
    bool endsAfter(std::span<const std::int16_t> frame);
    // Starts a new utterance.
    void reset();

private:
    std::size_t frameLength_;
    std::size_t shortestFrames_;
    std::size_t pauseFrames_;
    std::size_t eagerFrames_;
    std::size_t eagerPauseFrames_;
    std::size_t longestFrames_;

    std::size_t frames_ = 0;
    std::size_t quietRun_ = 0;
    // The quietest and loudest frame levels of the last few seconds, in blocks of half a second.
    struct LevelBlock {
        double quietest;
        double loudest;
        std::size_t frames;
    };
    static constexpr std::size_t framesPerBlock = 50;
    static constexpr std::size_t blocksKept = 10;
    std::deque<LevelBlock> blocks_;
};

}  // namespace quorlane
