#pragma once

namespace quorlane {

// Temporary: what the hotkey state machine tells a recording owner, with its own case names.
// When the hotkey processor lands, every use of this name becomes its output type and this file
// goes away.
enum class HotKeyProcessorOutputStandIn {
    startRecording,
    stopRecording,
    cancel,
    discard,
};

}  // namespace quorlane
