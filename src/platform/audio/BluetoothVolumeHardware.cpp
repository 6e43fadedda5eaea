/*
 * Derives the key by which two output records count as one physical device.
 */
#include "platform/audio/BluetoothVolumeHardware.hpp"

#include "base/Text.hpp"

namespace quorlane {

std::string ProtectedAudioOutput::identity() const {
    if (deviceToken && !deviceToken->empty()) return "device:" + *deviceToken;
    std::string text = Text::lowercased(Text::trimWhitespaceAndNewlines(uid));
    auto dropSuffix = [&text](std::string_view suffix) {
        if (text.size() >= suffix.size() && text.ends_with(suffix)) text.resize(text.size() - suffix.size());
    };
    // The order matters: "a:output:input" loses both endings, "a:input:output" just the last.
    dropSuffix(":input");
    dropSuffix(":output");
    return text;
}

}  // namespace quorlane
