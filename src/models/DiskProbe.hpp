#pragma once

#include <cstdint>
#include <stop_token>
#include <string_view>

#include "models/ModelDiskLocating.hpp"
#include "models/ModelInfo.hpp"

namespace quorlane {

// The status of an on-device model from the files in the models directory.
namespace DiskProbe {

// Built-in entries are ready with nothing on disk; an entry without disk key is not downloaded;
// otherwise the downloaded rule decides, and the bytes found are reported either way.
ModelInfo probe(const ModelDescriptor& descriptor, const ModelDiskLocating& disk, std::stop_token stop = {});
bool isDownloaded(std::string_view key, std::int64_t expectedBytes, const ModelDiskLocating& disk,
                  std::stop_token stop = {});

}  // namespace DiskProbe

}  // namespace quorlane
