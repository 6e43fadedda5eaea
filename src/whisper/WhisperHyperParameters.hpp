#pragma once

namespace quorlane {

// The dimensions a ggml-format Whisper file declares in its header, in the file's order.
struct WhisperHyperParameters {
    int vocabularySize = 0;
    int audioContext = 0;
    int audioState = 0;
    int audioHeads = 0;
    int audioLayers = 0;
    int textContext = 0;
    int textState = 0;
    int textHeads = 0;
    int textLayers = 0;
    int melCount = 0;
    int fileType = 0;

    // The published "base" model.
    static WhisperHyperParameters base() { return {51865, 1500, 512, 8, 6, 448, 512, 8, 6, 80, 1}; }
    bool operator==(const WhisperHyperParameters&) const = default;
};

}  // namespace quorlane
