/*
 * Holds the built-in inventory profiles and converts profiles to and from JSON. Each built-in
 * wraps one task made from its own category list, and builtIn gathers the three for lookup by id.
 * The lists and profiles are function-local statics: they are built on first use, thread-safely,
 * and the returned references stay valid until the program's static objects are destroyed.
 */
#include "agent/LocateAnythingInventoryProfile.hpp"

#include "base/Json.hpp"

namespace quorlane {

// The order counts: the scanner cuts this list into consecutive batches, so neighbours are asked
// for together and earlier batches win when duplicates are removed.
const std::vector<std::string>& LocateAnythingInventoryProfile::uiCategories() {
    static const std::vector<std::string> categories{
        "button",   "icon",    "text field", "search field", "checkbox",     "radio button",    "toggle",
        "slider",   "tab",     "toolbar",    "sidebar",      "menu item",    "dropdown",        "link",
        "close button", "minimize button", "maximize button"};
    return categories;
}

const std::vector<std::string>& LocateAnythingInventoryProfile::documentCategories() {
    static const std::vector<std::string> categories{"title", "heading", "paragraph", "table",     "figure",
                                                     "chart", "list",    "button",    "text field"};
    return categories;
}

const std::vector<std::string>& LocateAnythingInventoryProfile::commonObjectCategories() {
    static const std::vector<std::string> categories{"person", "car",   "bicycle", "dog",   "cat",
                                                     "chair",  "table", "screen",  "phone", "book"};
    return categories;
}

// Calling uiCategories() here builds the list before the profile that needs it, whichever is asked
// for first.
const LocateAnythingInventoryProfile& LocateAnythingInventoryProfile::ui() {
    static const LocateAnythingInventoryProfile profile{"ui", "UI Elements",
                                                        {LocateAnythingTask::uiInventory(uiCategories())}};
    return profile;
}

const LocateAnythingInventoryProfile& LocateAnythingInventoryProfile::document() {
    static const LocateAnythingInventoryProfile profile{"document", "Document Layout",
                                                        {LocateAnythingTask::documentLayout(documentCategories())}};
    return profile;
}

// The id is "objects", not the function's name; lookups and item ids use that word.
const LocateAnythingInventoryProfile& LocateAnythingInventoryProfile::commonObjects() {
    static const LocateAnythingInventoryProfile profile{"objects", "Common Objects",
                                                        {LocateAnythingTask::objectDetection(commonObjectCategories())}};
    return profile;
}

// The vector holds copies, so its elements are equal to what ui(), document() and commonObjects()
// return but are not the same objects.
const std::vector<LocateAnythingInventoryProfile>& LocateAnythingInventoryProfile::builtIn() {
    static const std::vector<LocateAnythingInventoryProfile> profiles{ui(), document(), commonObjects()};
    return profiles;
}

// Compares case-sensitively, so "ui" is found and "UI" is not. The result is a copy that the
// caller may change without touching the built-in.
std::optional<LocateAnythingInventoryProfile> LocateAnythingInventoryProfile::builtIn(const std::string& id) {
    for (const auto& profile : builtIn())
        if (profile.id == id) return profile;
    return std::nullopt;
}

nlohmann::json LocateAnythingInventoryProfile::toJson() const {
    return nlohmann::json{{"id", id}, {"displayName", displayName}, {"request", request.toJson()}};
}

// The nested request is decoded through the same reader as the two strings, so a single finish
// call reports the outcome for the whole profile.
std::expected<LocateAnythingInventoryProfile, JsonDecodeError> LocateAnythingInventoryProfile::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    LocateAnythingInventoryProfile out;
    reader->required("id", out.id);
    reader->required("displayName", out.displayName);
    reader->required("request", out.request);
    return reader->finish(std::move(out));
}

}  // namespace quorlane
