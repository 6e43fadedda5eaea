#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/FeatureServices.hpp"
#include "app/core/Reply.hpp"
#include "dictation/MicActivationPolicy.hpp"
#include "inference/InferenceTransport.hpp"
#include "search/WindowPickerOutcome.hpp"
#include "search/WindowSearchEvent.hpp"
#include "search/WindowSearchInput.hpp"
#include "search/WindowSearchPickerViewState.hpp"

namespace quorlane {

// Window numbers to PNG thumbnails, for the results picker.
using WindowThumbnails = std::map<std::uint32_t, std::vector<std::uint8_t>>;

// What the application hands the window-search feature: the services its runtime is built from
// and the callbacks through which it shows its panels and reports its events. A plain value:
// copies share the same services and callbacks. The callbacks keep the rules of Reply.hpp (any
// thread; neutral answers once the shell is gone).
struct SearchFeatureContext {
    FeatureServices services;
    InferenceTransportFactory transportFactory;

    std::function<void(WindowSearchEvent event)> onSearchEvent;
    std::function<void(WindowSearchPickerViewState state, WindowThumbnails thumbnails, WindowSearchInput input,
                       Reply<WindowPickerOutcome> reply)>
        chooseHit;
    std::function<void(WindowSearchInput input, std::string previousQuery, Reply<std::optional<std::string>> reply)>
        reacquire;
    std::function<void()> onTextHotkey;
    std::function<void(MicActivationPolicy::Trigger trigger)> onVoiceTrigger;
};

}  // namespace quorlane
