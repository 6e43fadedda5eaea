#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "search/TabInfo.hpp"
#include "search/WindowIndexEntry.hpp"
#include "windows/WindowInfo.hpp"

namespace quorlane {

// The in-memory index of window search: one entry per window ID. A plain value without locks;
// the runtime keeps it in a store that runs one operation at a time.
class WindowIndex {
public:
    // A fresh window list classified against the index. The window lists are in ascending
    // window-ID order; a window listed twice is classified twice.
    struct Diff {
        std::vector<WindowInfo> newWindows;  // "new": listed windows without an entry
        std::vector<WindowInfo> changed;
        std::vector<WindowInfo> unchanged;
        std::vector<std::uint32_t> removed;  // indexed IDs that are not listed, ascending

        bool operator==(const Diff&) const = default;
    };

    WindowIndex() = default;
    // Entries are stored in list order, so the last of several entries for one window wins.
    explicit WindowIndex(const std::vector<WindowIndexEntry>& entries);

    // All entries, ascending by window ID.
    std::vector<WindowIndexEntry> entries() const;
    const std::map<std::uint32_t, WindowIndexEntry>& entriesByID() const { return entriesByID_; }
    std::optional<WindowIndexEntry> entry(std::uint32_t windowID) const;

    void upsert(WindowIndexEntry entry);
    void upsert(const std::vector<WindowIndexEntry>& entries);
    // Removes every entry whose ID is not in the set.
    void retain(const std::set<std::uint32_t>& windowIDs);
    // Removes the entries of the listed IDs; unknown IDs are ignored.
    void evict(const std::vector<std::uint32_t>& windowIDs);

    Diff diff(const std::vector<WindowInfo>& listed) const;
    // Indexed IDs that are not listed, ascending; equal to diff(listed).removed.
    std::vector<std::uint32_t> staleIDs(const std::vector<WindowInfo>& listed) const;

    // A 64-bit hash, seeded per run, of what a listed window and its read text look like: the
    // application name, title and frame of `ref`, the text, the description and the tabs' indices
    // and titles. Window ID, pid, bundle, visibility and tab selection are left out; an absent
    // title or description hashes like an empty one; -0 hashes like 0.
    static std::int64_t contentHash(const WindowInfo& ref, std::string_view vurText,
                                    const std::optional<std::string>& description, const std::vector<TabInfo>& tabs);
    // contentHash with no text, no description and no tabs.
    static std::int64_t identityHash(const WindowInfo& ref);

    bool operator==(const WindowIndex&) const = default;

private:
    // Whether the entry's stored hash still matches the listed window (its listing is the same).
    static bool entryMatches(const WindowIndexEntry& entry, const WindowInfo& ref);

    std::map<std::uint32_t, WindowIndexEntry> entriesByID_;
};

// Whether a description finished in the background may still be stored: only while the entry
// exists and has not been rebuilt since the job started.
namespace IndexEnrichRule {
inline bool accept(std::optional<std::int64_t> currentHash, std::int64_t expectedBaseHash) {
    return currentHash && *currentHash == expectedBaseHash;
}
}  // namespace IndexEnrichRule

}  // namespace quorlane
