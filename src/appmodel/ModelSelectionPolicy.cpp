/*
 * Decides which model each modality should use once the probes have reported, and applies the
 * outcome to a copy of the configuration. reconcile renders rows from the input, asks
 * preferredSelection for an id per section, applies it to the working copy and records a sentence
 * when the selection really moved. preferredSelection first looks for a reason to leave the choice
 * alone, then tries ready rows of the wanted category, ready rows elsewhere, and last a row that
 * need not be ready.
 */
#include "appmodel/ModelSelectionPolicy.hpp"

#include <algorithm>

#include "appmodel/ModelManagerRenderer.hpp"
#include "appmodel/ModelSelection.hpp"
#include "models/ModelCatalog.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {

namespace {

BackendCategory localFallback(ModelModality modality) {
    switch (modality) {
        case ModelModality::transcriptProcessing:
        case ModelModality::planner: return BackendCategory::mlx;
        case ModelModality::speechToText:
        case ModelModality::vision:
        case ModelModality::grounding: break;
    }
    return BackendCategory::system;
}

// The id of the only ready row among `rows`, when exactly one is ready.
std::optional<std::string> onlyReady(const std::vector<const ModelRow*>& rows) {
    // Doubles as the "already seen one" flag: a second ready row ends the search with none, since
    // readiness alone cannot decide between two.
    const ModelRow* found = nullptr;
    for (const auto* row : rows) {
        if (!row->status.isReady()) continue;
        if (found) return std::nullopt;
        found = row;
    }
    if (!found) return std::nullopt;
    return found->id;
}

std::string rowName(const ModelManagerSection& section, const std::string& id) {
    const auto row = std::ranges::find(section.rows, id, &ModelRow::id);
    return row == section.rows.end() ? id : row->displayName;
}

// "Speech to Text switched from Local API to Built-in (Local API: needs an endpoint)".
std::string changeSentence(const ModelManagerSection& section, const std::string& fromID, const std::string& toID) {
    // The old row may be absent from the section. The sentence then names the bare id and ends
    // without a reason.
    const auto from = std::ranges::find(section.rows, fromID, &ModelRow::id);
    std::string sentence = section.title + " switched from " + rowName(section, fromID) + " to " + rowName(section, toID);
    if (from == section.rows.end()) return sentence;
    const std::string why = from->unavailableReason                          ? *from->unavailableReason
                            : from->status.kind == ModelStatus::Kind::failed ? from->status.reason
                                                                             : from->status.menuLabel();
    return sentence + " (" + from->displayName + ": " + why + ")";
}

}  // namespace

// Returns a copy, so the result does not depend on the lifetime of the rows. Two ready system rows
// give none, just as zero do.
std::optional<ModelRow> ModelSelectionPolicy::singleReadySystemRow(const std::vector<ModelRow>& rows) {
    std::optional<ModelRow> found;
    for (const auto& row : rows) {
        if (row.category != BackendCategory::system || !row.status.isReady()) continue;
        if (found) return std::nullopt;
        found = row;
    }
    return found;
}

std::optional<std::string> ModelSelectionPolicy::preferredSelection(ModelModality modality,
                                                                    const std::vector<ModelRow>& rows,
                                                                    const EndpointEditorState& endpoint,
                                                                    const Configuration& config) {
    // Descriptions switched off are a choice of their own; picking a model here would turn them on
    // again.
    if (modality == ModelModality::vision &&
        config.windowSearch.describeBackend == WindowSearchConfiguration::DescribeBackend::off)
        return std::nullopt;

    const auto selected = ModelManagerRenderer::selectedIDs(config);
    // Stays null both when nothing is selected and when the selected id has no row; either way the
    // keep rules below are skipped.
    const ModelRow* current = nullptr;
    if (auto it = selected.find(modality); it != selected.end()) {
        const auto found = std::ranges::find(rows, it->second, &ModelRow::id);
        if (found != rows.end()) current = &*found;
    }

    // Keep what works.
    if (current) {
        if (modality == ModelModality::speechToText) {
            if (!isAPICategory(current->category) || current->status.isReady()) return std::nullopt;
            // An endpoint that does not answer yet (a local server still starting) is no reason to
            // rewrite the user's choice for good: it works again once the server is up.
            if (endpoint.api.isConfigured()) return std::nullopt;
        } else if (current->status.isReady() || isAPICategory(current->category)) {
            // An endpoint chosen but not set or not answering yet stays chosen: its row says what
            // it needs, and replacing it would undo the person's choice behind their back.
            return std::nullopt;
        }
    }

    // Without a configured endpoint an API category has nothing to offer, so the search moves to
    // the modality's on-device fallback, such as system for speech to text.
    BackendCategory target = endpoint.selectedCategory;
    if (isAPICategory(target) && !endpoint.api.isConfigured()) target = localFallback(modality);

    std::vector<const ModelRow*> candidates;
    std::vector<const ModelRow*> everyRow;
    for (const auto& row : rows) {
        if (row.unavailableReason) continue;  // never chosen for the user: it cannot run here
        everyRow.push_back(&row);
        if (row.category == target) candidates.push_back(&row);
    }

    // The order matters: the wanted category comes first, then a lone ready system row, then a
    // lone ready row of whatever category. With two ready candidates and one ready system row, the
    // first check gives none and the system row wins.
    if (auto id = onlyReady(candidates)) return id;
    if (auto system = singleReadySystemRow(rows)) return system->id;
    if (auto id = onlyReady(everyRow)) return id;

    // Readiness settled nothing. A current row already in the target category stays; otherwise the
    // planner returns to its configured model if that is a candidate.
    if (!current || current->category != target) {
        if (modality == ModelModality::planner) {
            const std::string configured = ModelCatalog::plannerModelID(config.agent.vlmPlanner.modelID);
            for (const auto* row : candidates)
                if (row->id == configured) return row->id;
        }
        // This row is not ready, or the first check would have returned it; as the sole candidate
        // it is still unambiguous.
        if (candidates.size() == 1) return candidates.front()->id;
    }
    return std::nullopt;
}

ModelSelectionPolicy::Reconciliation ModelSelectionPolicy::reconcile(const Configuration& config,
                                                                     const std::vector<ModelInfo>& infos) {
    Reconciliation out{config, {}};
    // A reference into the result, so each applied choice and the final validation land in what is
    // returned.
    Configuration& working = out.configuration;
    const auto view = ModelManagerRenderer::render(infos, config, 0);
    for (const auto& section : view.sections) {
        const auto endpoint = std::ranges::find(view.endpoints, section.modality, &EndpointEditorState::modality);
        if (endpoint == view.endpoints.end()) continue;
        // The rows come from the input configuration, but the selection is read from the working
        // copy, which holds the changes of earlier sections.
        const auto id = preferredSelection(section.modality, section.rows, *endpoint, working);
        if (!id) continue;
        const auto before = ModelManagerRenderer::selectedIDs(working)[section.modality];
        ModelSelection::apply(*id, working);
        // apply can leave the configuration as it was, so only a selection that differs afterwards
        // earns a sentence.
        if (ModelManagerRenderer::selectedIDs(working)[section.modality] == before) continue;
        out.changes.push_back(changeSentence(section, before, *id));
    }
    // Done once after the loop, because apply leaves validation to its caller.
    working = working.validated();
    return out;
}

Configuration ModelSelectionPolicy::reconciledConfiguration(const Configuration& config,
                                                            const std::vector<ModelInfo>& infos) {
    return reconcile(config, infos).configuration;
}

}  // namespace quorlane
