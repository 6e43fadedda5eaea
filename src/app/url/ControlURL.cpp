/*
 * Takes a control URL apart and words the refusals for one that will not be carried out. parse()
 * cuts views out of the text piece by piece and decodes a piece only after it has been split off,
 * so an escaped separator stays data. It does not look at the action tables: a caller that has a
 * parsed URL still has to put its action to whyNotRun() or isAllowed(). In both whyNot functions
 * an empty result means there is no objection.
 */
#include "app/url/ControlURL.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/Text.hpp"

namespace quorlane {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%41" gives 4 * 16 + 1 = 65, the letter A. An escape cut short by the end of the text reads as
// -1 and fails like a bad digit. UTF-8 is checked on the whole result because one character may
// span several escapes: "%C3%A9" passes, "%C3" alone does not. A "+" stays a plus.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!Text::isValidUtf8(out)) return std::nullopt;
    return out;
}

// Characters that never appear unescaped in a URL.
bool hasForbiddenCharacter(std::string_view text) {
    for (const char c : text) {
        // Without the cast, bytes of multi-byte characters would be negative where char is signed
        // and would count as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}')
            return true;
    }
    return false;
}

}  // namespace

std::optional<ControlURL> ControlURL::parse(std::string_view text) {
    if (text.empty() || text.size() > maximumLength || !Text::isValidUtf8(text) || hasForbiddenCharacter(text))
        return std::nullopt;

    // scheme ":" — a letter, then letters, digits, "+", "-" or ".".
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAsciiLetter(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    if (text.substr(0, colon) != scheme) return std::nullopt;

    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;  // no authority, so no host
    rest.remove_prefix(2);

    // The fragment plays no part.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);

    const std::size_t authorityEnd = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authorityEnd);
    rest = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
    // User information goes before the port is looked for, or the colon in "me:pw@mm" would be
    // taken for a port. "me@mm:80" becomes "mm:80", then "mm"; a bare "mm:" passes too.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (const std::size_t portColon = authority.rfind(':'); portColon != std::string_view::npos) {
        for (std::size_t i = portColon + 1; i < authority.size(); ++i)
            if (!isAsciiDigit(authority[i])) return std::nullopt;
        authority = authority.substr(0, portColon);
    }
    if (authority != host) return std::nullopt;

    std::string_view path = rest;
    std::optional<std::string_view> query;
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        path = rest.substr(0, question);
        query = rest.substr(question + 1);
    }

    auto decodedPath = percentDecoded(path);
    if (!decodedPath) return std::nullopt;
    ControlURL url;
    // Slashes are trimmed after decoding, so "%2Fopen" also gives "open". For "//open//" first is
    // 2 and last is 5, which keeps 4 characters. Inner slashes stay, and a path that is empty or
    // all slashes leaves the action empty but still yields a URL.
    const std::size_t first = decodedPath->find_first_not_of('/');
    if (first != std::string::npos) {
        const std::size_t last = decodedPath->find_last_not_of('/');
        url.action = decodedPath->substr(first, last - first + 1);
    }

    if (query) {
        // Items gather in a local map so that one bad escape drops them all rather than leaving
        // half a query. "a=1&&b&a=2" skips the empty item and ends with a as "2" and b empty.
        std::map<std::string, std::string> parameters;
        bool readable = true;
        std::string_view items = *query;
        while (readable) {
            const std::size_t amp = items.find('&');
            const std::string_view item = items.substr(0, amp);
            if (!item.empty()) {
                // Only the first "=" separates, so "a=b=c" has the value "b=c".
                const std::size_t equals = item.find('=');
                auto name = percentDecoded(item.substr(0, equals));
                auto value = equals == std::string_view::npos ? std::optional<std::string>(std::string())
                                                              : percentDecoded(item.substr(equals + 1));
                if (!name || !value) {
                    readable = false;
                    break;
                }
                parameters.insert_or_assign(std::move(*name), std::move(*value));
            }
            if (amp == std::string_view::npos) break;
            items.remove_prefix(amp + 1);
        }
        if (readable) url.parameters = std::move(parameters);
    }
    return url;
}

const std::set<std::string>& ControlURL::publicActions() {
    static const std::set<std::string> actions{"open", "refresh"};
    return actions;
}

// An action listed here but not in publicActions() is gated. One missing here is refused by
// whyNotRun() even with URL control on.
const std::set<std::string>& ControlURL::knownActions() {
    static const std::set<std::string> actions{"open", "refresh", "category", "use"};
    return actions;
}

std::optional<std::string> ControlURL::whyNotAControlURL(std::string_view text) {
    // Checked apart from parse(), which refuses such a text without a reason; the message gives
    // the size and does not quote the text.
    if (text.size() > maximumLength)
        return "refused a URL of " + std::to_string(text.size()) + " bytes (the limit is " +
               std::to_string(maximumLength) + "); it was not opened";
    if (parse(text)) {
        // parse() reads an undecodable query as no parameters; a launching command says so.
        const std::size_t question = text.find('?');
        std::string_view query = question == std::string_view::npos ? std::string_view{} : text.substr(question + 1);
        query = query.substr(0, query.find('#'));
        while (!query.empty()) {
            const std::string_view item = query.substr(0, query.find('&'));
            // The extra 1 is the "&" after the item. The last item has none, so min() keeps the
            // cut within the view: "a=1&b" loses 4 characters, then 1.
            query.remove_prefix(std::min(query.size(), item.size() + 1));
            const std::size_t equals = item.find('=');
            if (!percentDecoded(item.substr(0, equals)) ||
                (equals != std::string_view::npos && !percentDecoded(item.substr(equals + 1))))
                return "not a Quorlane control URL: \"" + loggable(text) +
                       "\" (its query has a percent-escape that is not UTF-8)";
        }
        return std::nullopt;
    }
    return "not a Quorlane control URL: \"" + loggable(text) +
           "\" (expected quorlane://mm/ACTION, for example quorlane://mm/open, in lower case, with valid "
           "percent-escapes of UTF-8)";
}

std::optional<std::string> ControlURL::whyNotRun(const std::string& action, bool controlEnabled) {
    // Unknown names are sorted out first because isAllowed() accepts any name once control is
    // enabled.
    if (!knownActions().contains(action)) {
        std::string known;
        for (const auto& name : knownActions()) known += (known.empty() ? "" : ", ") + name;
        return "mm/" + loggable(action) + " is not an action Quorlane knows (" + known + ")";
    }
    if (!isAllowed(action, controlEnabled))
        return "mm/" + loggable(action) +
               " changes settings and is turned off: it runs only when the running Quorlane was started with "
               "QUORLANE_ENABLE_URL_CONTROL=1 in its environment (setting it for this command does nothing); "
               "restart Quorlane with it to allow such URLs";
    return std::nullopt;
}

bool ControlURL::urlControlEnabled() {
    const char* value = std::getenv("QUORLANE_ENABLE_URL_CONTROL");
    // An unset variable gives null, which must not reach string_view. Other values such as "true"
    // or "01" leave control off.
    return value != nullptr && std::string_view(value) == "1";
}

bool ControlURL::isAllowed(const std::string& action, bool controlEnabled) {
    return publicActions().contains(action) || controlEnabled;
}

std::string ControlURL::loggable(std::string_view action) {
    // The cap counts bytes and may cut through a multi-byte character, so sanitizeUtf8() runs
    // last, on the shortened text.
    constexpr std::size_t cap = 200;
    std::string out;
    for (const char c : action.substr(0, cap)) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(byte < 0x20 || byte == 0x7f ? '?' : c);
    }
    if (action.size() > cap) out += "…";
    return Text::sanitizeUtf8(out);
}

}  // namespace quorlane
