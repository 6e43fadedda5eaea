/*
 * Builds the window-search feature and wraps its core runtime for the main thread. The
 * descriptor's makeRuntime calls the free makeRuntime, which assembles platform services and
 * per-configuration component factories, connects the context's callbacks as hooks, and returns
 * the wrapper. A search then goes from searchAndAct to a worker task, and its outcome returns
 * through a post to the main thread. The tasks take their stop tokens from one shared stop source,
 * which start and cancelInFlight replace, because a source that has been stopped stays stopped.
 */
#include "app/search/SearchFeature.hpp"

#include <unistd.h>

#include <thread>

#include "app/core/QtMainThread.hpp"
#include "appmodel/FeatureID.hpp"
#include "base/Request.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "platform/accessibility/AtspiTabEnumerator.hpp"
#include "platform/search/TesseractTextRecognizer.hpp"
#include "platform/search/X11WindowCapturer.hpp"
#include "platform/x11/X11WindowEnumerator.hpp"
#include "platform/x11/X11WindowFocuser.hpp"
#include "search/HashedNgramEmbedding.hpp"
#include "search/TabEnumerating.hpp"
#include "search/WindowSearchDescriberFactory.hpp"
#include "search/WindowSearchRuntime.hpp"
#include "search/WindowSearchSelfTest.hpp"
#include "settings/FileConfigurationStore.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {

WindowSearchFeatureRuntime::WindowSearchFeatureRuntime(std::shared_ptr<WindowSearchRuntime> runtime)
    : runtime_(std::move(runtime)) {}

// Only asks the searches to end. Each task holds its own share of the core runtime, so dropping
// runtime_ does not pull it from under a search that is still running.
WindowSearchFeatureRuntime::~WindowSearchFeatureRuntime() { searches_.request_stop(); }

bool WindowSearchFeatureRuntime::start() {
    // A stop request cannot be withdrawn, so after stop() the old source would hand out tokens
    // that are already stopped. The new source and the reopened task group must be in place before
    // searches are posted again.
    searches_ = std::stop_source();
    tasks_.reopen();
    return runtime_->start();
}

void WindowSearchFeatureRuntime::stop() {
    // The request comes first, so that running searches already see it while the core runtime and
    // then the task group are stopped.
    searches_.request_stop();
    runtime_->stop();
    tasks_.stop();
}

void WindowSearchFeatureRuntime::apply(const Configuration& configuration) { runtime_->apply(configuration.windowSearch); }

void WindowSearchFeatureRuntime::searchAndAct(std::string query, WindowSearchInput input,
                                              std::function<void(bool)> completion) {
    // The token is taken when the search is posted, not when it begins to run. A search still
    // waiting in the queue is therefore cancelled by a later cancelInFlight, while one posted
    // after that call is not. A cancelled search still reports to its completion, with whatever
    // the core runtime returned.
    tasks_.postBlocking(
        [runtime = runtime_, stop = searches_.get_token(), query = std::move(query), input,
         completion = std::move(completion)] {
            const bool acted = runtime->searchAndAct(query, input, stop);
            if (completion) QtMainThread::shared()->post([completion, acted] { completion(acted); });
        },
        "q.search");
}

void WindowSearchFeatureRuntime::warm() { runtime_->warm(); }

void WindowSearchFeatureRuntime::cancelInFlight() {
    // The searches running now stop; later ones get a fresh source.
    searches_.request_stop();
    // Without a new source, each search posted from here on would start with a token that is
    // already stopped.
    searches_ = std::stop_source();
    runtime_->cancelInFlight();
}

namespace SearchFeature {

std::shared_ptr<WindowSearchFeatureRuntime> makeRuntime(const SearchFeatureContext& context,
                                                        const WindowSearchConfiguration& configuration) {
    // The recognizer is shared by the services and the describer factory, and the focuser by the
    // services and the tab enumerator, so both sides work with the same object.
    auto recognizer = std::make_shared<TesseractTextRecognizer>();
    auto focus = std::make_shared<X11WindowFocuser>();
    WindowSearchRuntime::Services services{std::make_shared<X11WindowEnumerator>(),
                                           recognizer,
                                           std::make_shared<HashedNgramEmbedding>(),
                                           focus,
                                           Clock::system(),
                                           0,
                                           context.services.eventTapFactory,
                                           context.services.maintenanceTickerFactory
                                               ? context.services.maintenanceTickerFactory()
                                               : nullptr,
                                           Scheduler::system(),
                                           static_cast<std::int32_t>(::getpid())};
    const auto transportFactory = context.transportFactory;
    // These factories read the configuration they are called with, not the one passed to
    // makeRuntime, so components built later can follow changed settings.
    WindowSearchRuntimeComponentFactory factory{
        [](const WindowSearchConfiguration& cfg) { return std::make_shared<X11WindowCapturer>(cfg.captureScale); },
        [recognizer, transportFactory](const WindowSearchConfiguration& cfg) {
            return WindowSearchDescriberFactory::make(cfg, recognizer, transportFactory,
                                                      std::make_shared<CurlHTTPTransport>());
        },
        [focus](const WindowSearchConfiguration& cfg) -> std::shared_ptr<TabEnumerating> {
            // With tab indexing off the runtime still gets an enumerator object rather than a null
            // pointer.
            if (!cfg.indexTabs) return std::make_shared<NoTabEnumerator>();
            return std::make_shared<AtspiTabEnumerator>([focus](const WindowInfo& w) { return focus->raise(w); });
        }};
    auto runtime = std::make_shared<WindowSearchRuntime>(std::move(services), std::move(factory), configuration);

    // The hooks are set before the runtime is handed out. Those that wrap a callback are set only
    // if the context has it: a wrapper around an empty std::function would look usable and throw
    // when called.
    runtime->onEvent = context.onSearchEvent;
    if (auto sink = context.services.statusSink)
        runtime->onModelStatusChanged = [sink](const ModelStatus& status) {
            // The forward callback is looked up on the main thread when the post runs, so the
            // value it has at that moment counts.
            QtMainThread::shared()->post([sink, status] {
                if (sink->forward) sink->forward(FeatureID::windowSearch, status);
            });
        };
    runtime->onTextSearchHotkey = context.onTextHotkey;
    if (auto onVoiceTrigger = context.onVoiceTrigger)
        runtime->onVoiceHotkey = [onVoiceTrigger](HotKeyProcessor::Output output) {
            // Translates the hotkey processor's outputs into microphone triggers, so a start
            // arrives as keyDown and a stop as keyUp.
            switch (output) {
            case HotKeyProcessor::Output::startRecording: onVoiceTrigger(MicActivationPolicy::Trigger::keyDown); break;
            case HotKeyProcessor::Output::stopRecording: onVoiceTrigger(MicActivationPolicy::Trigger::keyUp); break;
            case HotKeyProcessor::Output::cancel: onVoiceTrigger(MicActivationPolicy::Trigger::cancel); break;
            case HotKeyProcessor::Output::discard: onVoiceTrigger(MicActivationPolicy::Trigger::keyDiscard); break;
            }
        };
    if (auto chooseHit = context.chooseHit)
        runtime->chooseHit = [chooseHit](const WindowSearchPickerViewState& state,
                                         const WindowSearchRuntime::WindowThumbnails& thumbnails,
                                         WindowSearchInput input, std::stop_token stop) {
            // Turns the callback style of the context into a call that returns its answer, with a
            // cancelled pick as the fallback. The inner lambda captures by reference, so it must
            // not be kept beyond this call.
            return awaitAnswer<WindowPickerOutcome>(
                [&](Reply<WindowPickerOutcome> reply) { chooseHit(state, thumbnails, input, std::move(reply)); },
                WindowPickerOutcome::cancel(), stop);
        };
    if (auto reacquire = context.reacquire)
        runtime->reacquire = [reacquire](WindowSearchInput input, const std::string& previous, std::stop_token stop) {
            // Same bridge as for chooseHit, but the fallback is no new query.
            return awaitAnswer<std::optional<std::string>>(
                [&](Reply<std::optional<std::string>> reply) { reacquire(input, previous, std::move(reply)); },
                std::nullopt, stop);
        };
    return std::make_shared<WindowSearchFeatureRuntime>(std::move(runtime));
}

FeatureDescriptor descriptor(const SearchFeatureContext& context) {
    FeatureDescriptor descriptor;
    descriptor.id = FeatureID::windowSearch;
    descriptor.requiredPermissions = requiredPermissions(FeatureID::windowSearch);
    descriptor.isEnabled = [](const Configuration& configuration) { return configuration.windowSearch.enabled; };
    // Captures the context by value, because the descriptor can outlive the reference it was made
    // from.
    descriptor.makeRuntime = [context](const Configuration& configuration) -> std::shared_ptr<FeatureRuntime> {
        return makeRuntime(context, configuration.windowSearch);
    };
    return descriptor;
}

void runSelfTest(const std::string& query, std::ostream& out) {
    const auto configuration = FileConfigurationStore().load();
    SearchFeatureContext context;
    context.transportFactory = noInferenceTransport;
    // No panel callbacks are set in this context, so the hooks for picking a hit and asking for a
    // new query stay unset. The local variable keeps the runtime alive while the self-test uses a
    // reference to it.
    auto feature = makeRuntime(context, configuration.windowSearch);
    WindowSearchSelfTest::run(*feature->runtime(), query, out);
}

}  // namespace SearchFeature

}  // namespace quorlane
