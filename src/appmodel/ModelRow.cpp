/*
 * Turns the raw fields of a row into the short texts the pane shows. An empty string means there
 * is nothing to show, and byte counts of zero or less are treated as unknown or absent.
 */
#include "appmodel/ModelRow.hpp"

#include "models/ModelStorage.hpp"

namespace quorlane {

std::string ModelRow::statusText() const { return status.glyph() + " " + status.menuLabel(); }

std::string ModelRow::selectionLabel() const {
    if (!isSelected) return {};
    switch (status.kind) {
        case ModelStatus::Kind::unknown:
        case ModelStatus::Kind::checking:
        case ModelStatus::Kind::ready: return "active";
        case ModelStatus::Kind::downloading:
        case ModelStatus::Kind::loading:
        case ModelStatus::Kind::failed:
        case ModelStatus::Kind::notDownloaded: break;
    }
    // The choice stands in the configuration, but the model is not usable yet or has failed.
    return "selected";
}

std::string ModelRow::runsText() const { return std::string(runsLabel(category)); }

std::string ModelRow::sizeText() const { return onDiskBytes > 0 ? ModelStorage::humanSize(onDiskBytes) : ""; }

std::string ModelRow::downloadSizeText() const {
    return expectedBytes > 0 ? ModelStorage::humanSize(expectedBytes) : "";
}

std::string ModelRow::footprintText() const {
    // Bytes on disk take precedence, so a partly fetched model shows what it occupies rather than
    // its full download size.
    if (onDiskBytes > 0) return "On disk " + ModelStorage::humanSize(onDiskBytes);
    if (expectedBytes > 0) return "Download size " + ModelStorage::humanSize(expectedBytes);
    return {};
}

std::string ModelRow::technicalText() const {
    std::string out = footprintText();
    const std::string summary = technicalDetails ? technicalDetails->summaryText() : std::string();
    if (!summary.empty()) {
        // The separator is added only between two non-empty parts, so neither part alone carries a
        // stray dot.
        if (!out.empty()) out += " \u00B7 ";
        out += summary;
    }
    return out;
}

}  // namespace quorlane
