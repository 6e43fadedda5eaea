/*
 * Gathers facts about the running system from os-release, uname and sysconf, each of which may
 * fail without spoiling the others. current() reads the os-release text, parseOSRelease() splits
 * it into assignments with the help of unquote(), and the fields found replace the defaults. Facts
 * that cannot be read keep their defaults, except that kernel and architecture then read
 * "Unavailable".
 */
#include "appmodel/MachineFacts.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>

#include "base/Text.hpp"

namespace quorlane {

namespace {

bool isKeyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A value as a shell would read it: quotes removed, backslash escapes resolved inside double
// quotes and outside quotes. Nothing is expanded or run.
std::optional<std::string> unquote(std::string_view raw) {
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // Tested before the backslash, so nothing is an escape inside single quotes: 'a\b' keeps
        // its backslash.
        if (quote == '\'') {
            if (c == '\'') quote = 0;
            else out += c;
        } else if (c == '\\' && i + 1 < raw.size()) {
            // The next character is taken as it is and skipped, so an escaped quote does not end
            // the value: "a\"b" becomes a"b. A backslash at the very end has nothing to escape and
            // is treated as an ordinary character.
            out += raw[++i];
        } else if (quote == '"') {
            if (c == '"') quote = 0;
            else out += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else {
            out += c;
        }
    }
    // A quote left open makes the value malformed, and the caller then drops the whole line.
    if (quote != 0) return std::nullopt;
    return out;
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string text;
    // At most 64 KiB are read and a longer file is cut there. A shorter one sets the stream's fail
    // bit, which is expected; gcount() gives the true length.
    text.resize(64 * 1024);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

}  // namespace

std::map<std::string, std::string, std::less<>> MachineFacts::parseOSRelease(std::string_view text) {
    std::map<std::string, std::string, std::less<>> out;
    std::size_t start = 0;
    // For "A=1" the only line ends at 3, start becomes 4 and the loop is over. With start equal to
    // the size, as after a final newline, one empty line is read and skipped.
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        const std::string line = Text::trimWhitespace(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        const std::string_view key(line.data(), equals);
        bool validKey = true;
        for (char c : key) validKey = validKey && isKeyCharacter(c);
        if (!validKey) continue;
        // The split is at the first equals sign, so a value may contain more of them. A repeated
        // key takes its last readable value.
        if (auto value = unquote(std::string_view(line).substr(equals + 1))) out.insert_or_assign(std::string(key), *value);
    }
    return out;
}

std::string MachineFacts::systemDescription() const {
    if (!osVersion || osVersion->empty()) return osName;
    return osName + " " + *osVersion;
}

MachineFacts MachineFacts::current() {
    MachineFacts facts;
    auto osRelease = readSmallFile("/etc/os-release");
    // The second path is tried only when the first file cannot be opened, not when it lacks a
    // field.
    if (!osRelease) osRelease = readSmallFile("/usr/lib/os-release");
    if (osRelease) {
        const auto fields = parseOSRelease(*osRelease);
        if (auto name = fields.find("NAME"); name != fields.end() && !name->second.empty()) facts.osName = name->second;
        if (auto version = fields.find("VERSION_ID"); version != fields.end() && !version->second.empty())
            facts.osVersion = version->second;
    }

    struct utsname names {};
    if (uname(&names) == 0) {
        // The node name (the host name) is left out on purpose.
        facts.kernel = std::string(names.sysname) + " " + names.release + " " + names.version;
        facts.architecture = names.machine;
    } else {
        facts.kernel = "Unavailable";
        facts.architecture = "Unavailable";
    }

    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf answers -1 when it cannot tell. Both factors are widened before multiplying: 4194304
    // pages of 4096 bytes are 17179869184 bytes, more than 32 bits hold.
    if (pages > 0 && pageSize > 0)
        facts.physicalMemoryBytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    if (processors > 0) facts.logicalProcessors = static_cast<unsigned>(processors);
    return facts;
}

}  // namespace quorlane
