#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "appmodel/ModelRow.hpp"
#include "models/ModelDeletion.hpp"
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
// The confirmation's account of what goes: "Removes 2 files this app downloaded (714 MB):
// parakeet-tdt-0.6b-v3.q8_0.gguf, …", that the person's own files stay, and what sharing the
// files means; and its action, counting only the planned bytes.
std::string deletePlanText(const ModelDeletion::Plan& plan, bool sharesDiskKey);
std::string deletePlanAction(const ModelDeletion::Plan& plan);
// What a Delete did: "Freed 714 MB.", what could not be removed and why ("n.gguf (714 MB) stays:
// it could not be removed (Read-only file system)."), the reason a caller refused, or "Nothing to
// delete.".
std::string deleteOutcome(const ModelDeletion::Result& result);

}  // namespace ModelsPaneText

}  // namespace quorlane
