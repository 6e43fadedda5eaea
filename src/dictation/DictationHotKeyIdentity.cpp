/*
 * Reduces the speech settings to the few values the hotkey processor depends on, so that they can
 * be compared and hashed.
 */
#include "dictation/DictationHotKeyIdentity.hpp"

#include "base/Hashing.hpp"
#include "dictation/SpeechToTextConfiguration.hpp"

namespace quorlane {

DictationHotKeyIdentity::DictationHotKeyIdentity(const SpeechToTextConfiguration& configuration) {
    // Validating first makes two raw configurations that validate to the same four values equal,
    // so the difference causes no rebuild.
    const auto valid = configuration.validated();
    hotkey = valid.hotkey;
    useDoubleTapOnly = valid.useDoubleTapOnly;
    doubleTapLockEnabled = valid.doubleTapLockEnabled;
    minimumKeyTime = valid.minimumKeyTime;
}

}  // namespace quorlane

std::size_t std::hash<quorlane::DictationHotKeyIdentity>::operator()(
    const quorlane::DictationHotKeyIdentity& v) const noexcept {
    using namespace quorlane;
    std::size_t seed = std::hash<HotKey>{}(v.hotkey);
    hashValue(seed, v.useDoubleTapOnly);
    hashValue(seed, v.doubleTapLockEnabled);
    hashCombine(seed, hashDouble(v.minimumKeyTime));
    return seed;
}
