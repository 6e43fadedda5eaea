#include "app/shell/DesktopRegistration.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "app/core/GeneratedFileMark.hpp"
#include "app/core/LoginItem.hpp"
#include "appmodel/AppBundle.hpp"
#include "base/Log.hpp"
#include "base/RegularFile.hpp"
#include "base/Text.hpp"
#include "base/UserFile.hpp"
#include "base/XdgDirectories.hpp"

namespace quorlane::DesktopRegistration {

namespace {

// data/quorlane.desktop, with this executable in Exec.
constexpr std::string_view applicationEntryTemplate =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Quorlane\n"
    "GenericName=Window and dictation utility\n"
    "Comment=Move, resize and snap windows with modifier chords; dictation and window search from the tray\n"
    "Exec=@EXEC@ %u\n"
    "Icon=quorlane\n"
    "Terminal=false\n"
    "Categories=Utility;\n"
    "Keywords=window;snap;dictation;search;\n"
    "MimeType=x-scheme-handler/quorlane;\n"
    "StartupNotify=false\n"
    "StartupWMClass=quorlane\n";

constexpr std::string_view defaultsGroup = "[Default Applications]";

std::string trimmedText(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// Far above any real desktop entry, icon or mimeapps.list.
constexpr std::size_t maximumRegistrationFileBytes = 4 << 20;

// The file as it is (links followed); none when it is missing; an error when it is there but is
// not a regular file, is too large or cannot be read, so it must be left alone.
std::expected<std::optional<FileSnapshot>, int> readExisting(const std::filesystem::path& path) {
    auto file = UserFile::read(path, maximumRegistrationFileBytes);
    if (file) return std::optional(std::move(*file));
    if (file.error() == ENOENT || file.error() == ENOTDIR) return std::optional<FileSnapshot>();
    return std::unexpected(file.error());
}

std::string readProblem(int error) {
    switch (error) {
        case EINVAL:
        case EISDIR: return "it is not a regular file";
        case EFBIG: return "it is larger than " + std::to_string(maximumRegistrationFileBytes >> 20) + " MB";
        default: return std::strerror(error);
    }
}

// Whether this user may put a new file at `path`: the nearest folder that exists is theirs (as
// root with another person's folders, nothing of theirs becomes root's).
bool folderIsThisUsers(const std::filesystem::path& path) {
    for (auto folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0) return info.st_uid == ::geteuid();
        if (errno != ENOENT || folder == folder.parent_path()) return false;
    }
    return false;
}

// A file that changes between our reading it and our writing is read again, this many times.
constexpr int registrationAttempts = 3;

// Writes what `next` makes of the file as it is now (none: it stays), as the person's tools would:
// through links, keeping its mode, owner, attributes and other names, and never over a change
// another program made since it was read (made again on that text instead).
void updateFile(const std::filesystem::path& path, const char* what,
                const std::function<std::optional<std::string>(const std::optional<FileSnapshot>&)>& next) {
    // What a write cut short by a crash left beside it goes, whether or not the file changes now.
    if (const int removed = UserFile::sweepTemporaries(path); removed > 0)
        Log::app().info("desktop registration: removed {} temporary file(s) an interrupted write of the {} left", removed,
                        what);
    for (int attempt = 0; attempt < registrationAttempts; ++attempt) {
        const auto current = readExisting(path);
        if (!current) {
            Log::app().warn("desktop registration: left the {} {} alone: {}", what, path.string(),
                            readProblem(current.error()));
            return;
        }
        const auto bytes = next(*current);
        if (!bytes) return;
        if (!*current) {
            std::error_code ec;
            std::filesystem::create_directories(path.parent_path(), ec);
            if (ec) {
                Log::app().error("desktop registration: cannot create the folder of the {}: {}", what, ec.message());
                return;
            }
        }
        auto written = UserFile::writeOver(path, *bytes, *current, 0644);
        if (written) {
            Log::app().info("desktop registration: {} updated", what);
            return;
        }
        if (written.error().kind == UserFileError::Kind::changed) continue;
        Log::app().warn("desktop registration: left the {} {} alone: {}", what, written.error().path.string(),
                        written.error().reason());
        return;
    }
    Log::app().warn("desktop registration: left the {} {} alone: another program kept changing it", what, path.string());
}

// Whether a file that stands where we write may be replaced: a regular file of this user with one
// name. Anything else (a link, a named pipe, a hard-linked or another user's file) is said and
// left alone.
enum class Standing { replaceable, leftAlone };

Standing standingOf(const std::filesystem::path& path, const struct stat& info, const char* what) {
    if (S_ISLNK(info.st_mode)) {
        Log::app().info("desktop registration: the {} {} is a link of yours; left as it is", what, path.string());
        return Standing::leftAlone;
    }
    if (!S_ISREG(info.st_mode)) {
        Log::app().warn("desktop registration: left the {} {} alone: it is not a regular file", what, path.string());
        return Standing::leftAlone;
    }
    if (info.st_uid != ::geteuid()) {
        Log::app().warn("desktop registration: left the {} {} alone: it belongs to another user", what, path.string());
        return Standing::leftAlone;
    }
    if (info.st_nlink > 1) {
        Log::app().info("desktop registration: the {} {} has other names (hard links); left as it is", what,
                        path.string());
        return Standing::leftAlone;
    }
    return Standing::replaceable;
}

// A file the program owns outright (its desktop entry, its icons): written where there is none,
// and replaced only while `isProgramWritten` recognises what is there. A link (a dotfile
// manager's) and the person's own file are theirs.
void writeOwnFile(const std::filesystem::path& path, std::string_view bytes, const char* what,
                  const std::function<bool(std::string_view)>& isProgramWritten) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR) {
            Log::app().warn("desktop registration: left the {} {} alone: {}", what, path.string(), std::strerror(error));
            return;
        }
        if (!folderIsThisUsers(path)) {
            Log::app().warn("desktop registration: no {} written: {} belongs to another user", what,
                            path.parent_path().string());
            return;
        }
    } else if (standingOf(path, info, what) != Standing::replaceable) {
        return;
    }
    // A file the person puts there meanwhile, or an edit of theirs, is theirs: it is looked at again.
    updateFile(path, what, [&](const std::optional<FileSnapshot>& current) -> std::optional<std::string> {
        if (!current) return std::string(bytes);
        if (current->bytes == bytes) return std::nullopt;
        if (!isProgramWritten(current->bytes)) {
            Log::app().info("desktop registration: the {} {} is not as Quorlane wrote it; left as you keep it", what,
                            path.string());
            return std::nullopt;
        }
        return std::string(bytes);
    });
}

// mimeapps.list belongs to the person and the desktop's other programs: the program adds its line
// and changes nothing else, through a link to the file it names, keeping the file's mode, owner,
// attributes and other names (UserFile).
void addSchemeHandler(const std::filesystem::path& path) {
    const auto target = UserFile::target(path);
    if (!target) {
        Log::app().warn("desktop registration: left {} alone ({}); quorlane:// links may not open Quorlane",
                        path.string(), std::strerror(target.error()));
        return;
    }
    updateFile(path, "URL handler", [&](const std::optional<FileSnapshot>& current) -> std::optional<std::string> {
        if (!current && !folderIsThisUsers(*target)) {
            Log::app().warn("desktop registration: left {} alone (its folder belongs to another user); quorlane:// "
                            "links may not open Quorlane",
                            target->string());
            return std::nullopt;
        }
        return withSchemeHandler(current ? std::string_view(current->bytes) : std::string_view());
    });
}

void installIcons(const Paths& paths) {
    std::error_code ec;
    if (paths.iconSource.empty() || !std::filesystem::is_directory(paths.iconSource, ec)) return;
    const auto destination = paths.dataHome / "icons" / "hicolor";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(paths.iconSource, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        const auto name = entry.path().filename().string();
        if (name != "quorlane.png" && name != "quorlane.svg") continue;
        const auto bytes = RegularFile::read(entry.path(), maximumRegistrationFileBytes);
        if (!bytes) continue;
        // An icon carries no mark: one that is there is left as it is.
        writeOwnFile(destination / entry.path().lexically_relative(paths.iconSource), *bytes, "application icon",
                     [](std::string_view) { return false; });
    }
}

}  // namespace

Paths defaultPaths() {
    Paths paths;
    if (auto data = XdgDirectories::dataHome()) paths.dataHome = *data;
    if (auto config = XdgDirectories::configHome()) paths.configHome = *config;
    std::error_code ec;
    paths.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto resources = AppBundle::resourceDirectory();
    if (!resources.empty()) paths.iconSource = (resources / ".." / "icons" / "hicolor").lexically_normal();
    return paths;
}

std::expected<std::string, std::string> entryText(const std::filesystem::path& executable) {
    // Quoted only where the entry format asks for it: simpler openers (xdg-open's own parser)
    // take the first word of Exec literally, quotes and all.
    const std::string path = executable.string();
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`%";
    if (path.empty() || path.front() != '/' || path.find_first_of(reserved) != std::string::npos ||
        !Text::isValidUtf8(path) || std::any_of(path.begin(), path.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        }))
        return LoginItem::entryText(applicationEntryTemplate, executable);
    std::string text(applicationEntryTemplate);
    text.replace(text.find("@EXEC@"), 6, path);
    return text;
}

std::optional<std::string> withSchemeHandler(std::string_view mimeapps) {
    // A byte-order mark some editors put first is no part of the first line; it stays where it is.
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    const bool marked = mimeapps.starts_with(byteOrderMark);
    if (marked) mimeapps.remove_prefix(byteOrderMark.size());
    // Lines added end as the file ends its own; every line of the file keeps its own end, and a
    // last line that had none is given the file's when a line comes after it.
    const std::string_view lineEnd = mimeapps.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    struct Line {
        std::string text;  // without its end
        std::string end;   // "\n", "\r\n" or none
    };
    std::vector<Line> lines;
    for (std::size_t start = 0; start < mimeapps.size();) {
        const std::size_t newline = mimeapps.find('\n', start);
        std::string_view line = mimeapps.substr(start, newline == std::string_view::npos ? std::string_view::npos
                                                                                          : newline - start);
        std::string end;
        if (newline != std::string_view::npos) {
            end = "\n";
            if (line.ends_with('\r')) {
                line.remove_suffix(1);
                end = "\r\n";
            }
        }
        lines.push_back({std::string(line), std::move(end)});
        start = newline == std::string_view::npos ? mimeapps.size() : newline + 1;
    }
    std::optional<std::size_t> groupEnd;  // where a new line of the defaults group goes
    bool inDefaults = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string text = trimmedText(lines[i].text);
        if (!text.empty() && text.front() == '[') {
            inDefaults = text == defaultsGroup;
            if (inDefaults) groupEnd = i + 1;
            continue;
        }
        if (!inDefaults) continue;
        if (!text.empty() && text.front() != '#') groupEnd = i + 1;
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos || trimmedText(std::string_view(text).substr(0, equals)) != schemeType) continue;
        // Ours or the user's choice: either way it stays.
        return std::nullopt;
    }
    const Line handler{std::string(schemeType) + "=" + std::string(entryName), std::string(lineEnd)};
    if (groupEnd) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*groupEnd), handler);
    } else {
        if (!lines.empty() && !trimmedText(lines.back().text).empty()) lines.push_back({"", std::string(lineEnd)});
        lines.push_back({std::string(defaultsGroup), std::string(lineEnd)});
        lines.push_back(handler);
    }
    std::string out(marked ? byteOrderMark : std::string_view{});
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i].text;
        out += lines[i].end.empty() && i + 1 < lines.size() ? std::string(lineEnd) : lines[i].end;
    }
    return out;
}

void ensure(const Paths& paths) {
    if (!paths.dataHome.empty()) {
        if (auto entry = entryText(paths.executable))
            writeOwnFile(paths.dataHome / "applications" / std::string(entryName), GeneratedFileMark::marked(*entry),
                         "desktop entry", [&entry](std::string_view current) {
                             return GeneratedFileMark::isProgramWritten(current, *entry);
                         });
        else
            Log::app().error("desktop registration: no desktop entry: {}", entry.error());
        installIcons(paths);
    }
    if (!paths.configHome.empty()) addSchemeHandler(paths.configHome / "mimeapps.list");
}

}  // namespace quorlane::DesktopRegistration
