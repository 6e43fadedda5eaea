#pragma once

#include <cstddef>
#include <functional>

#include "input/HotKey.hpp"

namespace quorlane {

struct SpeechToTextConfiguration;

// Exactly what the dictation hotkey processor is built from; the runtime rebuilds the processor
// only when this changes. The start delay and every other dictation setting are not part of it.
struct DictationHotKeyIdentity {
    HotKey hotkey;
    bool useDoubleTapOnly = false;
    bool doubleTapLockEnabled = false;
    double minimumKeyTime = 0;  // seconds

    // Read from the validated section.
    explicit DictationHotKeyIdentity(const SpeechToTextConfiguration& configuration);

    bool operator==(const DictationHotKeyIdentity&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::DictationHotKeyIdentity> {
    std::size_t operator()(const quorlane::DictationHotKeyIdentity& value) const noexcept;
};
