#include "models/ModelDiskLocator.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "base/Text.hpp"

namespace quorlane::ModelDiskLocator {

namespace fs = std::filesystem;

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isHidden(const fs::path& path) {
    const std::string name = path.filename().native();
    return !name.empty() && name.front() == '.';
}

}  // namespace

std::string lowercasedName(std::string_view name) {
    // Most names are ASCII; the general mapping is only needed for the others.
    if (isAscii(name)) {
        std::string out(name);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return Text::lowercased(name);
}

std::string lowercasedKey(std::string_view key) { return lowercasedName(key); }

bool nameContainsKey(std::string_view lowercasedName, std::string_view lowercasedKey) {
    return !lowercasedKey.empty() && lowercasedName.find(lowercasedKey) != std::string_view::npos;
}

bool isHeldByADownload(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    bool held = false;
    // A shared lock taken for an instant: a writer's exclusive one refuses it.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) held = errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

namespace {

// A partial a download holds, or the validator beside one (".<file>.resume" of ".<file>.incomplete").
bool belongsToARunningDownload(const fs::path& file) {
    const std::string name = file.filename().string();
    if (name.ends_with(incompleteSuffix)) return isHeldByADownload(file);
    constexpr std::string_view validatorSuffix = ".resume";
    if (!name.starts_with('.') || !name.ends_with(validatorSuffix)) return false;
    const std::string partial = name.substr(0, name.size() - validatorSuffix.size()) + std::string(incompleteSuffix);
    return isHeldByADownload(file.parent_path() / partial);
}

}  // namespace

TreeScan scanTree(const fs::path& root, std::stop_token stop, std::int64_t maximumItems, bool stopAtIncomplete) {
    TreeScan scan;
    std::error_code error;
    // The root itself is followed: it is the folder the caller chose.
    const auto rootStatus = fs::status(root, error);
    if (error) return scan;
    if (fs::is_regular_file(rootStatus)) {
        const auto size = fs::file_size(root, error);
        if (!error) scan.bytes = static_cast<std::int64_t>(size);
        return scan;
    }
    if (!fs::is_directory(rootStatus)) return scan;

    std::int64_t items = 0;
    fs::path canonicalRoot;  // found at the first link
    std::deque<fs::path> pending{root};
    while (!pending.empty()) {
        const fs::path folder = std::move(pending.front());
        pending.pop_front();
        fs::directory_iterator it(folder, error);
        if (error) continue;  // an unreadable folder adds nothing
        for (const fs::directory_iterator end; it != end; it.increment(error)) {
            if (error) break;
            if (items >= maximumItems || stop.stop_requested()) return scan;
            ++items;
            const fs::directory_entry& entry = *it;
            if (entry.path().filename().native().ends_with(incompleteSuffix)) {
                scan.hasIncompleteBlob = true;
                if (stopAtIncomplete) return scan;
            }
            std::error_code itemError;
            const auto status = entry.symlink_status(itemError);
            if (itemError) continue;
            if (fs::is_regular_file(status)) {
                // What a running download (here or in another instance) is writing is not on
                // disk yet: no row counts it, nor offers to delete it.
                if (belongsToARunningDownload(entry.path())) continue;
                const auto size = entry.file_size(itemError);
                if (!itemError) scan.bytes += static_cast<std::int64_t>(size);
            } else if (fs::is_symlink(status)) {
                // A model file that links to the person's own copy is read through the link: its
                // bytes count for the model as readiness counts the file (not in the folder's
                // total, which holds only what lies in it).
                const auto target = fs::status(entry.path(), itemError);
                if (itemError || !fs::is_regular_file(target)) continue;
                // A link to a file of the same tree (a Hub cache's snapshot of its blobs) is
                // counted once, as that file.
                if (canonicalRoot.empty()) canonicalRoot = fs::canonical(root, itemError);
                const auto pointed = fs::canonical(entry.path(), itemError);
                if (itemError || pointed.native().starts_with(canonicalRoot.native() + "/")) continue;
                const auto size = fs::file_size(entry.path(), itemError);
                if (!itemError) scan.linkedBytes += static_cast<std::int64_t>(size);
            } else if (fs::is_directory(status)) {
                pending.push_back(entry.path());
            }
        }
        error.clear();
    }
    return scan;
}

void walkDirectories(const fs::path& root, std::stop_token stop,
                     const std::function<bool(const fs::directory_entry&, fs::file_status)>& visit) {
    std::deque<fs::path> pending{root};
    std::size_t listed = 0;
    while (!pending.empty()) {
        if (listed >= maximumListedDirectories || stop.stop_requested()) break;
        const fs::path folder = std::move(pending.front());
        pending.pop_front();
        ++listed;
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error) continue;  // an unreadable folder adds nothing
        for (const fs::directory_iterator end; it != end; it.increment(error)) {
            if (error) break;
            const fs::directory_entry& entry = *it;
            std::error_code itemError;
            const auto status = entry.symlink_status(itemError);
            if (itemError) continue;
            if (visit(entry, status) && fs::is_directory(status)) pending.push_back(entry.path());
        }
    }
}

std::vector<fs::path> matchingDirectories(std::string_view key, const fs::path& root, std::stop_token stop) {
    std::vector<fs::path> matches;
    const std::string wanted = lowercasedKey(key);
    if (wanted.empty()) return matches;
    walkDirectories(root, stop, [&](const fs::directory_entry& entry, fs::file_status status) {
        if (!fs::is_directory(status) || isHidden(entry.path())) return false;
        if (!nameContainsKey(lowercasedName(entry.path().filename().native()), wanted)) return true;
        matches.push_back(entry.path());
        return false;
    });
    return matches;
}

bool hasIncompleteBlob(std::string_view key, const fs::path& root, std::stop_token stop) {
    for (const auto& folder : matchingDirectories(key, root, stop))
        if (scanTree(folder, stop, maximumItemsPerTree, true).hasIncompleteBlob) return true;
    return false;
}

std::int64_t directorySize(const fs::path& path, std::stop_token stop) {
    const auto scan = scanTree(path, stop);
    return scan.bytes + scan.linkedBytes;
}

std::int64_t sizeBytes(std::string_view key, const fs::path& root, std::stop_token stop) {
    std::int64_t total = 0;
    for (const auto& folder : matchingDirectories(key, root, stop)) total += directorySize(folder, stop);
    return total;
}

std::int64_t Folder::sizeBytes(std::string_view key, std::stop_token stop) const {
    return ModelDiskLocator::sizeBytes(key, root_, stop);
}

bool Folder::hasIncompleteBlob(std::string_view key, std::stop_token stop) const {
    return ModelDiskLocator::hasIncompleteBlob(key, root_, stop);
}

SpeechModelDiskProbe speechModelDiskProbe(fs::path root) {
    return SpeechModelDiskProbe{
        [root](std::string_view key) { return hasIncompleteBlob(key, root); },
        [root](std::string_view key) { return sizeBytes(key, root); },
    };
}

}  // namespace quorlane::ModelDiskLocator
