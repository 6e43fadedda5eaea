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
#include "base/AtomicFile.hpp"
#include "base/Log.hpp"
#include "base/RegularFile.hpp"
#include "base/Text.hpp"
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

// The file's bytes; none when it is missing; an error (logged) when it is there but is not a
// regular file, is too large or cannot be read, so it must be left alone.
std::expected<std::optional<std::string>, int> readExisting(const std::filesystem::path& path) {
    auto bytes = RegularFile::read(path, maximumRegistrationFileBytes);
    if (bytes) return std::optional(std::move(*bytes));
    if (bytes.error() == ENOENT || bytes.error() == ENOTDIR) return std::optional<std::string>();
    return std::unexpected(bytes.error());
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

[[nodiscard]] bool writeNew(const std::filesystem::path& path, std::string_view bytes, mode_t mode, const char* what) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        Log::app().error("desktop registration: cannot create the folder of the {}: {}", what, ec.message());
        return false;
    }
    if (auto written = writeFileAtomically(path, bytes, mode); !written) {
        Log::app().error("desktop registration: cannot write the {} {}: {}", what, path.string(),
                         written.error().describe());
        return false;
    }
    Log::app().info("desktop registration: {} updated", what);
    return true;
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
        (void)writeNew(path, bytes, 0644, what);
        return;
    }
    if (standingOf(path, info, what) != Standing::replaceable) return;
    const auto current = readExisting(path);
    if (!current || !*current) {
        Log::app().warn("desktop registration: left the {} {} alone: {}", what, path.string(),
                        current ? "it went away" : readProblem(current.error()));
        return;
    }
    if (**current == bytes) return;
    if (!isProgramWritten(**current)) {
        Log::app().info("desktop registration: the {} {} is not as Quorlane wrote it; left as you keep it", what,
                        path.string());
        return;
    }
    (void)writeNew(path, bytes, info.st_mode & 07777, what);
}

// mimeapps.list belongs to the person and the desktop's other programs: the program adds its line
// and changes nothing else, through a link to the file it names, keeping the file's mode.
void addSchemeHandler(const std::filesystem::path& path) {
    constexpr const char* what = "URL handler";
    std::error_code ec;
    std::filesystem::path target = path;
    if (std::filesystem::is_symlink(path, ec)) {
        target = std::filesystem::canonical(path, ec);
        if (ec) {
            Log::app().error("desktop registration: {} is a broken link; left alone", path.string());
            return;
        }
    }
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) {
        const int error = errno;
        if (error != ENOENT || !folderIsThisUsers(target)) {
            Log::app().warn("desktop registration: left {} alone ({}); quorlane:// links may not open Quorlane",
                            target.string(), error == ENOENT ? "its folder belongs to another user" : std::strerror(error));
            return;
        }
        if (auto updated = withSchemeHandler("")) (void)writeNew(target, *updated, 0644, what);
        return;
    }
    if (standingOf(target, info, "mimeapps.list") != Standing::replaceable) return;
    const auto current = readExisting(target);
    if (!current) {
        Log::app().warn("desktop registration: left {} alone ({}); quorlane:// links may not open Quorlane",
                        target.string(), readProblem(current.error()));
        return;
    }
    if (auto updated = withSchemeHandler(current->value_or(""))) (void)writeNew(target, *updated, info.st_mode & 07777, what);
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
    // Lines ended as the file ends its own.
    const bool crlf = mimeapps.find("\r\n") != std::string_view::npos;
    const std::string line = std::string(schemeType) + "=" + std::string(entryName) + (crlf ? "\r" : "");
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < mimeapps.size();) {
        const std::size_t end = mimeapps.find('\n', start);
        lines.emplace_back(mimeapps.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        start = end == std::string_view::npos ? mimeapps.size() : end + 1;
    }
    std::optional<std::size_t> groupEnd;  // where a new line of the defaults group goes
    bool inDefaults = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string text = trimmedText(lines[i]);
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
    if (groupEnd) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*groupEnd), line);
    } else {
        if (!lines.empty() && !trimmedText(lines.back()).empty()) lines.emplace_back(crlf ? "\r" : "");
        lines.emplace_back(std::string(defaultsGroup) + (crlf ? "\r" : ""));
        lines.push_back(line);
    }
    std::string out(marked ? byteOrderMark : std::string_view{});
    for (const auto& text : lines) out += text + "\n";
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
