#pragma once

#include <optional>
#include <string_view>

#include "app/coordinator/ModelDownloading.hpp"
#include "app/core/TranscriberFactory.hpp"
#include "inference/InferenceTransport.hpp"

namespace quorlane {

// Which model ids can be downloaded and how: a speech engine's own preparation, an on-device
// inference transport's preparation, or the grounding-model file downloader. Makes plans only;
// nothing is fetched until a plan runs.
namespace ModelDownloadCatalog {

inline constexpr std::int64_t defaultVisionBytes = 3'500'000'000;

// None when the id has nothing to download (built-in and endpoint models, unknown ids, grounding
// models that cannot run here, speech engines without an engine factory).
std::optional<ModelDownloadPlan> plan(std::string_view modelID, const Configuration& configuration,
                                      const InferenceTransportFactory& transportFactory,
                                      const TranscriberFactory& transcriberFactory);

}  // namespace ModelDownloadCatalog

}  // namespace quorlane
