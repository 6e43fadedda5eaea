/*
 * Hands a snapshot and the stop token to the text recogniser and joins the returned lines into one
 * description with a fixed confidence.
 */
#include "search/VurWindowDescriber.hpp"

#include <spdlog/spdlog.h>

#include "base/Log.hpp"
#include "search/TextRecognizing.hpp"

namespace quorlane {

VurWindowDescriber::VurWindowDescriber(std::shared_ptr<TextRecognizing> recognizer)
    : recognizer_(std::move(recognizer)) {}

std::expected<WindowDescription, WindowDescribeError> VurWindowDescriber::describe(const CapturedImage& image,
                                                                                   const std::string&,
                                                                                   std::stop_token stop) {
    // Without a recogniser the list is empty, and the result is still a success, with empty text.
    const auto lines = recognizer_ ? recognizer_->recognizeText(image, stop) : std::vector<std::string>{};
    std::string text;
    // The break goes before each line but the first, so "a" and "b" give "a\nb" with none at the
    // end.
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\n") + lines[i];
    Log::category("windowsearch.vur").debug("vur describe windowID={} lines={}", image.windowRef.windowID, lines.size());
    return WindowDescription{std::move(text), 0.5};
}

}  // namespace quorlane
