#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/ObserverList.hpp"
#include "models/TextModelSpec.hpp"
#include "rewrite/TranscriptProcessingConfiguration.hpp"
#include "rewrite/TranscriptProcessingEvaluator.hpp"

namespace quorlane {

// The one editing model of the rewrite settings behind every rewrite panel: it holds the
// configuration being edited and the downloaded text models, and tells whether the chosen
// evaluator can run. Every edit made through it replaces the whole configuration, notifies the
// views and then reports it through `onChange`. It saves nothing. Main thread only.
class TranscriptProcessingConfigurationModel {
public:
    // One entry of the evaluator picker; a divider has no title.
    struct PickerEntry {
        std::string title;
        TranscriptProcessingEvaluator value;
        bool enabled = true;
        bool divider = false;
    };

    TranscriptProcessingConfigurationModel(TranscriptProcessingConfiguration configuration,
                                           std::vector<TextModelSpec> downloadedModels);

    const TranscriptProcessingConfiguration& configuration() const { return configuration_; }
    const std::vector<TextModelSpec>& downloadedModels() const { return downloadedModels_; }

    // Called after each edit made through set(), setEvaluator() and restoreDefaultPrompts().
    std::function<void(const TranscriptProcessingConfiguration&)> onChange;

    // Views re-read the model when one of these fires (every change of the configuration).
    std::size_t observe(std::function<void()> observer) { return observers_.add(std::move(observer)); }
    void removeObserver(std::size_t token) { observers_.remove(token); }

    // Writes one field, publishes and reports, also when the value is unchanged.
    template <class T>
    void set(T TranscriptProcessingConfiguration::*field, T value) {
        auto copy = configuration_;
        copy.*field = std::move(value);
        publish(std::move(copy));
        report();
    }
    // Replaces the configuration without reporting it; the caller reports it itself.
    void assign(TranscriptProcessingConfiguration configuration);
    void report();

    void restoreDefaultPrompts();

    TranscriptProcessingEvaluator evaluator() const;
    void setEvaluator(const TranscriptProcessingEvaluator& evaluator);
    std::vector<PickerEntry> pickerEntries() const;
    // "Local API — <model>" or "Local API — not configured".
    std::string apiLabel(std::string_view base) const;

    bool evaluatorIsReady() const;
    std::optional<std::string> evaluatorReadinessMessage() const;

private:
    void publish(TranscriptProcessingConfiguration configuration);

    TranscriptProcessingConfiguration configuration_;
    std::vector<TextModelSpec> downloadedModels_;
    ObserverList observers_;
};

}  // namespace quorlane
