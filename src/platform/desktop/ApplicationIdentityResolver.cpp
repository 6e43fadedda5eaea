/*
 * Turns the two WM_CLASS strings of a window into an application id and a display name by matching
 * them against a list built from folders of desktop entries. The first resolve or refreshIfChanged
 * fills that list; later resolves work from memory, so a new entry can only turn up once
 * refreshIfChanged sees a folder's modification time differ. The list, the folder times and the
 * scanned flag change together under one mutex, which the functions ending in Locked expect their
 * caller to hold.
 */
#include "platform/desktop/ApplicationIdentityResolver.hpp"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "base/Text.hpp"
#include "base/XdgDirectories.hpp"

namespace quorlane {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maximumEntryBytes = 256 * 1024;
// Depth 0 is an item directly in an applications folder, so files down to depth 4 are seen while
// folders found at depth 4 are not entered. Symlinked folders are followed, and this limit also
// ends a loop of links.
constexpr int maximumFolderDepth = 4;

// One pass takes each backslash together with the character after it, so an escaped backslash
// followed by "s" gives a backslash and an "s", not a space. Unknown escapes keep both characters,
// and a lone backslash at the end stays.
std::string unescape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default:
                out += '\\';
                out += value[i];
        }
    }
    return out;
}

// The result points into the caller's text and must not outlive it. A carriage return is cut only
// at the end, where files with CRLF line ends leave one after getline.
std::string_view trimmedAscii(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

struct ParsedEntry {
    std::string name;
    std::string startupWMClass;
    bool hidden = false;
    // An entry without a Type key counts as an application; only a Type with another value turns
    // this off.
    bool application = true;
};

// The unlocalised keys of the "[Desktop Entry]" group; none when the file cannot be read.
std::optional<ParsedEntry> parseEntry(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    // The error has to be tested too, since the size means nothing when the call failed. A file of
    // exactly the maximum size is still read.
    if (error || size > maximumEntryBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    ParsedEntry entry;
    bool inMainGroup = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view text = trimmedAscii(line);
        if (text.empty() || text.front() == '#') continue;
        if (text.front() == '[') {
            if (inMainGroup) break;  // only the first group counts
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        // The line is split at its first "=", so further ones stay in the value. The key is
        // compared whole, which is why "Name[de]" does not overwrite Name.
        const std::string_view key = trimmedAscii(text.substr(0, equals));
        // Trimming comes before unescaping so that a space written as \s at either end of the
        // value survives.
        const std::string value = Text::sanitizeUtf8(unescape(trimmedAscii(text.substr(equals + 1))));
        if (key == "Name")
            entry.name = value;
        else if (key == "StartupWMClass")
            entry.startupWMClass = value;
        else if (key == "Hidden")
            entry.hidden = value == "true";
        else if (key == "Type")
            entry.application = value == "Application";
    }
    return entry;
}

// "org.gnome.Nautilus" names the application "Nautilus" as well.
std::string_view lastDottedPart(std::string_view id) {
    const auto dot = id.rfind('.');
    return dot == std::string_view::npos ? id : id.substr(dot + 1);
}

std::string folded(std::string_view text) { return Text::lowercased(text); }

}  // namespace

ApplicationIdentityResolver::ApplicationIdentityResolver(std::vector<fs::path> applicationDirectories)
    : directories_(std::move(applicationDirectories)) {}

std::vector<fs::path> ApplicationIdentityResolver::defaultDirectories() {
    std::vector<fs::path> folders;
    if (auto dataHome = XdgDirectories::dataHome()) folders.emplace_back(*dataHome / "applications");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    // An unset and an empty variable both select the default list.
    std::string list = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    std::stringstream parts(list);
    std::string part;
    while (std::getline(parts, part, ':'))
        if (!part.empty() && part.front() == '/') folders.emplace_back(fs::path(part) / "applications");
    return folders;
}

std::shared_ptr<ApplicationIdentityResolver> ApplicationIdentityResolver::shared() {
    // The folders are worked out once, at the first call; later changes to the environment do not
    // reach this resolver.
    static const auto resolver = std::make_shared<ApplicationIdentityResolver>(defaultDirectories());
    return resolver;
}

std::map<fs::path, fs::file_time_type> ApplicationIdentityResolver::folderStampsLocked() const {
    std::map<fs::path, fs::file_time_type> stamps;
    for (const auto& folder : directories_) {
        std::error_code error;
        const auto stamp = fs::last_write_time(folder, error);
        // A folder that cannot be read gets no stamp, so its appearing or vanishing makes the maps
        // differ and counts as a change.
        if (!error) stamps[folder] = stamp;
    }
    return stamps;
}

void ApplicationIdentityResolver::refreshIfChanged() {
    std::lock_guard lock(mutex_);
    // The stamps are taken before the scan: a folder that changes while it is being scanned then
    // differs from its stored stamp at the next refresh and is read again.
    auto stamps = folderStampsLocked();
    if (scanned_ && stamps == stamps_) return;
    stamps_ = std::move(stamps);
    scanLocked();
}

void ApplicationIdentityResolver::scanLocked() {
    scanned_ = true;
    entries_.clear();
    std::set<std::string> seen;
    for (const auto& folder : directories_) {
        std::error_code error;
        fs::recursive_directory_iterator it(
            folder, fs::directory_options::follow_directory_symlink | fs::directory_options::skip_permission_denied,
            error);
        // The error-code forms keep a missing or failing folder from throwing; its loop ends and
        // the scan goes on with the next folder.
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it.depth() >= maximumFolderDepth) it.disable_recursion_pending();
            const fs::path& file = it->path();
            if (file.extension() != ".desktop" || !it->is_regular_file(error)) continue;
            // The id is the path below the folder with "/" turned into "-".
            std::string id = file.lexically_relative(folder).replace_extension().generic_string();
            // For example, "kde/viewer.desktop" below the folder gets the id "kde-viewer".
            for (char& c : id)
                if (c == '/') c = '-';
            // The id is taken before the file is parsed, so a Hidden, non-application or
            // unreadable entry still masks the same id in later folders.
            if (!seen.insert(id).second) continue;  // an earlier folder's entry hides this one
            const auto parsed = parseEntry(file);
            if (!parsed || parsed->hidden || !parsed->application) continue;
            entries_.push_back(Entry{id, parsed->name, parsed->startupWMClass});
        }
    }
}

std::optional<ApplicationIdentity> ApplicationIdentityResolver::resolve(std::string_view instanceName,
                                                                        std::string_view className) {
    if (instanceName.empty() && className.empty()) return std::nullopt;
    const std::string fallback(className.empty() ? instanceName : className);
    {
        std::lock_guard lock(mutex_);
        if (!scanned_) {
            stamps_ = folderStampsLocked();
            scanLocked();
        }
        const std::string foldedClass = folded(className);
        const std::string foldedInstance = folded(instanceName);
        // Empty strings must never match: an entry without StartupWMClass would otherwise fit
        // every window that has an empty instance or class name.
        const auto named = [&](std::string_view candidate, bool exact) {
            if (candidate.empty()) return false;
            if (exact) return candidate == className || candidate == instanceName;
            const std::string f = folded(candidate);
            return (!foldedClass.empty() && f == foldedClass) || (!foldedInstance.empty() && f == foldedInstance);
        };
        // Most specific first: the class the entry declares, exactly, then in any case; then the
        // entry's id, then the last part of a reverse-DNS id.
        const std::function<bool(const Entry&)> tests[] = {
            [&](const Entry& e) { return named(e.startupWMClass, true); },
            [&](const Entry& e) { return named(e.startupWMClass, false); },
            [&](const Entry& e) { return named(e.id, false); },
            [&](const Entry& e) { return named(lastDottedPart(e.id), false); },
        };
        // The tests form the outer loop, so a stronger match in a late folder beats a weaker one
        // in an early folder; folder precedence decides only within one test. A window of class
        // "nautilus" reaches the entry "org.gnome.Nautilus" in the last round, unless another
        // entry fits earlier.
        for (const auto& test : tests) {
            for (const auto& entry : entries_) {
                if (!test(entry)) continue;
                return ApplicationIdentity{entry.id, entry.name.empty() ? fallback : entry.name};
            }
        }
    }
    return ApplicationIdentity{fallback, fallback};
}

}  // namespace quorlane
