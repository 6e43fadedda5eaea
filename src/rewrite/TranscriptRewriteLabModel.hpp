#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/MainThread.hpp"
#include "base/ObserverList.hpp"
#include "rewrite/TranscriptGenerationLifecycle.hpp"
#include "rewrite/TranscriptGenerationPhase.hpp"
#include "rewrite/TranscriptPostProcessor.hpp"
#include "rewrite/TranscriptProcessingConfigurationModel.hpp"

namespace quorlane {

// The Rewrite Lab's state: a source text the user types, the proposal of the last run, and the
// exact request and reply of that run. Runs go through the production post-processor; nothing is
// inserted anywhere. Only the user's preset library leaves the Lab, through the saver. Main thread
// only; make it with make().
class TranscriptRewriteLabModel : public std::enable_shared_from_this<TranscriptRewriteLabModel> {
public:
    using PresetLibrarySaver = std::function<void(const std::vector<TranscriptRewritePreset>&)>;
    enum class RequestPart { system, user, raw };

    static constexpr std::string_view sampleSource =
        "So after we find the issues, how do we decide which features to add next during a full audit?";

    static std::shared_ptr<TranscriptRewriteLabModel> make(std::string source,
                                                           TranscriptProcessingConfiguration configuration,
                                                           std::vector<TextModelSpec> downloadedModels,
                                                           std::shared_ptr<TranscriptPostProcessor> processor,
                                                           std::shared_ptr<MainThread> mainThread,
                                                           PresetLibrarySaver saver = {});

    const std::string& source() const { return source_; }
    const std::string& proposal() const { return proposal_; }
    const TranscriptGenerationPhase& state() const { return state_; }
    const std::optional<TranscriptProcessingTrace>& trace() const { return trace_; }
    TranscriptProcessingConfigurationModel& controls() { return controls_; }
    const TranscriptProcessingConfigurationModel& controls() const { return controls_; }
    const std::vector<TranscriptRewritePreset>& lastPresetLibrary() const { return lastPresetLibrary_; }

    std::size_t observe(std::function<void()> observer) { return observers_.add(std::move(observer)); }
    void removeObserver(std::size_t token) { observers_.remove(token); }

    // Editing the source abandons the current run; editing the proposal changes nothing else.
    void setSource(std::string text);
    void setProposal(std::string text);

    void run();
    // "Cancel run": abandons the run and shows it as cancelled.
    void cancelRun();
    // Abandons the run and leaves everything else as it is (the Lab is closing).
    void stop();

    std::string statusText() const;  // for idle and running
    std::string runButtonTitle() const;
    bool runEnabled() const;
    bool copyEnabled() const { return !proposal_.empty(); }
    // "<backend> · 1.234 s"; `formatSeconds` writes the number in the user's locale.
    static std::string traceHeader(const TranscriptProcessingTrace& trace,
                                   const std::function<std::string(double)>& formatSeconds);
    static std::vector<RequestPart> requestParts(const TranscriptProcessingTrace& trace);
    static std::string requestText(const TranscriptProcessingTrace& trace, RequestPart part);

private:
    TranscriptRewriteLabModel(std::string source, TranscriptProcessingConfiguration configuration,
                              std::vector<TextModelSpec> downloadedModels,
                              std::shared_ptr<TranscriptPostProcessor> processor,
                              std::shared_ptr<MainThread> mainThread);
    void controlsChanged(const TranscriptProcessingConfiguration& configuration, const PresetLibrarySaver& saver);
    void notify();

    std::string source_;
    std::string proposal_;
    TranscriptGenerationPhase state_;
    std::optional<TranscriptProcessingTrace> trace_;
    TranscriptProcessingConfigurationModel controls_;
    std::shared_ptr<TranscriptPostProcessor> processor_;
    TranscriptGenerationLifecycle generation_;
    std::vector<TranscriptRewritePreset> lastPresetLibrary_;
    ObserverList observers_;
};

}  // namespace quorlane
