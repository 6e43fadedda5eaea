#pragma once

#include <memory>

#include "search/WindowDescribing.hpp"

namespace quorlane {

class TextRecognizing;

// The describer that needs no model: a window's description is the text recognised in its
// snapshot, one line per line, confidence 0.5. Never fails; the prompt is not used.
class VurWindowDescriber final : public WindowDescribing {
public:
    explicit VurWindowDescriber(std::shared_ptr<TextRecognizing> recognizer);

    std::string label() const override { return std::string(vurOnlyLabel); }
    bool prepare(std::stop_token) override { return true; }
    [[nodiscard]]
    std::expected<WindowDescription, WindowDescribeError> describe(const CapturedImage& image, const std::string& prompt,
                                                                   std::stop_token stop) override;

private:
    std::shared_ptr<TextRecognizing> recognizer_;
};

}  // namespace quorlane
