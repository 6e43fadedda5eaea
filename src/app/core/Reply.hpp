#pragma once

#include <functional>

namespace quorlane {

// The completion of a request that the application answers on the main thread. It is called
// exactly once, on the main thread; the caller hops back to its own queue.
//
// The features' callbacks (their contexts) may be called from any thread; notifications return at
// once and the work runs later on the main thread. Once the application shell is gone, requests
// get their neutral answer (none, `cancel`, false) and notifications do nothing: a reply dropped
// unanswered gives its neutral answer. The panel behind a request that takes a stop token closes,
// answering none, when a stop is requested on it (the work that asked was cancelled).
template <class T>
using Reply = std::function<void(T)>;
using Done = std::function<void()>;

}  // namespace quorlane
