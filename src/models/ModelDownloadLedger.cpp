#include "models/ModelDownloadLedger.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/AtomicFile.hpp"
#include "models/ModelDiskLocator.hpp"
#include "models/NoFollowPath.hpp"
#include "models/Sha256.hpp"

namespace quorlane::ModelDownloadLedger {

namespace fs = std::filesystem;

namespace {

// Holds the models folder's lock for one read and rewrite of the record.
class LedgerLock {
public:
    explicit LedgerLock(const fs::path& root) : fd_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~LedgerLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    LedgerLock(const LedgerLock&) = delete;
    LedgerLock& operator=(const LedgerLock&) = delete;

private:
    int fd_;
};

std::int64_t modifiedNanosecondsOf(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

enum class FileRead { absent, unreadable, newer, read };

// The format this version writes; a record of a later one is a later version's, and left alone.
constexpr int ledgerFormat = 1;

bool isPlain(const fs::path& relative) {
    return std::ranges::none_of(relative, [](const fs::path& part) { return part == ".." || part == "." || part.empty(); }) &&
           !relative.generic_string().ends_with('/');
}

// One form of the record (the record or its spare copy): its entries, or why there are none.
FileRead readLedgerFile(const fs::path& root, const fs::path& path, std::vector<Entry>& out, bool& rebuilt) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? FileRead::absent : FileRead::unreadable;
    if (!S_ISREG(info.st_mode) || static_cast<std::uintmax_t>(info.st_size) > sizeLimitBytes) return FileRead::unreadable;
    std::ifstream in(path, std::ios::binary);
    if (!in) return FileRead::unreadable;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return FileRead::unreadable;
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_object() && document.contains("version") && document["version"].is_number_integer() &&
        document["version"].get<std::int64_t>() > ledgerFormat)
        return FileRead::newer;
    if (!document.is_object() || !document.contains("files") || !document["files"].is_array()) return FileRead::unreadable;
    rebuilt = document.contains("rebuilt") && document["rebuilt"].is_boolean() && document["rebuilt"].get<bool>();
    for (const auto& item : document["files"]) {
        if (!item.is_object()) continue;
        const auto key = item.find("key");
        const auto file = item.find("path");
        const auto bytes = item.find("bytes");
        const auto modified = item.find("modified");
        const auto digest = item.find("sha256");
        if (key == item.end() || !key->is_string() || file == item.end() || !file->is_string() || bytes == item.end() ||
            !bytes->is_number_integer() || modified == item.end() || !modified->is_number_integer())
            continue;
        Entry entry{key->get<std::string>(), fs::path(file->get<std::string>()), bytes->get<std::int64_t>(),
                    modified->get<std::int64_t>(), {}};
        if (digest != item.end() && digest->is_string() && Sha256::isHexDigest(digest->get<std::string>()))
            entry.sha256 = digest->get<std::string>();
        // A path that leaves the folder is no entry of ours, nor one that climbs ("..") anywhere:
        // what we write is already plain, so one that only lands inside after normalising was
        // written by someone else.
        if (entry.path.empty() || entry.path.is_absolute() || !isPlain(entry.path) ||
            !relativeToRoot(root, root / entry.path))
            continue;
        out.push_back(std::move(entry));
    }
    return FileRead::read;
}

Reading readLedger(const fs::path& root) {
    Reading reading;
    const auto main = readLedgerFile(root, recordPath(root), reading.entries, reading.rebuilt);
    if (main == FileRead::read) return reading;
    if (main == FileRead::newer) {
        // What a later version wrote proves nothing to this one, and is never set aside nor written over.
        reading.entries.clear();
        reading.unreadable = reading.newer = true;
        return reading;
    }
    // The record gone or damaged: its spare copy, written before it each time, says as much or more.
    reading.entries.clear();
    const auto spare = readLedgerFile(root, root / spareFileName, reading.entries, reading.rebuilt);
    if (spare == FileRead::read) return reading;
    reading.entries.clear();
    reading.newer = spare == FileRead::newer;
    reading.unreadable = main == FileRead::unreadable || spare != FileRead::absent;
    return reading;
}

bool writeLedger(const fs::path& root, const std::vector<Entry>& entries, bool rebuilt) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& entry : entries)
        files.push_back({{"key", entry.key},
                         {"path", entry.path.generic_string()},
                         {"bytes", entry.bytes},
                         {"modified", entry.modifiedNanoseconds},
                         {"sha256", entry.sha256}});
    nlohmann::json document{{"version", 1}, {"files", std::move(files)}};
    if (rebuilt) document["rebuilt"] = true;
    const std::string text = document.dump(2) + "\n";
    // The spare first: whichever write a crash or a full disk cuts short, one form reads whole.
    return writeFileAtomically(root / spareFileName, text, 0644).has_value() &&
           writeFileAtomically(recordPath(root), text, 0644).has_value();
}

// A name beside `path` that says it did not read and that nothing holds yet.
fs::path freeUnreadableName(const fs::path& path) {
    for (int number = 1; number < 1000; ++number) {
        fs::path candidate = path;
        candidate += std::string(unreadableSuffix) + (number == 1 ? "" : "-" + std::to_string(number));
        struct stat info {};
        if (::lstat(candidate.c_str(), &info) != 0 && errno == ENOENT) return candidate;
    }
    return {};
}

// Under the lock: both forms of a record that does not read go aside and `fresh` replaces them.
// On any failure everything is put back as it was.
std::optional<fs::path> setAsideAndWrite(const fs::path& root, const std::vector<Entry>& fresh) {
    const fs::path forms[] = {recordPath(root), root / spareFileName};
    std::vector<std::pair<fs::path, fs::path>> moved;
    const auto restore = [&moved] {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) ::rename(it->second.c_str(), it->first.c_str());
    };
    for (const auto& form : forms) {
        struct stat info {};
        if (::lstat(form.c_str(), &info) != 0) continue;
        const auto aside = freeUnreadableName(form);
        if (aside.empty() || ::rename(form.c_str(), aside.c_str()) != 0) {
            restore();
            return std::nullopt;
        }
        moved.emplace_back(form, aside);
    }
    if (moved.empty() || !writeLedger(root, fresh, true)) {
        restore();
        return std::nullopt;
    }
    return moved.front().second;
}

}  // namespace

fs::path recordPath(const fs::path& root) { return root / fileName; }

std::optional<fs::path> relativeToRoot(const fs::path& root, const fs::path& file) {
    const fs::path base = root.lexically_normal();
    const fs::path normal = file.lexically_normal();
    auto relative = normal.lexically_relative(base);
    if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
    return relative;
}

std::optional<Entry> entryOf(const fs::path& root, std::string_view key, const fs::path& file, std::string_view sha256) {
    const auto relative = relativeToRoot(root, file);
    if (!relative || key.empty() || !isPlain(*relative)) return std::nullopt;
    const auto info = NoFollowPath::status(root, *relative);
    if (!info || !S_ISREG(info->st_mode)) return std::nullopt;
    return Entry{ModelDiskLocator::lowercasedKey(key), *relative, static_cast<std::int64_t>(info->st_size),
                 modifiedNanosecondsOf(*info), std::string(sha256)};
}

std::optional<fs::path> mend(const fs::path& root, std::span<const Entry> proved) {
    const LedgerLock lock(root);
    if (const auto reading = readLedger(root); !reading.unreadable || reading.newer) return std::nullopt;
    return setAsideAndWrite(root, std::vector<Entry>(proved.begin(), proved.end()));
}

bool recordFinished(const fs::path& root, std::string_view key, const fs::path& file, std::string_view sha256) {
    const auto relative = relativeToRoot(root, file);
    if (!relative || key.empty()) return false;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    Entry entry{ModelDiskLocator::lowercasedKey(key), *relative, static_cast<std::int64_t>(info.st_size),
                modifiedNanosecondsOf(info), std::string(sha256)};
    const LedgerLock lock(root);
    auto reading = readLedger(root);
    if (reading.newer) return false;
    // Nothing the old record said can be proved from it: the new one starts with this download.
    if (reading.unreadable) return setAsideAndWrite(root, {entry}).has_value();
    auto& all = reading.entries;
    std::erase_if(all, [&](const Entry& old) { return old.path.lexically_normal() == entry.path; });
    all.push_back(std::move(entry));
    return writeLedger(root, all, reading.rebuilt);
}

Reading read(const fs::path& root) { return readLedger(root); }

std::vector<Entry> entries(const fs::path& root) { return readLedger(root).entries; }

bool forget(const fs::path& root, std::span<const fs::path> files) {
    std::vector<fs::path> relatives;
    for (const auto& file : files)
        if (auto relative = relativeToRoot(root, file)) relatives.push_back(std::move(*relative));
    if (relatives.empty()) return true;
    const LedgerLock lock(root);
    auto reading = readLedger(root);
    if (reading.unreadable) return false;
    auto& all = reading.entries;
    const auto before = all.size();
    std::erase_if(all, [&](const Entry& entry) {
        return std::ranges::find(relatives, entry.path.lexically_normal()) != relatives.end();
    });
    return all.size() == before || writeLedger(root, all, reading.rebuilt);
}

bool isUnchanged(const fs::path& root, const Entry& entry) {
    const auto found = NoFollowPath::status(root, entry.path.lexically_normal());
    if (!found || !S_ISREG(found->st_mode)) return false;
    const struct stat& info = *found;
    return static_cast<std::int64_t>(info.st_size) == entry.bytes && modifiedNanosecondsOf(info) == entry.modifiedNanoseconds;
}

}  // namespace quorlane::ModelDownloadLedger
