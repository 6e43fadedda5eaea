/*
 * Signs text by appending a last line that holds the digest of everything before it, and
 * recognises such text later by computing the digest again. Both sides must hash exactly the same
 * bytes, the note and the final line feed of the entry included.
 */
#include "app/core/GeneratedFileMark.hpp"

#include "base/StableDigest.hpp"

namespace quorlane::GeneratedFileMark {

namespace {

constexpr std::string_view generatedEntryNote =
    "# Written by Quorlane, which keeps it up to date while it stays as written here.\n"
    "# Once you change it, it is yours: Quorlane leaves it as you keep it.\n";

}  // namespace

std::string marked(std::string_view entry) {
    std::string text(generatedEntryNote);
    text += entry;
    if (!text.ends_with('\n')) text += '\n';
    text += std::string(key) + "=" + stableDigestText(text) + "\n";
    return text;
}

bool carriesMark(std::string_view text) {
    if (text.size() < 2 || !text.ends_with('\n')) return false;
    // Starting at size - 2 skips the closing line feed: in "a\nk=d\n" the search stops at index 1,
    // so the last line starts at 2.
    const std::size_t lineStart = text.rfind('\n', text.size() - 2);
    const std::size_t start = lineStart == std::string_view::npos ? 0 : lineStart + 1;
    const std::string_view line = text.substr(start, text.size() - 1 - start);
    const std::string prefix = std::string(key) + "=";
    if (!line.starts_with(prefix)) return false;
    return line.substr(prefix.size()) == stableDigestText(text.substr(0, start));
}

bool isProgramWritten(std::string_view text, std::string_view entry) { return carriesMark(text) || text == entry; }

}  // namespace quorlane::GeneratedFileMark
