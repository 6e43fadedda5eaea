/*
 * Reduces a configuration to its two validated search hotkeys, so that configurations which differ
 * elsewhere still give equal identities and equal hashes.
 */
#include "search/WindowSearchHotKeyIdentity.hpp"

#include "base/Hashing.hpp"
#include "search/WindowSearchConfiguration.hpp"

namespace quorlane {

WindowSearchHotKeyIdentity::WindowSearchHotKeyIdentity(const WindowSearchConfiguration& configuration) {
    const auto valid = configuration.validated();
    text = valid.textSearchHotkey;
    voice = valid.voiceSearchHotkey;
}

}  // namespace quorlane

std::size_t std::hash<quorlane::WindowSearchHotKeyIdentity>::operator()(
    const quorlane::WindowSearchHotKeyIdentity& v) const noexcept {
    using namespace quorlane;
    // Covers both fields that the defaulted equality compares, so equal identities hash alike.
    std::size_t seed = std::hash<HotKey>{}(v.text);
    hashValue(seed, v.voice);
    return seed;
}
