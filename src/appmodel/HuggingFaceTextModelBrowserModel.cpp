/*
 * Runs one Hub search at a time: search() marks the model busy and hands the blocking query to the
 * background, and the answer is posted back to the main thread, where it is stored if still
 * wanted. Each search has its own stop source and generation number, both checked before anything
 * is written. The object must be owned by a shared_ptr, because pending work holds only a weak
 * reference to it.
 */
#include "appmodel/HuggingFaceTextModelBrowserModel.hpp"

#include <utility>

namespace quorlane {

HuggingFaceTextModelBrowserModel::HuggingFaceTextModelBrowserModel(std::shared_ptr<HuggingFaceTextModelDiscovery> discovery,
                                                                   std::shared_ptr<MainThread> mainThread,
                                                                   std::function<void(std::function<void()>)> runInBackground)
    : discovery_(std::move(discovery)), mainThread_(std::move(mainThread)), runInBackground_(std::move(runInBackground)) {}

HuggingFaceTextModelBrowserModel::~HuggingFaceTextModelBrowserModel() {
    if (running_) running_->request_stop();
}

void HuggingFaceTextModelBrowserModel::search() {
    if (running_) running_->request_stop();
    errorMessage_.reset();
    isSearching_ = true;
    const std::uint64_t generation = ++generation_;
    std::stop_source stop;
    // Copies of a stop source share one state, so a request made through running_ also reaches the
    // copy inside the pending work.
    running_ = stop;
    changed();

    std::weak_ptr<HuggingFaceTextModelBrowserModel> weak = weak_from_this();
    runInBackground_([weak, discovery = discovery_, mainThread = mainThread_, query = query, sort = sort, generation, stop] {
        auto found = discovery->search(query, sort, searchLimit, stop.get_token());
        mainThread->post([weak, generation, stop, found = std::move(found)]() mutable {
            const auto self = weak.lock();
            // A cancelled or superseded search never writes.
            if (!self || stop.stop_requested() || generation != self->generation_) return;
            self->running_.reset();
            if (found) {
                self->results_ = std::move(*found);
            } else {
                // Old results stay visible during a search and go only when it fails.
                self->results_.clear();
                self->errorMessage_ = found.error().description();
            }
            self->isSearching_ = false;
            self->changed();
        });
    });
}

void HuggingFaceTextModelBrowserModel::stop() {
    if (running_) running_->request_stop();
    running_.reset();
    isSearching_ = false;
    changed();
}

}  // namespace quorlane
