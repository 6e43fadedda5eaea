/*
 * Implements Unicode operations on UTF-8 strings on top of ICU. Nearly everything walks the text
 * with decodeCodePoint, which turns malformed bytes into U+FFFD, so bad input is repaired in
 * results instead of being rejected. Grapheme and word functions convert to Utf16Text, let a
 * per-thread ICU break iterator find boundaries in UTF-16 units, and map those back to bytes of
 * the original text. Case mapping and folding finish in composed form, so their results can be
 * compared byte for byte.
 */
#include "base/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>

#include "base/TextIcu.hpp"

namespace quorlane::Text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Code points from 0x10000 up need a surrogate pair: U+1F600 counts 2, U+00E9 counts 1.
std::size_t utf16Width(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

// ICU takes 32-bit lengths; larger texts are cut rather than overflowing.
int32_t clampedLength(std::size_t size) {
    return static_cast<int32_t>(std::min<std::size_t>(size, INT32_MAX - 1));
}

icu::StringPiece piece(std::string_view text) { return {text.data(), clampedLength(text.size())}; }

// Returns `text` itself when it is valid UTF-8, else a repaired copy kept in `storage`.
std::string_view valid(std::string_view text, std::string& storage) {
    // The result may point into `storage`, which must therefore outlive it; callers keep both as
    // locals.
    if (isValidUtf8(text)) return text;
    storage = sanitizeUtf8(text);
    return storage;
}

// Looks each normaliser up once per process. ICU owns the instances, so they are not freed here. A
// failed lookup is remembered as null, and callers then work without normalising.
const icu::Normalizer2* normalizer(bool composed) {
    static const icu::Normalizer2* const nfcInstance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const auto* n = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? n : nullptr;
    }();
    static const icu::Normalizer2* const nfdInstance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const auto* n = icu::Normalizer2::getNFDInstance(status);
        return U_SUCCESS(status) ? n : nullptr;
    }();
    return composed ? nfcInstance : nfdInstance;
}

std::string normalized(std::string_view text, bool composed) {
    std::string storage;
    const std::string_view input = valid(text, storage);
    const auto* n = normalizer(composed);
    // ASCII text is the same in both forms, so it skips ICU.
    if (n == nullptr || isAscii(input)) return std::string(input);
    std::string out;
    icu::StringByteSink<std::string> sink(&out, clampedLength(input.size()));
    UErrorCode status = U_ZERO_ERROR;
    n->normalizeUTF8(0, piece(input), sink, nullptr, status);
    // `out` may hold only part of the text after a failure, so the repaired input is returned
    // instead.
    if (U_FAILURE(status)) return std::string(input);
    return out;
}

// Mirrors nfc(): malformed text counts as not normalised because nfc() would repair it, and
// without a normaliser valid text counts as normalised because nfc() would copy it unchanged.
bool isNfc(std::string_view text) {
    if (!isValidUtf8(text)) return false;
    if (isAscii(text)) return true;
    const auto* n = normalizer(true);
    if (n == nullptr) return true;
    UErrorCode status = U_ZERO_ERROR;
    const bool result = n->isNormalizedUTF8(piece(text), status);
    // A failed check answers false, which sends callers down the slower path through nfc().
    return U_SUCCESS(status) && result;
}

// ICU wants a C string, and a string_view need not end in a null byte.
std::string localeName(std::string_view locale) { return std::string(locale); }

bool isTurkic(std::string_view locale) {
    const icu::Locale loc(localeName(locale).c_str());
    // Views memory inside `loc`, which has to stay alive for the comparison. Comparing the parsed
    // language lets "tr" and "tr_TR" both match.
    const std::string_view language = loc.getLanguage();
    return language == "tr" || language == "az";
}

enum class CaseMapping { lower, upper, title };

// Repairs, maps by the locale's rules, then composes, because mapping can split characters.
// Uppercasing U+0390 by the default rules gives U+0399 U+0308 U+0301, which nfc turns into U+03AA
// U+0301.
std::string mapCase(std::string_view text, std::string_view locale, CaseMapping mapping) {
    std::string storage;
    const std::string_view input = valid(text, storage);
    const std::string loc = localeName(locale);
    std::string out;
    icu::StringByteSink<std::string> sink(&out, clampedLength(input.size()));
    UErrorCode status = U_ZERO_ERROR;
    switch (mapping) {
        case CaseMapping::lower:
            icu::CaseMap::utf8ToLower(loc.c_str(), 0, piece(input), sink, nullptr, status);
            break;
        case CaseMapping::upper:
            icu::CaseMap::utf8ToUpper(loc.c_str(), 0, piece(input), sink, nullptr, status);
            break;
        case CaseMapping::title:
            // With no iterator passed, ICU opens a word iterator for the locale to find where the
            // title-cased letters go.
            icu::CaseMap::utf8ToTitle(loc.c_str(), 0, nullptr, piece(input), sink, nullptr, status);
            break;
    }
    if (U_FAILURE(status)) return nfc(input);
    return nfc(out);
}

enum class Breaks { graphemes, words };

// One break iterator of each kind per thread: creating them is costly, using them is not, and an
// iterator must not be shared between threads.
icu::BreakIterator* breakIterator(Breaks kind) {
    struct Iterators {
        std::unique_ptr<icu::BreakIterator> graphemes;
        std::unique_ptr<icu::BreakIterator> words;
        Iterators() {
            UErrorCode status = U_ZERO_ERROR;
            graphemes.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            // Null tells users of the iterator that break data is missing: grapheme walks fall
            // back to code points, and words() returns nothing.
            if (U_FAILURE(status)) graphemes.reset();
            // ICU calls do nothing when handed a failed status, so without this reset a grapheme
            // failure would also cost the word iterator.
            status = U_ZERO_ERROR;
            words.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
            if (U_FAILURE(status)) words.reset();
        }
    };
    thread_local Iterators iterators;
    return kind == Breaks::words ? iterators.words.get() : iterators.graphemes.get();
}

// Calls `f(start, limit)` for each grapheme, in UTF-16 units, until it returns false.
template <class F>
void forEachGrapheme(const detail::Utf16Text& text, F f) {
    auto* it = breakIterator(Breaks::graphemes);
    const int32_t length = text.length();
    if (it == nullptr) {  // no break data: fall back to code points
        for (int32_t i = 0; i < length;) {
            // Moves by whole code points, so a surrogate pair is passed to `f` as one piece of two
            // units.
            const int32_t next = text.units().moveIndex32(i, 1);
            if (!f(i, next)) return;
            i = next;
        }
        return;
    }
    // The iterator is shared by all walks on this thread, so `f` must not start another grapheme
    // walk: that would replace the text set here.
    it->setText(text.units());
    int32_t start = it->first();
    for (int32_t limit = it->next(); limit != icu::BreakIterator::DONE; start = limit, limit = it->next())
        if (!f(start, limit)) break;
    it->setText(icu::UnicodeString());  // drop the reference to the caller's text
}

// Graphemes of ASCII text are its bytes, except that CR LF is one.
std::size_t asciiGraphemeEnd(std::string_view text, std::size_t offset) {
    // Expects `offset` to be inside the text. For "a\r\nb" successive calls give the ends 1, 3 and
    // 4.
    if (text[offset] == '\r' && offset + 1 < text.size() && text[offset + 1] == '\n') return offset + 2;
    return offset + 1;
}

// Walks code points to the byte offset that corresponds to a UTF-16 offset. A target inside a
// surrogate pair moves back to the pair, or forward past it with `roundUp`.
std::size_t byteOffsetForUtf16(std::string_view text, std::size_t target, bool roundUp) {
    std::size_t units = 0;
    std::size_t offset = 0;
    // In "a😀b" the emoji covers units 1 to 3 and bytes 1 to 5, so target 2 gives byte 1, or byte 5
    // with `roundUp`. A target beyond the text gives its full length.
    while (offset < text.size() && units < target) {
        const auto cp = decodeCodePoint(text, offset);
        const std::size_t width = utf16Width(cp.value);
        if (units + width > target && !roundUp) break;
        units += width;
        offset += cp.length;
    }
    return offset;
}

// Walks code points up to a byte offset, returning the UTF-16 offset there. A target inside a
// UTF-8 sequence moves back to its start, or forward past it with `roundUp`.
std::size_t utf16OffsetForByte(std::string_view text, std::size_t target, bool roundUp) {
    std::size_t units = 0;
    std::size_t offset = 0;
    // Without this the loop would run on past the end, where there is nothing left to decode.
    target = std::min(target, text.size());
    while (offset < target) {
        const auto cp = decodeCodePoint(text, offset);
        // In "a😀b" byte 3 lies inside the emoji: the answer is unit 1, or unit 3 with `roundUp`.
        if (offset + cp.length > target && !roundUp) break;
        units += utf16Width(cp.value);
        offset += cp.length;
    }
    return units;
}

// Accents: non-spacing marks that stack on a letter. Viramas (combining class 9) are left alone:
// they spell conjuncts in Indic scripts rather than decorate a letter.
bool isDiacritic(UChar32 cp) {
    if (u_charType(cp) != U_NON_SPACING_MARK) return false;
    const auto combiningClass = u_getCombiningClass(cp);
    if (combiningClass == 9) return false;
    // U+0301 has class 230 and counts. Class 0 also covers vowel signs such as U+0947, which must
    // stay, so those marks count only when Unicode lists them as diacritics.
    return combiningClass != 0 || u_hasBinaryProperty(cp, UCHAR_DIACRITIC);
}

bool inUnicodeRange(char32_t cp) { return cp <= 0x10FFFF; }

// Yields one bit for the general category, to be tested against a set of categories. Values above
// 0x10FFFF give 0, which matches no set, so the predicates built on it answer false.
uint32_t categoryMask(char32_t cp) {
    return inUnicodeRange(cp) ? U_GET_GC_MASK(static_cast<UChar32>(cp)) : 0;
}

}  // namespace

// ---- ICU glue --------------------------------------------------------------------------------

namespace detail {

// Builds the UTF-16 copy together with a table holding the source byte offset of each unit, plus
// one final entry for the end. "é😀" takes 2 + 4 bytes and 1 + 2 units, so the table is 0, 2, 2, 6.
Utf16Text::Utf16Text(std::string_view text) {
    text = text.substr(0, static_cast<std::size_t>(clampedLength(text.size())));
    byteOffsets_.reserve(text.size() + 1);
    // The byte count is enough capacity: no sequence yields more units than it has bytes, and a
    // malformed one yields a single U+FFFD.
    char16_t* buffer = units_.getBuffer(clampedLength(text.size()));
    if (buffer == nullptr) {  // out of memory: behave as empty text
        byteOffsets_.push_back(0);
        return;
    }
    int32_t length = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const auto cp = decodeCodePoint(text, offset);
        byteOffsets_.push_back(offset);
        if (cp.value >= 0x10000) {
            buffer[length++] = static_cast<char16_t>(U16_LEAD(cp.value));
            buffer[length++] = static_cast<char16_t>(U16_TRAIL(cp.value));
            // The trailing half of a pair maps to the start of the character too, so the table
            // stays aligned with the units.
            byteOffsets_.push_back(offset);
        } else {
            buffer[length++] = static_cast<char16_t>(cp.value);
        }
        offset += cp.length;
    }
    // ICU does not let the string be used while its buffer is open, and this call also sets its
    // real length.
    units_.releaseBuffer(length);
    byteOffsets_.push_back(text.size());
}

// Clamps at both ends: a negative index gives 0 and one past the table gives the text's byte
// length.
std::size_t Utf16Text::byteAt(int32_t index) const {
    if (index <= 0) return 0;
    return byteOffsets_[std::min<std::size_t>(static_cast<std::size_t>(index), byteOffsets_.size() - 1)];
}

std::string Utf16Text::utf8(int32_t start, int32_t limit) const {
    std::string out;
    // The temporary substring refers to the characters in units_ without copying them, and is gone
    // once the conversion is done.
    units_.tempSubStringBetween(start, limit).toUTF8String(out);
    return out;
}

// `text` is repaired while `bytes` refers to the original input, so their lengths can differ: a
// stray 0xFF spans one byte there but is three bytes of U+FFFD in `text`.
Segment Utf16Text::segment(int32_t start, int32_t limit) const {
    Segment s;
    s.text = utf8(start, limit);
    s.bytes = {byteAt(start), byteAt(limit) - byteAt(start)};
    s.utf16 = {static_cast<std::size_t>(start), static_cast<std::size_t>(limit - start)};
    return s;
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Goes through Utf16Text so that malformed bytes and overlong texts are treated as in the segment
// functions.
icu::UnicodeString toUnicode(std::string_view text) { return Utf16Text(text).units(); }

}  // namespace detail

// ---- UTF-8 hygiene and code points -----------------------------------------------------------

bool isValidUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const std::size_t length = text.size();
    for (std::size_t i = 0; i < length;) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c = 0;
        // Advances `i` and leaves `c` negative for any ill-formed sequence, including overlong
        // forms, encoded surrogates and sequences cut off by the end.
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string sanitizeUtf8(std::string_view text) {
    if (isValidUtf8(text)) return std::string(text);
    std::string out;
    // Only a starting size: a single bad byte grows to the three bytes of U+FFFD, so the string
    // may still have to reallocate.
    out.reserve(text.size() + 8);
    for (std::size_t offset = 0; offset < text.size();) {
        const auto cp = decodeCodePoint(text, offset);
        appendUtf8(out, cp.value);
        offset += cp.length;
    }
    return out;
}

// Returns the code point and the bytes it used. Inside the text the length is at least 1 even for
// malformed input, which is what lets the callers' loops advance. The bytes E2 82 followed by "a"
// give one U+FFFD of length 2, and "a" is read next.
DecodedCodePoint decodeCodePoint(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return {};
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    if (s[offset] < 0x80) return {s[offset], 1};
    std::size_t i = offset;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(s, i, text.size(), c);
    return {static_cast<char32_t>(c), i - offset};
}

void appendUtf8(std::string& out, char32_t cp) {
    // Surrogates and values beyond Unicode have no UTF-8 form; replacing them keeps `out` valid.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC takes this branch: its top 4 bits give E2, the middle 6 give 82 and the low 6
        // give AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string fromCodePoint(char32_t cp) {
    std::string out;
    appendUtf8(out, cp);
    return out;
}

std::u16string toUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input, as UTF-8 never has fewer bytes than UTF-16 has units.
    out.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const auto cp = decodeCodePoint(text, offset);
        if (cp.value >= 0x10000) {
            out.push_back(static_cast<char16_t>(U16_LEAD(cp.value)));
            out.push_back(static_cast<char16_t>(U16_TRAIL(cp.value)));
        } else {
            out.push_back(static_cast<char16_t>(cp.value));
        }
        offset += cp.length;
    }
    return out;
}

std::string fromUtf16(std::u16string_view text) {
    std::string out;
    // A lower bound only; a unit such as U+20AC needs three bytes.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        UChar32 c = 0;
        // Joins a surrogate pair into one code point, and reads an unpaired surrogate as U+FFFD.
        U16_NEXT_OR_FFFD(text.data(), i, text.size(), c);
        appendUtf8(out, static_cast<char32_t>(c));
    }
    return out;
}

// ---- Character classes -----------------------------------------------------------------------

bool isLetter(char32_t cp) { return (categoryMask(cp) & U_GC_L_MASK) != 0; }
bool isMark(char32_t cp) { return (categoryMask(cp) & U_GC_M_MASK) != 0; }
bool isNumber(char32_t cp) { return (categoryMask(cp) & U_GC_N_MASK) != 0; }
// Accepts decimal digits of any script, such as U+0663, so a match is not necessarily 0 to 9.
bool isDigit(char32_t cp) { return (categoryMask(cp) & U_GC_ND_MASK) != 0; }
// Goes by numeric type, not category, so the ideograph U+4E00 is numeric although isNumber, which
// sees a letter, says no. The range is checked here because no category mask is involved.
bool isNumeric(char32_t cp) {
    return inUnicodeRange(cp) &&
           u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
// Marks are included so that a decomposed "é", an e followed by U+0301, is alphanumeric
// throughout.
bool isAlphanumeric(char32_t cp) { return (categoryMask(cp) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0; }
bool isPunctuation(char32_t cp) { return (categoryMask(cp) & U_GC_P_MASK) != 0; }
bool isSymbol(char32_t cp) { return (categoryMask(cp) & U_GC_S_MASK) != 0; }
// Title-case letters such as U+01C5 count as uppercase.
bool isUppercase(char32_t cp) { return (categoryMask(cp) & (U_GC_LU_MASK | U_GC_LT_MASK)) != 0; }
bool isLowercase(char32_t cp) { return (categoryMask(cp) & U_GC_LL_MASK) != 0; }
// Tab is a control character, not a space separator, so it has to be named. No-break space U+00A0
// is included; line breaks are not.
bool isWhitespace(char32_t cp) { return cp == U'\t' || (categoryMask(cp) & U_GC_ZS_MASK) != 0; }
// The range covers line feed, vertical tab, form feed and carriage return.
bool isNewline(char32_t cp) { return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029; }
bool isWhitespaceOrNewline(char32_t cp) { return isWhitespace(cp) || isNewline(cp); }

// ---- Lengths, offsets and prefixes ----------------------------------------------------------

std::size_t graphemeCount(std::string_view text) {
    if (isAscii(text)) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < text.size(); i = asciiGraphemeEnd(text, i)) ++count;
        return count;
    }
    const detail::Utf16Text units(text);
    std::size_t count = 0;
    forEachGrapheme(units, [&](int32_t, int32_t) {
        ++count;
        return true;
    });
    return count;
}

std::vector<Segment> graphemes(std::string_view text) {
    const detail::Utf16Text units(text);
    std::vector<Segment> out;
    forEachGrapheme(units, [&](int32_t start, int32_t limit) {
        out.push_back(units.segment(start, limit));
        return true;
    });
    return out;
}

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        // Malformed sequences count as the one unit of their U+FFFD, in line with toUtf16.
        const auto cp = decodeCodePoint(text, offset);
        units += utf16Width(cp.value);
        offset += cp.length;
    }
    return units;
}

std::size_t utf16OffsetFromByte(std::string_view text, std::size_t byteOffset) {
    return utf16OffsetForByte(text, byteOffset, false);
}

std::size_t byteOffsetFromUtf16(std::string_view text, std::size_t utf16Offset) {
    return byteOffsetForUtf16(text, utf16Offset, false);
}

// Widens the range to whole code points by rounding the start down and the end up. In "a😀b" units
// 2 to 3 cover only the second half of the emoji and become bytes 1 to 5.
ByteRange byteRangeFromUtf16(std::string_view text, Utf16Range range) {
    const std::size_t start = byteOffsetForUtf16(text, range.location, false);
    // If the end came out before the start, the unsigned length would wrap; this makes it 0.
    const std::size_t end = std::max(start, byteOffsetForUtf16(text, range.end(), true));
    return {start, end - start};
}

// The same widening the other way: bytes 2 to 3 of "a😀b" become units 1 to 3.
Utf16Range utf16RangeFromBytes(std::string_view text, ByteRange range) {
    const std::size_t start = utf16OffsetForByte(text, range.offset, false);
    const std::size_t end = std::max(start, utf16OffsetForByte(text, range.end(), true));
    return {start, end - start};
}

std::string utf16Substring(std::string_view text, Utf16Range range) {
    const auto bytes = byteRangeFromUtf16(text, range);
    return sanitizeUtf8(text.substr(bytes.offset, bytes.length));
}

std::string prefixGraphemes(std::string_view text, std::size_t count) {
    // The walk below takes a grapheme before it checks the count, so zero would otherwise return
    // the first one.
    if (count == 0) return {};
    if (isAscii(text)) {
        std::size_t end = 0;
        for (std::size_t n = 0; n < count && end < text.size(); ++n) end = asciiGraphemeEnd(text, end);
        return std::string(text.substr(0, end));
    }
    const detail::Utf16Text units(text);
    int32_t end = 0;
    std::size_t seen = 0;
    forEachGrapheme(units, [&](int32_t, int32_t limit) {
        end = limit;
        return ++seen < count;
    });
    return units.utf8(0, end);
}

std::string prefixUtf16(std::string_view text, std::size_t maxUnits, Boundary boundary) {
    if (boundary == Boundary::codePoint || isAscii(text)) {
        // Grapheme mode gets here only for ASCII, where units equal bytes and `text` can be
        // indexed by `maxUnits`. For "ab\r\ncd" and 3 units the cut would split CR LF, so it moves
        // back to 2.
        if (boundary == Boundary::grapheme && maxUnits < text.size() && maxUnits > 0 &&
            text[maxUnits - 1] == '\r' && text[maxUnits] == '\n')
            --maxUnits;  // CR LF is one grapheme
        return sanitizeUtf8(text.substr(0, byteOffsetForUtf16(text, maxUnits, false)));
    }
    const detail::Utf16Text units(text);
    int32_t end = 0;
    forEachGrapheme(units, [&](int32_t, int32_t limit) {
        // A grapheme that does not fit is dropped whole: for e, U+0301 and a limit of 1 the result
        // is empty.
        if (static_cast<std::size_t>(limit) > maxUnits) return false;
        end = limit;
        return true;
    });
    return units.utf8(0, end);
}

// ---- Normalisation ---------------------------------------------------------------------------

std::string nfc(std::string_view text) { return normalized(text, true); }
std::string nfd(std::string_view text) { return normalized(text, false); }

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Normalised texts with different bytes cannot be equivalent, so this common case needs no
    // conversion.
    if (isNfc(a) && isNfc(b)) return false;
    // Matches U+00E9 with e followed by U+0301, since both compose to U+00E9.
    return nfc(a) == nfc(b);
}

std::strong_ordering canonicalCompare(std::string_view a, std::string_view b) {
    // UTF-8 bytes compared unsigned sort in code point order.
    if (isNfc(a) && isNfc(b)) return a.compare(b) <=> 0;
    // Composing both sides makes this report equality for the same pairs as canonicallyEqual.
    return nfc(a).compare(nfc(b)) <=> 0;
}

// Texts that are canonically equal hash alike, as a hashed container needs. The two paths agree
// because the standard gives a string and a view of the same characters the same hash.
std::size_t canonicalHash(std::string_view text) {
    if (isNfc(text)) return std::hash<std::string_view>{}(text);
    return std::hash<std::string>{}(nfc(text));
}

// ---- Case and diacritics ---------------------------------------------------------------------

std::string currentLocale() { return icu::Locale::getDefault().getName(); }

std::string lowercased(std::string_view text, std::string_view locale) {
    return mapCase(text, locale, CaseMapping::lower);
}

std::string uppercased(std::string_view text, std::string_view locale) {
    return mapCase(text, locale, CaseMapping::upper);
}

std::string titlecased(std::string_view text, std::string_view locale) {
    return mapCase(text, locale, CaseMapping::title);
}

std::string caseFolded(std::string_view text, std::string_view locale) {
    // Fold the composed form: in Turkic folding İ must still be one code point to become i.
    const std::string input = nfc(text);
    const uint32_t options = isTurkic(locale) ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
    std::string out;
    icu::StringByteSink<std::string> sink(&out, clampedLength(input.size()));
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8Fold(options, piece(input), sink, nullptr, status);
    // Folding failed: the composed text is returned with its case unchanged.
    if (U_FAILURE(status)) return input;
    return nfc(out);
}

std::string diacriticFolded(std::string_view text) {
    const std::string decomposed = nfd(text);
    if (isAscii(decomposed)) return decomposed;
    std::string stripped;
    stripped.reserve(decomposed.size());
    for (std::size_t offset = 0; offset < decomposed.size();) {
        const auto cp = decodeCodePoint(decomposed, offset);
        // Decomposition has split "é" into e and U+0301, so only the e is copied. A letter without
        // a decomposition, such as ø, stays as it is.
        if (!isDiacritic(static_cast<UChar32>(cp.value))) stripped.append(decomposed, offset, cp.length);
        offset += cp.length;
    }
    // Puts back together what nfd split and the loop kept, such as Hangul syllables.
    return nfc(stripped);
}

std::string matchFolded(std::string_view text, std::string_view locale) {
    // Case must come first: stripping the dot from İ would leave I, which Turkic folding turns
    // into ı instead of i.
    return diacriticFolded(caseFolded(text, locale));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b, std::string_view locale) {
    if (a == b) return true;
    return caseFolded(a, locale) == caseFolded(b, locale);
}

bool equalsIgnoringCaseAndDiacritics(std::string_view a, std::string_view b, std::string_view locale) {
    if (a == b) return true;
    return matchFolded(a, locale) == matchFolded(b, locale);
}

// ---- Trimming and splitting -----------------------------------------------------------------

std::string trimmed(std::string_view text, const std::function<bool(char32_t)>& shouldTrim) {
    // These starting values mean nothing was kept, so empty or fully trimmed text returns empty
    // below. For "  a b " the loop ends with `first` 2 and `lastEnd` 5, giving "a b" with its
    // inner space.
    std::size_t first = text.size();
    std::size_t lastEnd = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const auto cp = decodeCodePoint(text, offset);
        if (!shouldTrim(cp.value)) {
            first = std::min(first, offset);
            lastEnd = offset + cp.length;
        }
        offset += cp.length;
    }
    if (first >= lastEnd) return {};
    return sanitizeUtf8(text.substr(first, lastEnd - first));
}

std::string trimWhitespace(std::string_view text) { return trimmed(text, isWhitespace); }

std::string trimWhitespaceAndNewlines(std::string_view text) { return trimmed(text, isWhitespaceOrNewline); }

bool isBlank(std::string_view text) {
    for (const char32_t cp : codePoints(text))
        if (!isWhitespaceOrNewline(cp)) return false;
    // Empty text counts as blank.
    return true;
}

std::vector<Segment> splitOnWhitespace(std::string_view text) {
    std::vector<Segment> out;
    std::size_t units = 0;
    std::optional<std::pair<std::size_t, std::size_t>> start;  // bytes, units
    auto close = [&](std::size_t offset) {
        // No word is open at leading or repeated whitespace, so no empty segments arise.
        if (!start) return;
        Segment s;
        s.text = sanitizeUtf8(text.substr(start->first, offset - start->first));
        s.bytes = {start->first, offset - start->first};
        s.utf16 = {start->second, units - start->second};
        out.push_back(std::move(s));
        start.reset();
    };
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto cp = decodeCodePoint(text, offset);
        // Must come before `units` moves on, because `close` reads it as the end of the word. " é
        // b" gives bytes 1 to 3 with units 1 to 2, then bytes 4 to 5 with units 3 to 4.
        if (isWhitespaceOrNewline(cp.value))
            close(offset);
        else if (!start)
            start.emplace(offset, units);
        units += utf16Width(cp.value);
        offset += cp.length;
    }
    // A word that runs to the end has no whitespace after it to close it.
    close(offset);
    return out;
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
    // With both sides valid UTF-8, a match can only begin and end at code point boundaries.
    const std::string whole = sanitizeUtf8(text);
    const std::string sep = sanitizeUtf8(separator);
    // An empty separator would be found at `start` again and again, and the loop would never end.
    if (sep.empty()) return {whole};
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t found = whole.find(sep); found != std::string::npos; found = whole.find(sep, start)) {
        out.push_back(whole.substr(start, found - start));
        start = found + sep.size();
    }
    // The remainder is added even when empty, so "a,,b," split at "," gives "a", "", "b" and "".
    out.push_back(whole.substr(start));
    return out;
}

// ---- Words -----------------------------------------------------------------------------------

std::vector<Segment> words(std::string_view text) {
    std::vector<Segment> out;
    auto* it = breakIterator(Breaks::words);
    if (it == nullptr) return out;
    const detail::Utf16Text units(text);
    it->setText(units.units());
    int32_t start = it->first();
    for (int32_t limit = it->next(); limit != icu::BreakIterator::DONE; start = limit, limit = it->next()) {
        // Lower statuses mark stretches without letters or digits, such as spaces and punctuation:
        // "Hi, you" gives "Hi" and "you".
        if (it->getRuleStatus() >= UBRK_WORD_NONE_LIMIT) out.push_back(units.segment(start, limit));
    }
    // The iterator outlives `units`, so it must not go on referring to that text.
    it->setText(icu::UnicodeString());
    return out;
}

}  // namespace quorlane::Text
