#include "models/ShortReason.hpp"

#include <array>
#include <vector>

#include "base/Text.hpp"

namespace quorlane::ShortReason {

namespace {

constexpr std::string_view shortReasonOpeners = "\"'([<";
constexpr std::string_view shortReasonClosers = "\"')]>";
// Left behind by a path: "something is in the way at <path>, where…".
constexpr std::array<std::string_view, 8> shortReasonLeadIns{"at", "in", "into", "from", "to", "of", "on", "under"};

bool looksLikePath(std::string_view word) {
    // A slash alone ("502 / 504") names nothing.
    return (word.size() > 1 && word.starts_with('/')) || word.starts_with("~/") || word.starts_with("./") ||
           word.starts_with("../") || word.find("://") != std::string_view::npos;
}

std::string lastName(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string withoutPaths(std::string_view reason) {
    std::vector<std::string> kept;
    std::string name;
    bool inPath = false;
    std::string unclosed;  // the quotes or brackets a path opened and has not closed yet
    const auto keepTrail = [&kept](std::string_view trail) {
        if (!trail.empty() && !kept.empty()) kept.back() += trail;
    };
    for (const Text::Segment& piece : Text::splitOnWhitespace(reason)) {
        std::string_view word = piece.text;
        if (!unclosed.empty()) {
            // A quoted path with blanks in it ends at its closing quote.
            const auto close = word.find_first_of(unclosed);
            if (const std::string last = lastName(word.substr(0, close)); !last.empty()) name = last;
            if (close == std::string_view::npos) continue;
            unclosed.clear();
            keepTrail(word.substr(close + 1));
            continue;
        }
        std::string closers;
        while (!word.empty() && shortReasonOpeners.find(word.front()) != std::string_view::npos) {
            closers += shortReasonClosers[shortReasonOpeners.find(word.front())];
            word.remove_prefix(1);
        }
        std::string trail;
        while (!word.empty() && (std::string_view(",;:.!?").find(word.back()) != std::string_view::npos ||
                                 shortReasonClosers.find(word.back()) != std::string_view::npos)) {
            const auto closer = closers.find(word.back());
            if (closer == std::string::npos) trail.insert(trail.begin(), word.back());
            else closers.erase(closer, 1);  // the path's own quote or bracket goes with it
            word.remove_suffix(1);
        }
        // A path with a blank in it goes on in the next piece that has a slash.
        const bool path = looksLikePath(word) || (inPath && word.find('/') != std::string_view::npos);
        if (!path) {
            kept.emplace_back(piece.text);
            inPath = false;
            continue;
        }
        if (!inPath && !kept.empty()) {
            for (const std::string_view leadIn : shortReasonLeadIns)
                if (kept.back() == leadIn) {
                    kept.pop_back();
                    break;
                }
        }
        if (const std::string last = lastName(word); !last.empty()) name = last;
        keepTrail(trail);
        unclosed = closers;
        inPath = true;
    }
    std::string out;
    for (const std::string& word : kept) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out.empty() ? name : out;
}

// Drops what would dangle before the "…": blanks, a dash, an opening bracket, a comma.
std::string withoutDanglingEnd(std::string text) {
    static constexpr std::array<std::string_view, 9> dangling{" ", ",", ";", ":", "(", "-", "\u2013", "\u2014", "/"};
    for (bool trimmed = true; trimmed && !text.empty();) {
        trimmed = false;
        for (const std::string_view end : dangling)
            if (text.ends_with(end)) {
                text.resize(text.size() - end.size());
                trimmed = true;
            }
    }
    return text;
}

}  // namespace

std::string shortened(std::string_view reason) {
    std::string text = withoutPaths(reason);
    if (Text::graphemeCount(text) <= maxLength) return text;

    const std::string prefix = Text::prefixGraphemes(text, maxLength - 1);
    std::string cut = prefix;
    if (text[prefix.size()] != ' ') {
        // Back to the end of the last whole word; a single long word is cut where it must be.
        const auto blank = prefix.rfind(' ');
        if (blank != std::string::npos && blank > 0) cut = prefix.substr(0, blank);
    }
    cut = withoutDanglingEnd(std::move(cut));
    return (cut.empty() ? prefix : cut) + "\u2026";
}

std::string label(const ModelStatus& status) {
    if (status.kind != ModelStatus::Kind::failed) return status.menuLabel();
    return "failed (" + shortened(status.reason) + ")";
}

std::string fullReason(const ModelStatus& status) {
    if (status.kind != ModelStatus::Kind::failed) return {};
    return shortened(status.reason) == status.reason ? std::string() : status.reason;
}

}  // namespace quorlane::ShortReason
