/*
 * Builds the record of which engines and models produced an index entry, turns it into display
 * strings, and carries it through JSON and hashing. The record starts with the
 * text-recognition-only label, which is replaced only when a model's description was stored. The
 * display methods treat an empty model id like an absent one. Writing, reading and hashing each
 * list the same five fields by hand, so a new field has to be added in all three places and in
 * isEmpty().
 */
#include "search/AnalysisProvenance.hpp"

#include "base/Hashing.hpp"
#include "base/Json.hpp"
#include "models/ModelCatalog.hpp"
#include "search/WindowDescribing.hpp"
#include "search/WindowSearchConfiguration.hpp"

namespace quorlane {

AnalysisProvenance AnalysisProvenance::forOutcome(const WindowSearchConfiguration& config, bool describeReady,
                                                  bool produced, std::int64_t embedderDims,
                                                  std::string_view describerLabel) {
    using Backend = WindowSearchConfiguration::DescribeBackend;
    AnalysisProvenance out;
    out.vurEngine = std::string(textRecognitionEngine);
    out.embedder = std::string(embeddingEngine);
    out.embedderDims = embedderDims;
    // Stands unless a case below replaces it, so an entry without a model description still gets a
    // label.
    out.describeBackendLabel = std::string(vurOnlyLabel);

    // The label compared here belongs to WindowDescribing, not to this struct, whose constant of
    // the same name is the display text "VUR only". Without the qualifier, a description by the
    // fallback describer would count as a model's.
    const bool byModel = produced && describerLabel != WindowDescribing::vurOnlyLabel;
    // An empty configured model name becomes an absent id, so no empty string is stored.
    auto endpointModel = [&]() -> std::optional<std::string> {
        if (config.api.model.empty()) return std::nullopt;
        return config.api.model;
    };
    switch (config.describeBackend) {
        case Backend::remoteAPI:
            if (byModel) {
                out.describeBackendLabel = "remote API";
                out.describeModelID = endpointModel();
            }
            break;
        case Backend::localAPI:
            if (byModel) {
                out.describeBackendLabel = "local API";
                out.describeModelID = endpointModel();
            }
            break;
        case Backend::onDeviceVLM:
            // This path also needs the on-device model to be ready; if it is not, the entry keeps
            // "VUR only" even when a description was produced.
            if (describeReady && byModel) {
                out.describeBackendLabel = "on-device VLM";
                // When the catalogue gives no repo key, the configured name itself is recorded.
                out.describeModelID = ModelCatalog::repoKey(config.vlmModel).value_or(config.vlmModel);
            }
            break;
        case Backend::off:
        case Backend::vurOnly: break;
    }
    return out;
}

std::optional<std::string> AnalysisProvenance::describeText() const {
    if (!describeBackendLabel) return std::nullopt;
    if (describeModelID && !describeModelID->empty()) return *describeBackendLabel + " \u00B7 " + *describeModelID;
    return describeBackendLabel;
}

std::optional<std::string> AnalysisProvenance::embedderText() const {
    if (!embedder) return std::nullopt;
    if (embedderDims) return *embedder + " (" + std::to_string(*embedderDims) + "d)";
    return embedder;
}

std::optional<std::string> AnalysisProvenance::shortBadge() const {
    if (!describeBackendLabel) return std::nullopt;
    return std::string(describeModelID && !describeModelID->empty() ? "VLM" : "VUR");
}

nlohmann::json AnalysisProvenance::toJson() const {
    auto out = nlohmann::json::object();
    putOptional(out, "describeBackendLabel", describeBackendLabel);
    putOptional(out, "describeModelID", describeModelID);
    putOptional(out, "vurEngine", vurEngine);
    putOptional(out, "embedder", embedder);
    putOptional(out, "embedderDims", embedderDims);
    return out;
}

std::expected<AnalysisProvenance, JsonDecodeError> AnalysisProvenance::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    AnalysisProvenance out;
    // The reads are not checked one by one; finish() returns either the filled value or the
    // decoding error.
    readOptional(*reader, "describeBackendLabel", out.describeBackendLabel);
    readOptional(*reader, "describeModelID", out.describeModelID);
    readOptional(*reader, "vurEngine", out.vurEngine);
    readOptional(*reader, "embedder", out.embedder);
    readOptional(*reader, "embedderDims", out.embedderDims);
    return reader->finish(out);
}

}  // namespace quorlane

// Covers the same fields that operator== compares, as equal values must hash alike.
std::size_t std::hash<quorlane::AnalysisProvenance>::operator()(const quorlane::AnalysisProvenance& value) const noexcept {
    using namespace quorlane;
    std::size_t seed = 0;
    hashValue(seed, value.describeBackendLabel);
    hashValue(seed, value.describeModelID);
    hashValue(seed, value.vurEngine);
    hashValue(seed, value.embedder);
    hashValue(seed, value.embedderDims);
    return seed;
}
