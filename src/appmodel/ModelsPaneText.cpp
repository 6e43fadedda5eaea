/*
 * Turns model rows, download progress, and deletion plans and results into the sentences and
 * button titles of the Models pane. The functions keep no state and depend only on their
 * arguments, with sizes formatted by ModelStorage::humanSize. The deletion texts are built from
 * pieces that each end in a space, so optional pieces can be joined in sequence; the plan's text
 * and the outcome share one helper for files that stay.
 */
#include "appmodel/ModelsPaneText.hpp"

#include <cmath>
#include <vector>

#include "models/ModelStorage.hpp"

namespace quorlane::ModelsPaneText {

std::string downloadButtonTitle(const ModelRow& row) {
    // A size below one byte counts as not known, so the title carries no number.
    if (row.expectedBytes < 1) return "Download";
    const auto size = ModelStorage::humanSize(row.expectedBytes);
    return size.empty() ? "Download" : "Download " + size;
}

std::string downloadOutcome(bool ok, std::string_view failureReason) {
    if (ok) return "Downloaded.";
    // Trimmed and closed with a full stop, so that "Download failed: <reason>." is one sentence.
    while (!failureReason.empty() && (failureReason.back() == ' ' || failureReason.back() == '.' ||
                                      failureReason.back() == '\n'))
        failureReason.remove_suffix(1);
    while (!failureReason.empty() && failureReason.front() == ' ') failureReason.remove_prefix(1);
    // Tested after trimming, so a reason made only of spaces and full stops also gives the plain
    // sentence instead of a dangling colon.
    if (failureReason.empty()) return "Download failed.";
    // An owned copy, because its first letter may change. "The file was not found." is trimmed
    // above, lowered here and ends as "Download failed: the file was not found."
    std::string reason(failureReason);
    // A reason written as a sentence of its own follows the colon in lower case; an acronym
    // ("HTTP 404") keeps its capitals.
    if (reason.size() > 1 && reason[0] >= 'A' && reason[0] <= 'Z' && reason[1] >= 'a' && reason[1] <= 'z')
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return "Download failed: " + reason + ".";
}

std::string progressDetail(const ModelDownloadProgress& progress) {
    std::vector<std::string> parts{std::string(ModelDownloadProgress::label(progress.phase))};
    // A pair is shown only when both halves are known. A byte count without a total falls through
    // to the file pair, and if that is incomplete too, no amount appears.
    if (progress.completedBytes && progress.totalBytes)
        parts.push_back(ModelStorage::humanSize(*progress.completedBytes) + " of " + ModelStorage::humanSize(*progress.totalBytes));
    else if (progress.completedItems && progress.totalItems)
        parts.push_back(std::to_string(*progress.completedItems) + " of " + std::to_string(*progress.totalItems) + " files");
    if (progress.detail && !progress.detail->empty()) parts.push_back(*progress.detail);
    std::string text;
    // The separator goes in front of each part but the first, so a lone phase label stands without
    // one.
    for (const auto& part : parts) text += (text.empty() ? "" : " · ") + part;
    return text;
}

std::optional<std::string> percentText(const ModelDownloadProgress& progress) {
    if (!progress.fractionCompleted) return std::nullopt;
    // Rounded to the nearest whole number, so 0.424 gives "42%" and 0.996 already reads "100%".
    return std::to_string(static_cast<long long>(std::round(*progress.fractionCompleted * 100.0))) + "%";
}

std::string deleteTitle(const ModelRow& row) { return "Delete " + row.displayName + "?"; }

std::string deleteAction(const ModelRow& row) {
    // With no bytes on disk the action names no size.
    if (row.onDiskBytes < 1) return "Delete";
    return "Delete " + ModelStorage::humanSize(row.onDiskBytes);
}

namespace {

// "n.gguf stays: …" for each file of the model that is kept, with why.
std::string keptText(const std::vector<ModelDeletion::KeptFile>& kept) {
    using Why = ModelDeletion::KeptFile::Why;
    // Each entry closes with a full stop and a space, which lets callers append further text
    // directly; no kept files give an empty string.
    std::string text;
    for (const auto& file : kept) {
        text += file.path.filename().string() + " (" + ModelStorage::humanSize(file.bytes) + ") stays: ";
        switch (file.why) {
            case Why::persons:
                text += "no record of this app's knows it, so it is taken for a file of your own. ";
                break;
            case Why::recordUnreadable:
                text += "with no readable record of this app's downloads, and its content not proved the Hub's, it "
                        "cannot be told from a file of your own. ";
                break;
            case Why::notWritable: text += "its folder cannot be changed (" + file.detail + "). "; break;
            case Why::notRemoved: text += "it could not be removed (" + file.detail + "). "; break;
        }
    }
    return text;
}

}  // namespace

std::string deletePlanText(const ModelDeletion::Plan& plan, bool sharesDiskKey) {
    const std::string yours = "Files of your own beside them stay. ";
    const std::string again = "You can re-download it any time.";
    // A record set aside is tested before an unreadable one, so at most one of the two
    // explanations opens the text.
    std::string before;
    if (plan.recordSetAside)
        before = "The record of this app's downloads could not be read: it is kept as " +
                 plan.recordSetAside->filename().string() +
                 ", and a new one lists the model files whose content is proved the Hub's. ";
    // Without the record, a file of the person's at the model's path looks like ours: it stays.
    else if (plan.recordUnreadable)
        before = "The record of this app's downloads could not be read, so no model file is removed: "
                 "it cannot be told from a file of your own. ";
    before += keptText(plan.kept);
    // Nothing will be removed. The wording depends on whether an explanation or a kept file has
    // already been mentioned, so that "Nothing else" has something to refer to.
    if (plan.files.empty()) {
        if (before.empty()) return "No file this app downloaded for it is on disk; files of your own stay.";
        return before + "Nothing else of this app's download of it is on disk.";
    }
    // The model's own files by name; the download's small companions (records, partial
    // downloads) are counted, not named.
    std::vector<std::string> named;
    // Names starting with a dot are left out here but still count in the total below: n.gguf with
    // one dot file reads "Removes 2 files" and names only n.gguf.
    for (const auto& file : plan.files)
        if (auto name = file.path.filename().string(); !name.starts_with('.')) named.push_back(std::move(name));
    constexpr std::size_t shownNames = 4;
    std::string names;
    for (std::size_t i = 0; i < named.size() && i < shownNames; ++i) names += (i == 0 ? "" : ", ") + named[i];
    // With six names the first four are listed, followed by ", and 2 more".
    if (named.size() > shownNames) names += ", and " + std::to_string(named.size() - shownNames) + " more";
    const std::size_t count = plan.files.size();
    std::string text = before + "Removes " + std::to_string(count) + (count == 1 ? " file" : " files") +
                       " this app downloaded (" + ModelStorage::humanSize(plan.totalBytes) + ")" +
                       (names.empty() ? "" : ": " + names) + ". " + yours;
    if (sharesDiskKey) text += "NOTE: another model shares these files, so deleting removes it from disk too. ";
    return text + again;
}

std::string deleteOutcome(const ModelDeletion::Result& result) {
    // A refusal replaces the whole account and is passed on word for word.
    if (result.blockedReason) return *result.blockedReason;
    std::string text;
    if (result.removedDirectories > 0) text = "Freed " + ModelStorage::humanSize(result.freedBytes) + ". ";
    if (result.stillLinked > 0)
        text += result.stillLinked == 1 ? "1 file removed keeps its bytes on the disk under another name (a hard link). "
                                        : std::to_string(result.stillLinked) +
                                              " files removed keep their bytes on the disk under another name (a hard link). ";
    if (!result.failed.empty()) text += keptText(result.failed);
    if (text.empty()) return "Nothing to delete.";
    // Drops the trailing space that the last piece left; text is not empty here, as pop_back
    // requires.
    text.pop_back();
    return text;
}

std::string deletePlanAction(const ModelDeletion::Plan& plan) {
    // Counts the plan's bytes, not the row's size on disk as deleteAction does, so files that stay
    // are not promised as freed space.
    if (plan.totalBytes < 1) return "Delete";
    return "Delete " + ModelStorage::humanSize(plan.totalBytes);
}

}  // namespace quorlane::ModelsPaneText
