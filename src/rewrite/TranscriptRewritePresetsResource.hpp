#pragma once

#include <string_view>

namespace quorlane {

// The bytes of resources/TranscriptRewritePresets.json, compiled into the library at build time.
std::string_view bundledTranscriptRewritePresetsJSON();

}  // namespace quorlane
