/*
 * Switches starting at login on and off by writing or removing one autostart entry, and reads the
 * state back from that file alone. A change first compares the wanted state with isEnabled(), then
 * fills in the template, checks that the file at the path may be touched, and only then removes or
 * writes it. What is written carries the mark of GeneratedFileMark, which is how a later change
 * recognises it. Failures travel up as text, and setEnabled() logs them and words them for the
 * screen.
 */
#include "app/core/LoginItem.hpp"

#include <fstream>
#include <sstream>

#include "app/core/GeneratedFileMark.hpp"
#include "appmodel/AppBundle.hpp"
#include "base/FolderOwner.hpp"
#include "base/Log.hpp"
#include "base/Text.hpp"
#include "base/UserFile.hpp"

namespace quorlane::LoginItem {

namespace {

std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// The entry as it stands before marking: the template with this executable filled in. It fails
// when the template cannot be opened or when entryText() refuses the path or the template.
[[nodiscard]] std::expected<std::string, std::string> unmarkedEntry(const Paths& paths) {
    std::ifstream in(paths.entryTemplate, std::ios::binary);
    if (!in) return std::unexpected("the autostart template " + paths.entryTemplate.string() + " is missing");
    std::stringstream buffer;
    buffer << in.rdbuf();
    return entryText(buffer.str(), paths.executable);
}

// Far above any real autostart entry.
constexpr std::size_t maximumEntryBytes = 1 << 20;

// The entry at the path is one the program may replace or remove: none there (answered as none),
// or one it wrote (answered as it was read, so that a write never goes over a later edit).
[[nodiscard]] std::expected<std::optional<FileSnapshot>, std::string> mayTouch(const Paths& paths,
                                                                               const std::string& unmarked,
                                                                               bool enabled) {
    // symlink_status does not follow links, so a symbolic link at the path, even a dangling one,
    // counts as existing but not as a regular file, and is refused below rather than replaced.
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(paths.autostartEntry, ec);
    if (!std::filesystem::exists(status)) return std::nullopt;
    if (std::filesystem::is_regular_file(status)) {
        // A file that cannot be read, or whose text is not the program's, falls through to the
        // refusal below.
        auto current = UserFile::read(paths.autostartEntry, maximumEntryBytes);
        if (current && GeneratedFileMark::isProgramWritten(current->bytes, unmarked)) return std::optional(*current);
    }
    // setEnabled() recognises this refusal by its opening words, "Quorlane still", and shows it
    // unchanged; both variants must keep that start.
    return std::unexpected(std::string(enabled ? "Quorlane still does not start at login: "
                                               : "Quorlane still starts at login: ") +
                           paths.autostartEntry.string() +
                           " is an entry of your own, not as Quorlane wrote it, and is left as it is (edit or remove "
                           "it to change whether Quorlane starts at login)");
}

[[nodiscard]] std::expected<void, std::string> update(bool enabled, const Paths& paths) {
    if (paths.autostartEntry.empty())
        return std::unexpected("no folder for the autostart entry: neither XDG_CONFIG_HOME nor a home folder is known");
    // Without the template only a marked entry is recognised as the program's.
    const auto unmarked = unmarkedEntry(paths);
    const auto allowed = mayTouch(paths, unmarked.value_or(""), enabled);
    if (!allowed) return std::unexpected(allowed.error());
    // Removal comes before the template's error is looked at, so starting at login can be switched
    // off even when the template is gone. A file that has already vanished is no error for
    // remove().
    if (!enabled) {
        std::error_code ec;
        std::filesystem::remove(paths.autostartEntry, ec);
        if (ec) return std::unexpected("cannot remove " + paths.autostartEntry.string() + ": " + ec.message());
        return {};
    }
    if (!unmarked) return std::unexpected(unmarked.error());
    // The autostart folder is an ordinary part of the user's configuration, not a private one.
    if (const auto ec = FolderOwner::createFolders(paths.autostartEntry.parent_path()))
        return std::unexpected("cannot create " + paths.autostartEntry.parent_path().string() + ": " + ec.message());
    // In the person's folder: their mode, attributes and other names stay, and an edit they made
    // since the entry was read is not written over.
    auto written = UserFile::writeOver(paths.autostartEntry, GeneratedFileMark::marked(*unmarked), *allowed, 0644);
    if (!written) return std::unexpected("cannot write " + written.error().path.string() + ": " + written.error().reason());
    return {};
}

}  // namespace

Paths defaultPaths() { return defaultPaths(XdgDirectories::processEnvironment, XdgDirectories::passwordDatabaseHome); }

Paths defaultPaths(const XdgDirectories::EnvironmentLookup& environment,
                   const XdgDirectories::AccountHomeLookup& accountHome) {
    const auto configHome = XdgDirectories::configHome(environment, accountHome);
    std::error_code ec;
    // If the link cannot be read the executable stays empty. Reading the state still works then,
    // while entryText() refuses the empty path, so no entry without a command is written.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    return Paths{configHome ? *configHome / "autostart" / std::string(entryName) : std::filesystem::path(),
                 AppBundle::resourceDirectory() / std::string(templateName), ec ? std::filesystem::path() : executable};
}

bool isEnabled(const Paths& paths) {
    std::error_code ec;
    // Unlike the check in mayTouch(), this one follows links: a link to a regular entry can read
    // as enabled, yet switching it off is refused.
    if (!std::filesystem::is_regular_file(paths.autostartEntry, ec)) return false;
    std::ifstream in(paths.autostartEntry);
    if (!in) return false;
    bool inMainGroup = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string text = trimmed(line);
        if (text.empty() || text.front() == '#') continue;
        if (text.front() == '[') {
            // Keys count only inside this group. Any other header, such as that of an action, ends
            // it until the main header comes again.
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trimmed(std::string_view(text).substr(0, equals));
        const std::string value = trimmed(std::string_view(text).substr(equals + 1));
        // Either key alone switches the entry off, and the comparison is exact, so "True" does not
        // count. A readable file with neither key reads as enabled.
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    return true;
}

bool isEnabled() { return isEnabled(defaultPaths()); }

std::optional<std::string> setEnabled(bool enabled, const Paths& paths) {
    // An entry that already reads as wanted is left untouched, whoever wrote it and even if its
    // command names another executable.
    if (isEnabled(paths) == enabled) return std::nullopt;
    auto result = update(enabled, paths);
    if (result) return std::nullopt;
    Log::app().error("login item update failed: {}", result.error());
    if (result.error().starts_with("Quorlane still")) return result.error();
    return "Start at Login could not be changed: " + result.error();
}

std::optional<std::string> setEnabled(bool enabled) { return setEnabled(enabled, defaultPaths()); }

std::expected<std::string, std::string> entryText(std::string_view entryTemplate, const std::filesystem::path& executable) {
    const std::string path = executable.string();
    // Also catches the empty path that defaultPaths() gives when the executable could not be found
    // out.
    if (path.empty() || path.front() != '/') return std::unexpected("the program's own path is unknown");
    if (!Text::isValidUtf8(path)) return std::unexpected("the program's path is not UTF-8");
    // Quoted as one Exec argument: ", `, $ and \ take a backslash inside the quotes, then every
    // backslash is doubled again for the entry's string escaping, and % is doubled for field codes.
    std::string quoted = "\"";
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return std::unexpected("the program's path holds a control character");
        // The literal is two backslashes, so a$b becomes a\\$b in the file. A backslash gets three
        // more in front of itself, four in all, and 50% becomes 50%%.
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '\\') quoted += "\\\\\\";
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string text(entryTemplate);
    const std::string placeholder = "@EXEC@";
    const std::size_t at = text.find(placeholder);
    if (at == std::string::npos) return std::unexpected("the autostart template has no @EXEC@");
    // Only the first placeholder is replaced, and the result is not searched again, so a path that
    // itself contains the placeholder goes in unchanged.
    text.replace(at, placeholder.size(), quoted);
    return text;
}

}  // namespace quorlane::LoginItem
