/*
 * Merges two changed copies of the settings against the copy both started from, working on their
 * JSON so that one recursive function handles every section. mergedValue picks the value for each
 * key and notes the paths where ours lost; rebased decodes and validates the outcome, then walks
 * those same paths to undo the lost values in ours.
 */
#include "settings/ConfigurationMerge.hpp"

#include <optional>
#include <set>

#include "base/Json.hpp"
#include "base/ProseList.hpp"

namespace quorlane::ConfigurationMerge {

namespace {

using Json = nlohmann::json;

// Null stands for absent and passes straight through, so a section missing on one side can still
// be descended into. The pointer borrows from the object.
const Json* member(const Json* object, const std::string& key) {
    if (!object || !object->is_object()) return nullptr;
    const auto found = object->find(key);
    return found == object->end() ? nullptr : &*found;
}

bool same(const Json* a, const Json* b) { return (!a && !b) || (a && b && *a == *b); }

// The merged value at one place; none for a key that ends up absent.
std::optional<Json> mergedValue(const Json* base, const Json* ours, const Json* theirs, Conflicts conflicts,
                                const std::string& path, std::vector<std::string>& dropped) {
    // Only objects are merged key by key. Anything else, lists included, falls through and is
    // taken whole from one side.
    if (ours && theirs && ours->is_object() && theirs->is_object() && (!base || base->is_object())) {
        std::set<std::string> keys;
        for (const Json* side : {base, ours, theirs})
            if (side && side->is_object())
                for (const auto& [key, value] : side->items()) keys.insert(key);
        Json out = Json::object();
        for (const auto& key : keys) {
            auto value = mergedValue(member(base, key), member(ours, key), member(theirs, key), conflicts,
                                     path.empty() ? key : path + "." + key, dropped);
            if (value) out[key] = std::move(*value);
        }
        return out;
    }
    const Json* kept = theirs;
    // Agreement is tested before conflict, so the same edit on both sides drops nothing. With base
    // 8, ours 12 and theirs 8 the result is 12; with theirs 10 it is a conflict, giving 12 under
    // oursWin, or 10 with the path noted under theirsWin.
    if (same(ours, base) || same(ours, theirs)) kept = theirs;
    else if (same(theirs, base)) kept = ours;
    else if (conflicts == Conflicts::oursWin) kept = ours;
    else dropped.push_back(path);
    if (!kept) return std::nullopt;
    return *kept;
}

}  // namespace

Result rebased(const Configuration& base, const Configuration& ours, const Configuration& theirs, Conflicts conflicts) {
    if (ours == base) return {theirs.validated(), {}, base};
    const Json b = base.toJson();
    const Json o = ours.toJson();
    const Json t = theirs.toJson();
    std::vector<std::string> dropped;
    const auto merged = mergedValue(&b, &o, &t, conflicts, "", dropped);
    // Starts from ours and puts each dropped path back to base. If ours set snap.gap from 8 to 12
    // and moveEnabled to false, and snap.gap was dropped, kept holds 8 and false, so only
    // moveEnabled still differs from base.
    Json kept = o;
    for (const auto& path : dropped) {
        Json* at = &kept;
        const Json* from = &b;
        std::size_t start = 0;
        for (std::size_t dot = path.find('.'); at && at->is_object(); dot = path.find('.', start)) {
            const std::string key = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            if (dot == std::string::npos) {
                if (const Json* was = member(from, key)) (*at)[key] = *was;
                else at->erase(key);
                break;
            }
            // The contains test keeps operator[] from inserting a null member; a missing step ends
            // the walk instead.
            at = at->contains(key) ? &(*at)[key] : nullptr;
            from = member(from, key);
            start = dot + 1;
        }
    }
    auto keptChange = Configuration::fromJson(kept);
    const Configuration keptValue = keptChange ? keptChange->validated() : base;
    // Both sides decode, and so does what is made of their members; the person's value otherwise.
    if (merged)
        if (auto decoded = Configuration::fromJson(*merged)) return {decoded->validated(), std::move(dropped), keptValue};
    return {theirs.validated(), std::move(dropped), keptValue};
}

std::string namedList(const std::vector<std::string>& keys) { return listedInProse(keys); }

}  // namespace quorlane::ConfigurationMerge
