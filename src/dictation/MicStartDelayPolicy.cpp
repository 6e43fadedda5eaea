/*
 * Decides how long a recording start waits, and whether Bluetooth audio that is playing calls for
 * a longer wait. AudioState compares the default input and output devices by identity tokens and
 * checks whether output is active. decision() combines that answer with the configured delay, the
 * start intent and the caller's multiplier. Nothing here waits or queries a device; it all works
 * on the values passed in.
 */
#include "dictation/MicStartDelayPolicy.hpp"

#include <algorithm>
#include <utility>

#include "base/Text.hpp"

namespace quorlane::MicStartDelayPolicy {

namespace {

// Sharing one token is enough, and an empty set shares none.
bool shareToken(const std::set<std::string>& a, const std::set<std::string>& b) {
    return std::ranges::any_of(a, [&](const std::string& token) { return b.contains(token); });
}

}  // namespace

std::set<std::string> AudioState::identityTokens(const std::optional<std::string>& uid,
                                                 const std::optional<std::string>& modelUID,
                                                 const std::optional<std::string>& name) {
    std::set<std::string> tokens;
    // The prefix keeps the kinds of identity apart: a UID " AA-1 " becomes "uid:aa-1" and cannot
    // match a device merely named "aa-1". Missing or blank values add no token, or two nameless
    // devices would seem to be the same.
    const auto add = [&](const char* prefix, const std::optional<std::string>& value) {
        if (!value) return;
        std::string normalized = Text::lowercased(Text::trimWhitespaceAndNewlines(*value));
        if (!normalized.empty()) tokens.insert(prefix + normalized);
    };
    add("uid:", uid);
    add("model:", modelUID);
    add("name:", name);
    return tokens;
}

std::set<std::string> AudioState::inputTokens() const {
    return identityTokens(defaultInputDeviceUID, defaultInputModelUID, defaultInputDeviceName);
}

std::set<std::string> AudioState::outputTokens() const {
    return identityTokens(defaultOutputDeviceUID, defaultOutputModelUID, defaultOutputDeviceName);
}

bool AudioState::needsBluetoothAudioProtection(const BluetoothAudioDelayConfiguration& configuration) const {
    using RouteMatch = BluetoothAudioDelayConfiguration::RouteMatch;
    using ActivityDetection = BluetoothAudioDelayConfiguration::ActivityDetection;

    if (!defaultInputIsBluetooth || !defaultOutputIsBluetooth) return false;

    switch (configuration.routeMatch) {
        case RouteMatch::anyBluetoothInputAndOutput: break;
        case RouteMatch::sameDeviceWhenIdentifiable: {
            // A device that tells nothing about itself may be the same one.
            const auto input = inputTokens();
            const auto output = outputTokens();
            // Rules the pair out only when both sides are known and have nothing in common; with
            // one side empty the check goes on.
            if (!input.empty() && !output.empty() && !shareToken(input, output)) return false;
            break;
        }
        case RouteMatch::sameDeviceRequired:
            // Stricter than the case above: a side without tokens cannot match, so an unknown
            // device gets no protection.
            if (!shareToken(inputTokens(), outputTokens())) return false;
            break;
    }

    switch (configuration.activityDetection) {
        case ActivityDetection::processStream: return outputAudioIsActive;
        // Without a meter reading the output counts as silent.
        case ActivityDetection::meteredAudio: return meteredOutputAudioIsActive.value_or(false);
        case ActivityDetection::meteredAudioWithProcessFallback:
            // A meter reading wins even when it says false while the process stream is active; the
            // stream counts only when there is no reading.
            return meteredOutputAudioIsActive.value_or(outputAudioIsActive);
        case ActivityDetection::disabled: return false;
    }
    std::unreachable();
}

bool AudioState::needsBluetoothAudioProtection() const {
    return needsBluetoothAudioProtection(BluetoothAudioDelayConfiguration::defaultValue());
}

AudioState::BluetoothRouteIdentity AudioState::bluetoothRouteIdentity() const {
    // The input is looked at first, so when neither side is Bluetooth the answer names the input.
    if (!defaultInputIsBluetooth) return BluetoothRouteIdentity::inputNotBluetooth;
    if (!defaultOutputIsBluetooth) return BluetoothRouteIdentity::outputNotBluetooth;
    const auto input = inputTokens();
    const auto output = outputTokens();
    if (input.empty() || output.empty()) return BluetoothRouteIdentity::identityUnavailable;
    return shareToken(input, output) ? BluetoothRouteIdentity::sameEndpoint : BluetoothRouteIdentity::differentEndpoints;
}

Decision decision(const SpeechToTextConfiguration& configuration, StartIntent intent,
                  const AudioState& audio, double protectedOutputMultiplier) {
    const bool protects = audio.needsBluetoothAudioProtection(configuration.bluetoothAudioDelay);
    // Comparisons with a NaN are false, so a NaN multiplier or delay falls to the safe value.
    const double multiplier = protects && protectedOutputMultiplier >= 1 ? protectedOutputMultiplier : 1.0;
    const double base = configuration.hotkeyStartDelay >= 0 ? configuration.hotkeyStartDelay : 0.0;
    const bool held = requiresStillHeld(intent);
    // With a base of 0.2, a start that must still be held waits 0.2, or 0.4 under a multiplier of
    // 2. Any other start waits 0 normally and 0.4 under that multiplier.
    const double delay = held || multiplier > 1 ? multiplier * base : 0.0;
    return Decision{
        .delay = delay,
        .outputMultiplier = multiplier,
        .protectsBluetoothAudio = protects,
        .requiresStillHeld = held,
    };
}

}  // namespace quorlane::MicStartDelayPolicy
