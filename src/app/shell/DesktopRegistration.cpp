#include "app/shell/DesktopRegistration.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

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

// Writes `bytes` unless the file holds them already. A symbolic link (a dotfile manager's) is
// followed, so the file it points at is replaced, not the link; what is not a regular file (a
// link to /dev/null that keeps programs from changing it, a named pipe) is never written.
void writeIfChanged(const std::filesystem::path& path, std::string_view bytes, const char* what) {
    std::error_code ec;
    std::filesystem::path target = path;
    if (std::filesystem::is_symlink(path, ec)) {
        target = std::filesystem::canonical(path, ec);
        if (ec) {
            Log::app().error("desktop registration: the {} {} is a broken link; left alone", what, path.string());
            return;
        }
    }
    const auto current = readExisting(target);
    if (!current) {
        Log::app().warn("desktop registration: left the {} {} alone: {}", what, target.string(),
                        readProblem(current.error()));
        return;
    }
    if (*current && **current == bytes) return;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) {
        Log::app().error("desktop registration: cannot create the folder of the {}: {}", what, ec.message());
        return;
    }
    if (auto written = writeFileAtomically(target, bytes, 0644); !written)
        Log::app().error("desktop registration: cannot write the {} {}: {}", what, target.string(),
                         written.error().describe());
    else
        Log::app().info("desktop registration: {} updated", what);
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
        writeIfChanged(destination / entry.path().lexically_relative(paths.iconSource), *bytes, "application icon");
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
    const std::string line = std::string(schemeType) + "=" + std::string(entryName);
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
        if (!lines.empty() && !trimmedText(lines.back()).empty()) lines.emplace_back();
        lines.emplace_back(defaultsGroup);
        lines.push_back(line);
    }
    std::string out;
    for (const auto& text : lines) out += text + "\n";
    return out;
}

void ensure(const Paths& paths) {
    if (!paths.dataHome.empty()) {
        if (auto entry = entryText(paths.executable))
            writeIfChanged(paths.dataHome / "applications" / std::string(entryName), *entry, "desktop entry");
        else
            Log::app().error("desktop registration: no desktop entry: {}", entry.error());
        installIcons(paths);
    }
    if (!paths.configHome.empty()) {
        const auto file = paths.configHome / "mimeapps.list";
        const auto current = readExisting(file);
        if (!current)
            Log::app().warn("desktop registration: left {} alone ({}); quorlane:// links may not open Quorlane",
                            file.string(), readProblem(current.error()));
        else if (auto updated = withSchemeHandler(current->value_or("")))
            writeIfChanged(file, *updated, "URL handler");
    }
}

}  // namespace quorlane::DesktopRegistration
