#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorlane {

// Repairs of the text a rewrite model sent.
namespace TranscriptRewriteWireText {

// A model that escaped line breaks twice leaves a backslash and "n" (or "r") in the decoded
// text; each such pair becomes the line break it stood for. Left alone when the text has no
// such pair, or when the dictated source itself holds one (then it was meant literally).
std::string decodeOverEscapedLineBreaks(std::string_view text, std::optional<std::string_view> source);

}  // namespace TranscriptRewriteWireText

}  // namespace quorlane
