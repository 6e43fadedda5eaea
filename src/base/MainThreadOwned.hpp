#pragma once

#include <memory>
#include <utility>

#include "base/MainThread.hpp"

namespace quorlane {

// A shared object that must die on the main thread because it owns widgets: whichever thread lets
// go of the last reference, the object is destroyed on the main thread — at once when that is the
// current thread, otherwise in work posted there. Make it on the main thread.
template <class T, class... Arguments>
std::shared_ptr<T> makeMainThreadOwned(std::shared_ptr<MainThread> mainThread, Arguments&&... arguments) {
    return std::shared_ptr<T>(new T(std::forward<Arguments>(arguments)...),
                              [mainThread = std::move(mainThread)](T* object) {
                                  if (mainThread->isCurrent()) {
                                      delete object;
                                      return;
                                  }
                                  // Work must be copyable; work the main thread drops still deletes it.
                                  auto owned = std::make_shared<std::unique_ptr<T>>(object);
                                  mainThread->post([owned] { owned->reset(); });
                              });
}

}  // namespace quorlane
