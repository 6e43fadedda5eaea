/*
 * Builds and parses the byte strings of vim's client-server protocol without touching the X server
 * itself. A caller finds a window in the parsed registry, appends a request to that window's
 * property, then searches its own property for the reply carrying the same serial. Nothing is kept
 * between calls, so the serial alone ties a reply to its request. The mode check is meant for the
 * text such a reply brings back.
 */
#include "platform/insertion/VimServer.hpp"

#include <charconv>

namespace quorlane::VimServer {

namespace {

// The NUL-separated fields of a message.
std::vector<std::string_view> fieldsOf(std::string_view message) {
    // The views point into `message`, which must outlive them. A closing NUL yields one last empty
    // field, so callers have to tolerate empty ones.
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at <= message.size()) {
        const auto end = message.find('\0', at);
        fields.push_back(message.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return fields;
}

}  // namespace

std::vector<Entry> registryEntries(std::string_view registry) {
    std::vector<Entry> entries;
    for (const auto field : fieldsOf(registry)) {
        const auto space = field.find(' ');
        // Skips the empty field after the last NUL, and entries lacking an id or a name. Only the
        // first space splits, so a name may contain spaces.
        if (space == std::string_view::npos || space == 0 || space + 1 >= field.size()) continue;
        std::uint64_t window = 0;
        const auto hex = field.substr(0, space);
        const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), window, 16);
        // The whole id must be hex: "1c0000g" stops early and is skipped, as is a value past 64
        // bits.
        if (error != std::errc() || end != hex.data() + hex.size() || window == 0) continue;
        entries.push_back(Entry{window, std::string(field.substr(space + 1))});
    }
    return entries;
}

std::string expressionRequest(std::string_view serverName, std::string_view expression, std::uint64_t replyWindow,
                              std::uint32_t serial) {
    std::string request;
    // NULs are appended by count, because append("\0") would stop at the terminator and add
    // nothing.
    request.append(1, '\0').append("c").append(1, '\0');
    request.append("-n ").append(serverName).append(1, '\0');
    request.append("-E utf-8").append(1, '\0');
    request.append("-s ").append(expression).append(1, '\0');
    char window[32];
    const auto written = std::to_chars(window, window + sizeof window, replyWindow, 16);
    request.append("-r ").append(window, written.ptr).append(" ").append(std::to_string(serial)).append(1, '\0');
    return request;
}

std::optional<std::string> expressionResult(std::string_view replies, std::uint32_t serial) {
    // Each reply: "\0r\0" then "-E enc", "-s serial", "-r result" and, on failure, "-c code".
    const std::string_view start("\0r\0", 3);
    for (auto at = replies.find(start); at != std::string_view::npos; at = replies.find(start, at + 1)) {
        auto rest = replies.substr(at + start.size());
        const auto next = rest.find(start);
        if (next != std::string_view::npos) rest = rest.substr(0, next);
        std::optional<std::string> result;
        bool ours = false;
        bool failed = false;
        // Flags are gathered first and judged after the loop, so the order of the fields does not
        // matter.
        for (const auto field : fieldsOf(rest)) {
            if (field.starts_with("-s ")) ours = field.substr(3) == std::to_string(serial);
            else if (field.starts_with("-r ")) result = std::string(field.substr(3));
            else if (field.starts_with("-c ")) failed = field.substr(3) != "0";
        }
        if (ours) {
            if (failed) return std::nullopt;
            return result;
        }
    }
    return std::nullopt;
}

bool modeInsertsText(std::string_view mode) {
    if (mode.empty()) return false;
    // "i", "ic", "ix"; "R", "Rc", "Rx", "Rv", "Rvc", "Rvx"; the command line "c" and its
    // overstrike "cr" (not Ex mode, "cv" and "ce").
    if (mode.front() == 'i' || mode.front() == 'R') return true;
    return mode == "c" || mode == "cr";
}

}  // namespace quorlane::VimServer
