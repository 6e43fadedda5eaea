/*
 * Compiles regular expressions with ICU and runs them on UTF-8 text. Compiling builds one Impl
 * that is const from then on, and copies of a TextRegex share it. Each search converts its input
 * to UTF-16, makes a fresh matcher over that copy and maps the matched unit ranges back to bytes
 * of the caller's string. Calls that return a bool or an optional turn an engine failure into "no
 * match", while the counting, collecting and replacing calls return it as an error.
 */
#include <unicode/regex.h>
#include <unicode/utypes.h>

#include <string>

#include "base/Text.hpp"
#include "base/TextIcu.hpp"

namespace quorlane {

// Filled in by compile and reached only as const afterwards. Searching keeps its mutable state in
// a matcher local to the call, so nothing here changes between searches.
struct TextRegex::Impl {
    std::string pattern;
    Options options;
    std::unique_ptr<icu::RegexPattern> compiled;
    // Capture groups without group 0: "(a)(b)" gives 2, and a Match then holds 3 entries.
    std::size_t groupCount = 0;
};

namespace {

using Text::detail::Utf16Text;

TextRegex::Error engineError(TextRegex::Error::Kind kind, UErrorCode status) {
    return {kind, std::string("regular expression error ") + u_errorName(status), std::nullopt};
}

TextRegex::Error tooManyMatches(std::size_t maxMatches) {
    return {TextRegex::Error::Kind::tooManyMatches, "more than " + std::to_string(maxMatches) + " matches",
            std::nullopt};
}

// Call it only after a successful find. Without one, ICU reports a failure for each group, so even
// groups[0] would be empty and Match::whole() would dereference an empty optional.
TextRegex::Match makeMatch(const icu::RegexMatcher& matcher, const Utf16Text& text, std::size_t groupCount) {
    TextRegex::Match match;
    match.groups.reserve(groupCount + 1);
    for (std::size_t group = 0; group <= groupCount; ++group) {
        // A fresh status for each group, because ICU calls do nothing when handed a status that
        // already failed.
        UErrorCode status = U_ZERO_ERROR;
        const auto g = static_cast<int32_t>(group);
        const int32_t start = matcher.start(g, status);
        const int32_t end = matcher.end(g, status);
        // ICU gives -1 for a group that took no part. An empty match is different: on "a", "a(b)?"
        // leaves group 1 as nullopt, while "a(b*)" gives an empty segment at 1.
        if (U_FAILURE(status) || start < 0 || end < start)
            match.groups.emplace_back(std::nullopt);
        else
            match.groups.emplace_back(text.segment(start, end));
    }
    return match;
}

// The matcher keeps references to the pattern and to the UTF-16 units instead of copying them, so
// both must outlive it. Callers therefore declare their Utf16Text before the matcher. Returns null
// when ICU cannot create one.
std::unique_ptr<icu::RegexMatcher> matcherFor(const icu::RegexPattern& pattern, const Utf16Text& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text.units(), status));
    if (U_FAILURE(status)) return nullptr;
    return matcher;
}

}  // namespace

std::expected<TextRegex, TextRegex::Error> TextRegex::compile(std::string_view pattern, Options options) {
    auto impl = std::make_shared<Impl>();
    // Stored after sanitizing, so pattern() returns the same text that ICU compiles, and error
    // offsets refer to this form.
    impl->pattern = Text::sanitizeUtf8(pattern);
    impl->options = options;

    uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.unicodeWordBoundaries) flags |= UREGEX_UWORD;
    if (options.multiline) flags |= UREGEX_MULTILINE;
    if (options.dotMatchesAll) flags |= UREGEX_DOTALL;

    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    impl->compiled.reset(
        icu::RegexPattern::compile(Text::detail::toUnicode(impl->pattern), flags, parseError, status));
    if (U_FAILURE(status) || !impl->compiled) {
        Error error{Error::Kind::invalidPattern,
                    "invalid regular expression (" + std::string(u_errorName(status)) + ")", std::nullopt};
        // ICU counts lines from 1 and characters within the line; only a one-line pattern gives
        // an offset into the whole pattern.
        if (parseError.line <= 1 && parseError.offset >= 0) {
            error.patternOffset = static_cast<std::size_t>(parseError.offset);
            error.message += " at offset " + std::to_string(parseError.offset);
        }
        return std::unexpected(std::move(error));
    }

    status = U_ZERO_ERROR;
    // The group count is read from a matcher, so one is made over an empty string. The string is
    // declared first because the matcher refers to it.
    const icu::UnicodeString empty;
    std::unique_ptr<icu::RegexMatcher> probe(impl->compiled->matcher(empty, status));
    if (U_SUCCESS(status) && probe) impl->groupCount = static_cast<std::size_t>(probe->groupCount());
    return TextRegex(std::move(impl));
}

std::string TextRegex::escaped(std::string_view literal) {
    static constexpr std::string_view kMeta = "\\^$.|?*+()[]{}";
    const std::string text = Text::sanitizeUtf8(literal);
    std::string out;
    out.reserve(text.size() * 2);
    // Going byte by byte is enough: the metacharacters are ASCII, and bytes of multi-byte UTF-8
    // sequences are all 0x80 or above, so no sequence is split.
    for (const char c : text) {
        if (kMeta.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string TextRegex::escapedReplacement(std::string_view literal) {
    const std::string text = Text::sanitizeUtf8(literal);
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        // These two characters are special to ICU in a replacement: "$1" becomes "\$1", which
        // inserts a dollar sign and a 1.
        if (c == '$' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

const std::string& TextRegex::pattern() const { return impl_->pattern; }

TextRegex::Options TextRegex::options() const { return impl_->options; }

std::size_t TextRegex::groupCount() const { return impl_->groupCount; }

std::optional<std::size_t> TextRegex::groupNumber(std::string_view name) const {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t number = impl_->compiled->groupNumberFromName(Text::detail::toUnicode(name), status);
    // An unknown name sets a failure status. Named groups count from 1, since 0 is the whole
    // match.
    if (U_FAILURE(status) || number < 1) return std::nullopt;
    return static_cast<std::size_t>(number);
}

bool TextRegex::matches(std::string_view text) const {
    const Utf16Text units(text);
    auto matcher = matcherFor(*impl_->compiled, units);
    UErrorCode status = U_ZERO_ERROR;
    return matcher && matcher->find(status) && U_SUCCESS(status);
}

bool TextRegex::matchesWhole(std::string_view text) const {
    const Utf16Text units(text);
    auto matcher = matcherFor(*impl_->compiled, units);
    UErrorCode status = U_ZERO_ERROR;
    // Asks for a match that spans the entire input, which differs from checking the first find:
    // "a|ab" on "ab" succeeds here, although find would stop at "a".
    return matcher && matcher->matches(status) && U_SUCCESS(status);
}

std::optional<TextRegex::Match> TextRegex::firstMatch(std::string_view text) const {
    const Utf16Text units(text);
    auto matcher = matcherFor(*impl_->compiled, units);
    UErrorCode status = U_ZERO_ERROR;
    if (!matcher || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    return makeMatch(*matcher, units, impl_->groupCount);
}

std::expected<std::vector<TextRegex::Match>, TextRegex::Error> TextRegex::allMatches(std::string_view text,
                                                                                      std::size_t maxMatches) const {
    const Utf16Text units(text);
    auto matcher = matcherFor(*impl_->compiled, units);
    if (!matcher) return std::unexpected(engineError(Error::Kind::matchFailed, U_MEMORY_ALLOCATION_ERROR));
    std::vector<Match> out;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status)) {
        // Checked before storing, so the error needs one match beyond the limit. With a limit of
        // 2, two matches are returned and a third gives the error; with 0, any match does.
        if (out.size() >= maxMatches)
            return std::unexpected(tooManyMatches(maxMatches));
        out.push_back(makeMatch(*matcher, units, impl_->groupCount));
    }
    // find also returns false when the engine fails, so the status separates a finished search
    // from an aborted one.
    if (U_FAILURE(status)) return std::unexpected(engineError(Error::Kind::matchFailed, status));
    return out;
}

std::expected<std::size_t, TextRegex::Error> TextRegex::matchCount(std::string_view text,
                                                                   std::size_t maxMatches) const {
    const Utf16Text units(text);
    auto matcher = matcherFor(*impl_->compiled, units);
    if (!matcher) return std::unexpected(engineError(Error::Kind::matchFailed, U_MEMORY_ALLOCATION_ERROR));
    std::size_t count = 0;
    UErrorCode status = U_ZERO_ERROR;
    // After an empty match ICU moves on before searching again, so the loop ends: "x*" on "ab"
    // counts 3, at 0, 1 and 2.
    while (matcher->find(status)) {
        if (count >= maxMatches)
            return std::unexpected(tooManyMatches(maxMatches));
        ++count;
    }
    if (U_FAILURE(status)) return std::unexpected(engineError(Error::Kind::matchFailed, status));
    return count;
}

std::expected<std::string, TextRegex::Error> TextRegex::replaceAll(std::string_view text,
                                                                   std::string_view replacement, Replacement kind,
                                                                   std::size_t maxMatches) const {
    const Utf16Text units(text);
    auto matcher = matcherFor(*impl_->compiled, units);
    if (!matcher) return std::unexpected(engineError(Error::Kind::matchFailed, U_MEMORY_ALLOCATION_ERROR));
    // appendReplacement always interprets "$" and "\", so literal text is escaped first to come
    // out unchanged.
    const icu::UnicodeString replacementUnits = Text::detail::toUnicode(
        kind == Replacement::literal ? escapedReplacement(replacement) : std::string(replacement));
    icu::UnicodeString out;
    std::size_t count = 0;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status)) {
        if (count++ >= maxMatches)
            return std::unexpected(tooManyMatches(maxMatches));
        // Appends the text since the previous match, then the expanded replacement. Replacing "b"
        // with "X" in "abcbd" builds "aX", then "aXcX", and the tail adds "d". A faulty template
        // is noticed only here, so it gives no error when nothing matches.
        matcher->appendReplacement(out, replacementUnits, status);
        if (U_FAILURE(status)) return std::unexpected(engineError(Error::Kind::invalidReplacement, status));
    }
    if (U_FAILURE(status)) return std::unexpected(engineError(Error::Kind::matchFailed, status));
    // Copies what follows the last match, or the whole text when there was none.
    matcher->appendTail(out);
    return Text::detail::toUtf8(out);
}

}  // namespace quorlane
