/*
 * Builds grounding tasks and renders them as a model prompt, a display name, an id and JSON. The
 * kind decides which field counts: some kinds use categories, some a phrase, and sceneText
 * neither. Text is stored as given and cleaned only when a prompt or display name is made, so JSON
 * carries the original strings. Encoding and decoding share one name table and the same two field
 * predicates, which keeps them symmetrical.
 */
#include "agent/LocateAnythingTask.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "base/Json.hpp"
#include "base/Text.hpp"

namespace quorlane {

namespace {

using TaskKind = LocateAnythingTask::Kind;

// These names are the JSON keys in both directions, so renaming one makes data saved under the old
// name undecodable. A new kind needs an entry here and a larger array size.
constexpr std::array<std::pair<TaskKind, std::string_view>, 7> taskCaseNames{{
    {TaskKind::objectDetection, "objectDetection"},
    {TaskKind::phraseAll, "phraseAll"},
    {TaskKind::phraseSingle, "phraseSingle"},
    {TaskKind::guiBox, "guiBox"},
    {TaskKind::sceneText, "sceneText"},
    {TaskKind::documentLayout, "documentLayout"},
    {TaskKind::uiInventory, "uiInventory"},
}};

// Consulted by both toJson and fromJson; a kind added here has "categories" written and also
// required on reading.
bool hasCategories(TaskKind kind) {
    return kind == TaskKind::objectDetection || kind == TaskKind::documentLayout || kind == TaskKind::uiInventory;
}

// The counterpart for the "_0" member. No kind is in both groups, so a payload has at most one
// member.
bool hasPhrase(TaskKind kind) {
    return kind == TaskKind::phraseAll || kind == TaskKind::phraseSingle || kind == TaskKind::guiBox;
}

// Trimmed, with inner line feeds as spaces.
std::string cleanedTaskText(std::string_view text) {
    // Trimming comes first so that line feeds at the ends vanish instead of turning into spaces:
    // "\nSave\nas\n" becomes "Save as".
    std::string out = Text::trimWhitespaceAndNewlines(text);
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

// Joins the cleaned categories and falls back to "object" when none is left, so the sentence built
// around the list never has a gap.
std::string categoryList(const std::vector<std::string>& categories, std::string_view separator) {
    std::string out;
    for (const auto& category : categories) {
        const auto cleaned = cleanedTaskText(category);
        // Blank entries are skipped before the separator is added: "button", " ", "icon" with ", "
        // gives "button, icon".
        if (cleaned.empty()) continue;
        if (!out.empty()) out += separator;
        out += cleaned;
    }
    return out.empty() ? std::string("object") : out;
}

// The phrase stays empty, which keeps the defaulted equality dependent on the categories and kind
// alone.
LocateAnythingTask withCategories(TaskKind kind, std::vector<std::string> categories) {
    LocateAnythingTask task;
    task.kind = kind;
    task.categories = std::move(categories);
    return task;
}

LocateAnythingTask withPhrase(TaskKind kind, std::string phrase) {
    LocateAnythingTask task;
    task.kind = kind;
    task.phrase = std::move(phrase);
    return task;
}

}  // namespace

LocateAnythingTask LocateAnythingTask::objectDetection(std::vector<std::string> c) { return withCategories(Kind::objectDetection, std::move(c)); }
LocateAnythingTask LocateAnythingTask::phraseAll(std::string p) { return withPhrase(Kind::phraseAll, std::move(p)); }
LocateAnythingTask LocateAnythingTask::phraseSingle(std::string p) { return withPhrase(Kind::phraseSingle, std::move(p)); }
LocateAnythingTask LocateAnythingTask::guiBox(std::string p) { return withPhrase(Kind::guiBox, std::move(p)); }
// The default member values already describe this kind, so changing the default kind in the struct
// would break this factory.
LocateAnythingTask LocateAnythingTask::sceneText() { return LocateAnythingTask{}; }
LocateAnythingTask LocateAnythingTask::documentLayout(std::vector<std::string> c) { return withCategories(Kind::documentLayout, std::move(c)); }
LocateAnythingTask LocateAnythingTask::uiInventory(std::vector<std::string> c) { return withCategories(Kind::uiInventory, std::move(c)); }

// The id depends on the kind alone: two phraseAll tasks with different phrases share "phrase-all",
// so it cannot tell them apart.
std::string LocateAnythingTask::id() const {
    switch (kind) {
        case Kind::objectDetection: return "detect";
        case Kind::phraseAll: return "phrase-all";
        case Kind::phraseSingle: return "phrase-single";
        case Kind::guiBox: return "gui-box";
        case Kind::sceneText: return "scene-text";
        case Kind::documentLayout: return "layout";
        case Kind::uiInventory: return "ui-inventory";
    }
    // Each enumerator returns above. A kind added without a case would reach this point, which is
    // undefined behaviour.
    std::unreachable();
}

std::string LocateAnythingTask::prompt() const {
    // Separates categories in the prompt only; displayName uses ", " instead. Here "button" and
    // "icon" become "button</c>icon".
    const std::string_view separator = "</c>";
    switch (kind) {
        case Kind::objectDetection:
        case Kind::uiInventory:
            return "Locate all the instances that matches the following description: " + categoryList(categories, separator) + ".";
        case Kind::phraseAll:
            return "Locate all the instances that match the following description: " + cleanedTaskText(phrase) + ".";
        case Kind::phraseSingle:
            return "Locate a single instance that matches the following description: " + cleanedTaskText(phrase) + ".";
        case Kind::guiBox:
            return "Locate the region that matches the following description: " + cleanedTaskText(phrase) + ".";
        case Kind::sceneText: return "Detect all the text in box format.";
        case Kind::documentLayout:
            return "Detect all the objects in the image that belong to the category set: " +
                   categoryList(categories, separator) + ".";
    }
    std::unreachable();
}

std::string LocateAnythingTask::displayName() const {
    switch (kind) {
        case Kind::objectDetection: return "Detect: " + categoryList(categories, ", ");
        case Kind::phraseAll: return "All matches: " + cleanedTaskText(phrase);
        case Kind::phraseSingle: return "Single match: " + cleanedTaskText(phrase);
        case Kind::guiBox: return "GUI region: " + cleanedTaskText(phrase);
        case Kind::sceneText: return "Scene text";
        case Kind::documentLayout: return "Layout: " + categoryList(categories, ", ");
        case Kind::uiInventory: return "UI inventory: " + categoryList(categories, ", ");
    }
    std::unreachable();
}

// A phraseAll task for "Save" gives {"phraseAll": {"_0": "Save"}}, and sceneText gives
// {"sceneText": {}}.
nlohmann::json LocateAnythingTask::toJson() const {
    nlohmann::json payload = nlohmann::json::object();
    if (hasCategories(kind)) payload["categories"] = categories;
    if (hasPhrase(kind)) payload["_0"] = phrase;
    for (const auto& [k, name] : taskCaseNames)
        if (k == kind) return nlohmann::json{{std::string(name), std::move(payload)}};
    // Reached only when the kind has no entry in the name table; fromJson would reject this empty
    // object.
    return nlohmann::json::object();
}

std::expected<LocateAnythingTask, JsonDecodeError> LocateAnythingTask::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(JsonDecodeError::typeMismatch("object", value));
    const std::pair<Kind, std::string_view>* found = nullptr;
    int count = 0;
    // Looks up the known names rather than walking the object's keys, so an unknown key beside a
    // known one does not raise the count.
    for (const auto& entry : taskCaseNames) {
        if (!value.contains(std::string(entry.second))) continue;
        found = &entry;
        ++count;
    }
    // Past this check found is not null and its key is present, which the dereference and value.at
    // below rely on.
    if (count != 1) return std::unexpected(JsonDecodeError{"", "Invalid number of keys found, expected one."});
    const std::string key(found->second);
    auto reader = JsonObjectReader::open(value.at(key));
    // The reader sees only the inner payload, so its errors pass through within(key) to bring in
    // the case name.
    if (!reader) return std::unexpected(reader.error().within(key));
    LocateAnythingTask out;
    // The kind must be set before the two predicates choose which member is required.
    out.kind = found->first;
    if (hasCategories(out.kind)) reader->required("categories", out.categories);
    if (hasPhrase(out.kind)) reader->required("_0", out.phrase);
    auto decoded = reader->finish(std::move(out));
    if (!decoded) return std::unexpected(decoded.error().within(key));
    return decoded;
}

}  // namespace quorlane
