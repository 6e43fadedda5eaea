#pragma once

#include <string>

namespace quorlane {

// The rewrite model the user picked: an on-device text model, or the configuration's endpoint
// as a local or a remote service.
struct TranscriptProcessingEvaluator {
    enum class Kind { mlx, localAPI, remoteAPI };

    Kind kind = Kind::mlx;
    std::string modelID;  // mlx only

    static TranscriptProcessingEvaluator mlx(std::string repoID) { return {Kind::mlx, std::move(repoID)}; }
    static TranscriptProcessingEvaluator localAPI() { return {Kind::localAPI, {}}; }
    static TranscriptProcessingEvaluator remoteAPI() { return {Kind::remoteAPI, {}}; }

    bool operator==(const TranscriptProcessingEvaluator& other) const {
        return kind == other.kind && (kind != Kind::mlx || modelID == other.modelID);
    }
};

}  // namespace quorlane
