/*
 * Keeps one entry per window ID in an ordered map and sorts a fresh window list into new, changed,
 * unchanged and removed windows. Change is found by hash: diff recomputes contentHash from the
 * listed window together with the text, description and tabs stored in the entry, and compares it
 * with the hash the entry carries. Entries come in through upsert, which sees to it that their
 * folded text is current.
 */
#include "search/WindowIndex.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>

#include "base/Hashing.hpp"

namespace quorlane {

namespace {

// A 64-bit hash seeded once per process: hashes are only ever compared within one run.
std::uint64_t runSeed() {
    static const std::uint64_t seed = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }();
    return seed;
}

// Each step, a shift-and-xor or a multiplication by an odd constant, can be undone, so two
// different inputs never give the same output.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// Folds every value into one running state, so two hashes are comparable only when the same fields
// were fed in the same order.
class ContentHasher {
public:
    ContentHasher() : state_(mix(runSeed())) {}

    void feed(std::uint64_t word) {
        hashCombine(state_, word);
        state_ = mix(state_);
    }

    // Length first, so adjacent texts cannot run into each other.
    void feed(std::string_view text) {
        feed(static_cast<std::uint64_t>(text.size()));
        std::size_t i = 0;
        for (; i + 8 <= text.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            feed(word);
        }
        // The last 1 to 7 bytes are padded with zeros; the length fed first keeps them apart from
        // a text that really ends in zero bytes. An 11-byte text feeds three words: the 11, the
        // first 8 bytes and the last 3.
        if (i < text.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + i, text.size() - i);
            feed(word);
        }
    }

    void feed(double value) {
        if (value == 0) value = 0;  // -0 hashes like 0
        feed(std::bit_cast<std::uint64_t>(value));
    }

    std::int64_t finish() const { return std::bit_cast<std::int64_t>(mix(state_)); }

private:
    std::size_t state_;
};

}  // namespace

WindowIndex::WindowIndex(const std::vector<WindowIndexEntry>& entries) {
    upsert(entries);
}

std::vector<WindowIndexEntry> WindowIndex::entries() const {
    std::vector<WindowIndexEntry> out;
    out.reserve(entriesByID_.size());
    for (const auto& [id, entry] : entriesByID_) out.push_back(entry);
    return out;
}

std::optional<WindowIndexEntry> WindowIndex::entry(std::uint32_t windowID) const {
    auto it = entriesByID_.find(windowID);
    if (it == entriesByID_.end()) return std::nullopt;
    return it->second;
}

void WindowIndex::upsert(WindowIndexEntry entry) {
    const auto id = entry.ref.windowID;
    // An entry that already carries current folded text keeps it, so storing it again does not
    // repeat the folding.
    if (!FoldedEntryText::current(entry))
        entry.folded.value = std::make_shared<const FoldedEntryText>(FoldedEntryText::of(entry));
    entriesByID_.insert_or_assign(id, std::move(entry));
}

void WindowIndex::upsert(const std::vector<WindowIndexEntry>& entries) {
    for (const auto& entry : entries) upsert(entry);
}

// An empty set empties the index.
void WindowIndex::retain(const std::set<std::uint32_t>& windowIDs) {
    std::erase_if(entriesByID_, [&](const auto& item) { return !windowIDs.contains(item.first); });
}

void WindowIndex::evict(const std::vector<std::uint32_t>& windowIDs) {
    for (auto id : windowIDs) entriesByID_.erase(id);
}

std::int64_t WindowIndex::contentHash(const WindowInfo& ref, std::string_view vurText,
                                      const std::optional<std::string>& description, const std::vector<TabInfo>& tabs) {
    ContentHasher hasher;
    hasher.feed(std::string_view(ref.appName));
    // The temporary string lives until the end of this statement, which is long enough because
    // feed reads the view at once.
    hasher.feed(std::string_view(ref.title ? *ref.title : std::string()));
    hasher.feed(ref.frame.origin.x);
    hasher.feed(ref.frame.origin.y);
    hasher.feed(ref.frame.size.width);
    hasher.feed(ref.frame.size.height);
    hasher.feed(vurText);
    hasher.feed(std::string_view(description ? *description : std::string()));
    hasher.feed(static_cast<std::uint64_t>(tabs.size()));
    for (const auto& tab : tabs) {
        hasher.feed(static_cast<std::uint64_t>(tab.index));
        hasher.feed(std::string_view(tab.title));
    }
    return hasher.finish();
}

// The same value that metadataOnly stores as contentHash in an entry built from this listing.
std::int64_t WindowIndex::identityHash(const WindowInfo& ref) {
    return contentHash(ref, "", std::nullopt, {});
}

// The stored text, description and tabs go into the new hash, so reading them does not make a
// window look changed. Code that alters them in an entry must store a matching contentHash too, or
// the next diff reports the window as changed.
bool WindowIndex::entryMatches(const WindowIndexEntry& entry, const WindowInfo& ref) {
    return contentHash(ref, entry.vurText, entry.description, entry.tabs) == entry.contentHash;
}

WindowIndex::Diff WindowIndex::diff(const std::vector<WindowInfo>& listed) const {
    // A copy, because the windows are moved out of it below; the stable sort leaves a window's
    // duplicates in listing order.
    std::vector<WindowInfo> sorted = listed;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const WindowInfo& a, const WindowInfo& b) { return a.windowID < b.windowID; });
    Diff out;
    std::set<std::uint32_t> seen;
    for (auto& window : sorted) {
        seen.insert(window.windowID);
        auto it = entriesByID_.find(window.windowID);
        if (it == entriesByID_.end()) out.newWindows.push_back(std::move(window));
        else if (entryMatches(it->second, window)) out.unchanged.push_back(std::move(window));
        else out.changed.push_back(std::move(window));
    }
    // The map runs in ascending ID order, and so does the removed list. With entries 1, 2 and 5
    // and windows 2 and 7 listed, 7 is new, 2 is changed or unchanged, and 1 and 5 are removed.
    for (const auto& [id, entry] : entriesByID_)
        if (!seen.contains(id)) out.removed.push_back(id);
    return out;
}

std::vector<std::uint32_t> WindowIndex::staleIDs(const std::vector<WindowInfo>& listed) const {
    return diff(listed).removed;
}

}  // namespace quorlane
