#pragma once

#include <expected>
#include <string>
#include <vector>

#include "base/JsonFwd.hpp"

namespace quorlane {

// What the grounding model is asked to find in a screen image, with the prompt it is sent. Boxes
// of the answers lie in the model's 0...1000 space over the whole image (top-left origin).
struct LocateAnythingTask {
    enum class Kind { objectDetection, phraseAll, phraseSingle, guiBox, sceneText, documentLayout, uiInventory };

    Kind kind = Kind::sceneText;
    std::vector<std::string> categories;  // objectDetection, documentLayout, uiInventory
    std::string phrase;                   // phraseAll, phraseSingle, guiBox

    static LocateAnythingTask objectDetection(std::vector<std::string> categories);
    static LocateAnythingTask phraseAll(std::string phrase);
    static LocateAnythingTask phraseSingle(std::string phrase);
    static LocateAnythingTask guiBox(std::string phrase);
    static LocateAnythingTask sceneText();
    static LocateAnythingTask documentLayout(std::vector<std::string> categories);
    static LocateAnythingTask uiInventory(std::vector<std::string> categories);

    // "detect", "phrase-all", "phrase-single", "gui-box", "scene-text", "layout", "ui-inventory".
    std::string id() const;
    // The text sent to the model with the image.
    std::string prompt() const;
    // A short summary for people ("UI inventory: button, icon").
    std::string displayName() const;

    // An object with one key, the case name, holding the payload: {"categories": [...]},
    // {"_0": phrase} or {}. Decoding fails unless exactly one key names a case.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<LocateAnythingTask, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const LocateAnythingTask&) const = default;
};

}  // namespace quorlane
