#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quorlane {

struct WindowIndexEntry;

// An index entry's texts folded into the token stream the ranker searches (SearchText), made once
// when the index stores the entry instead of at every query. Valid only for the content hash it
// was made from.
struct FoldedEntryText {
    std::int64_t contentHash = 0;
    // The tokens of the application name, title, recognised text, description and tab titles.
    std::string stream;
    // Where the title's tokens lie in the stream.
    std::size_t titleBegin = 0;
    std::size_t titleLength = 0;

    std::string_view title() const { return std::string_view(stream).substr(titleBegin, titleLength); }

    static FoldedEntryText of(const WindowIndexEntry& entry);
    // The entry's stored folding when it was made from the entry's current content hash, else none.
    static const FoldedEntryText* current(const WindowIndexEntry& entry);
};

// The folding an entry carries. It is derived from the entry's texts, so two entries compare equal
// whatever their cached foldings are, and it is neither hashed nor stored.
struct FoldedEntryTextCache {
    std::shared_ptr<const FoldedEntryText> value;
    bool operator==(const FoldedEntryTextCache&) const { return true; }
};

}  // namespace quorlane
