/*
 * Trims, counts, cuts and case-maps UTF-8 text with the help of ICU. Trimming decodes code points
 * in place, while counting and cutting share one walk over cluster boundaries that their callback
 * can stop. The case functions convert to UTF-16 and back. The break iterator is reused within a
 * thread, so a walk sets its own text before moving it.
 */
#include "kit/config/SettingsText.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace quorlane::settings_text {

namespace {

bool isWhitespaceOrNewline(UChar32 c) {
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    // U8_NEXT reports malformed bytes as a negative value. They count as content, so trimming
    // keeps them.
    if (c < 0) return false;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// One character iterator per thread: creating one loads break rules, which is not cheap.
icu::BreakIterator* characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // A failure is stored as null and creation is not tried again on this thread, which then
        // uses the code point fallback.
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return iterator.get();
}

// Walks the grapheme boundaries of `text`; `visit` gets each boundary's byte offset after the
// start and returns false to stop. Without break rules every code point counts as one cluster.
template <class Visit>
void forEachGraphemeEnd(std::string_view text, Visit&& visit) {
    if (text.empty()) return;
    if (auto* breaks = characterBreaks()) {
        UErrorCode status = U_ZERO_ERROR;
        UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        if (U_SUCCESS(status)) {
            // The iterator keeps its own shallow clone of the UText, which reads `text` in place.
            breaks->setText(utext, status);
            utext_close(utext);
            if (U_SUCCESS(status)) {
                breaks->first();
                for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; end = breaks->next())
                    if (!visit(static_cast<std::size_t>(end))) break;
                // Leaves before the fallback, which would otherwise visit the same text a second
                // time. The loop below runs only when the iterator, the UText or setText failed.
                return;
            }
        }
    }
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (offset < length) {
        UChar32 c;
        U8_NEXT(text.data(), offset, length, c);
        (void)c;
        if (!visit(static_cast<std::size_t>(offset))) break;
    }
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string trimmedWhitespaceAndNewlines(std::string_view text) {
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    // `start` equal to `length` means no content has been seen yet. Blank text leaves start at
    // `length` and end at 0, which the check after the loop turns into an empty result.
    int32_t start = length;
    int32_t end = 0;
    while (offset < length) {
        const int32_t before = offset;
        UChar32 c;
        U8_NEXT(text.data(), offset, length, c);
        if (!isWhitespaceOrNewline(c)) {
            if (start == length) start = before;
            // Moves on with each content character, so inner spaces survive: " a b " ends with
            // start 1 and end 4, giving "a b".
            end = offset;
        }
    }
    if (start >= end) return {};
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

bool isBlank(std::string_view text) { return trimmedWhitespaceAndNewlines(text).empty(); }

std::size_t graphemeClusterCount(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    // The result can reach limit + 1 but not more: with a limit of 3, ten clusters return 4,
    // enough to tell that the text is too long.
    forEachGraphemeEnd(text, [&](std::size_t) { return ++count <= limit; });
    return count;
}

std::string prefixOfGraphemeClusters(std::string_view text, std::size_t count) {
    // Without this, the first boundary would already end the walk and one cluster would be kept.
    if (count == 0) return {};
    std::size_t seen = 0;
    // Stays at the full size when the walk ends before `count` clusters. For "abc" and a count of
    // 2, the second boundary sets it to 2.
    std::size_t cut = text.size();
    forEachGraphemeEnd(text, [&](std::size_t end) {
        if (++seen < count) return true;
        cut = end;
        return false;
    });
    return std::string(text.substr(0, cut));
}

std::string lowerCasedLocaleIndependent(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    return toUTF8(unicode.toLower(icu::Locale::getRoot()));
}

std::string upperCasedLocaleIndependent(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The mapping can change the length: "ß" becomes "SS".
    return toUTF8(unicode.toUpper(icu::Locale::getRoot()));
}

std::string foldedCaseAndDiacritics(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfd = icu::Normalizer2::getNFDInstance(status);
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    // Without the normalizers only case is folded, so accents still make keys differ.
    if (U_FAILURE(status)) return toUTF8(unicode.foldCase());
    // Decomposing splits "é" into "e" and a combining accent, which the loop can then drop as a
    // non-spacing mark.
    icu::UnicodeString decomposed = nfd->normalize(unicode, status);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
        // A code point takes one or two UTF-16 units, so the index moves by its real length.
        i += U16_LENGTH(c);
    }
    bare.foldCase();
    // Recomposes what is left, so characters that decomposed without losing a mark return to their
    // composed form.
    icu::UnicodeString composed = nfc->normalize(bare, status);
    if (U_FAILURE(status)) return toUTF8(bare);
    return toUTF8(composed);
}

}  // namespace quorlane::settings_text
