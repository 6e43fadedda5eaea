#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "appmodel/ModelRow.hpp"
#include "models/ModelDownloadProgress.hpp"

namespace quorlane {

// The texts of a Models pane row and its running download.
namespace ModelsPaneText {

// "Download" or "Download 1.2 GB".
std::string downloadButtonTitle(const ModelRow& row);
// "Downloading · 12.0 MB of 150.0 MB · <detail>": the phase, the byte pair (else the file pair),
// the detail.
std::string progressDetail(const ModelDownloadProgress& progress);
// "42%", none without a fraction.
std::optional<std::string> percentText(const ModelDownloadProgress& progress);
// "Downloaded.", or "Download failed." with the reason when one is known, as one sentence:
// "Download failed: the model file was not found on the Hub."
std::string downloadOutcome(bool ok, std::string_view failureReason);
// "Delete <name>?" and its confirming action "Delete 1.2 GB".
std::string deleteTitle(const ModelRow& row);
std::string deleteAction(const ModelRow& row);

}  // namespace ModelsPaneText

}  // namespace quorlane
