#include "search/FoldedEntryText.hpp"

#include "search/SearchText.hpp"
#include "search/WindowIndexEntry.hpp"

namespace quorlane {

FoldedEntryText FoldedEntryText::of(const WindowIndexEntry& entry) {
    // Spaces separate tokens, so the stream of the joined texts is the streams of the parts joined;
    // folding part by part gives the same tokens.
    FoldedEntryText out;
    out.contentHash = entry.contentHash;
    auto& stream = out.stream;
    SearchText::appendFoldedTokenStream(entry.ref.appName, stream);
    if (entry.ref.title) {
        const std::size_t before = stream.size();
        SearchText::appendFoldedTokenStream(*entry.ref.title, stream);
        if (stream.size() > before) {
            out.titleBegin = before == 0 ? 0 : before + 1;
            out.titleLength = stream.size() - out.titleBegin;
        }
    }
    SearchText::appendFoldedTokenStream(entry.vurText, stream);
    if (entry.description) SearchText::appendFoldedTokenStream(*entry.description, stream);
    for (const auto& tab : entry.tabs) SearchText::appendFoldedTokenStream(tab.title, stream);
    return out;
}

const FoldedEntryText* FoldedEntryText::current(const WindowIndexEntry& entry) {
    const auto& folded = entry.folded.value;
    return folded && folded->contentHash == entry.contentHash ? folded.get() : nullptr;
}

}  // namespace quorlane
