#include "app/shell/WelcomeText.hpp"

#include <utility>
#include <vector>

#include "base/ProseList.hpp"

namespace quorlane::WelcomeText {

namespace {

// The keys name this desktop's modifiers (option is Alt, command is Super).
constexpr const char* gesturesText =
    "• Alt + Super — drag the window under your cursor.\n"
    "• Ctrl + Super — resize it.\n\n"
    "Quorlane needs Accessibility access to do this. Manage it from the tray icon.";

// What a feature is called in prose and the title of its submenu in the tray menu, in menu order.
struct OptionalFeature {
    FeatureID id;
    const char* prose;
    const char* menuTitle;
};

constexpr OptionalFeature optionalFeatures[] = {
    {FeatureID::speechToText, "dictation", "Speech to Text"},
    {FeatureID::windowSearch, "window search", "Window Search"},
    {FeatureID::agent, "an experimental agent", "Agent (experimental)"},
};

}  // namespace

std::string informative(const std::set<FeatureID>& registered) {
    std::vector<std::string> prose;
    std::vector<std::string> menus;
    for (const auto& feature : optionalFeatures) {
        if (!registered.contains(feature.id)) continue;
        prose.emplace_back(feature.prose);
        menus.push_back(std::string("“") + feature.menuTitle + "”");
    }
    std::string text = gesturesText;
    if (prose.empty()) return text;
    text += "\n\nOptional AI features (" + listedInProse(prose) + ") are off by default — turn them on with “Enabled” under " +
            listedInProse(menus) + " in the tray icon's menu.";
    return text;
}

}  // namespace quorlane::WelcomeText
