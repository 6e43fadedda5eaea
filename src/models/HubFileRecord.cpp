/*
 * Keeps a small text record beside a model file and judges the file by it. A finished download is
 * stamped and written; later calls read the record, change one field and write it back whole, so
 * the parts they don't touch survive. Judging compares sizes only, while the finding of the last
 * hash is kept with the file's identity and counts just as long as that identity holds. The
 * functions share no state but the two files on disk, and there is no lock between a read and the
 * write that follows it.
 */
#include "models/HubFileRecord.hpp"

#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <system_error>
#include <utility>

#include "base/AtomicFile.hpp"
#include "models/Sha256.hpp"

namespace quorlane::HubFileRecord {

namespace fs = std::filesystem;

namespace {

// A larger file is not taken for a record, which bounds what is read into memory.
constexpr std::size_t recordLimitBytes = 4096;

// "<size> <modified> <inode> <changed> matches|differs"
std::optional<Listed::Check> hubRecordCheck(std::string_view text) {
    // Filled in the order size, modified, inode, changed. Each number must end at a space, which
    // is cut off with it: "5 7 9 11 matches" leaves exactly "matches" after four rounds. Negative
    // numbers are refused before the casts to unsigned below.
    std::int64_t numbers[4] = {};
    for (auto& number : numbers) {
        const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (failure != std::errc{} || end == text.data() + text.size() || *end != ' ' || number < 0) return std::nullopt;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
    }
    if (text != "matches" && text != "differs") return std::nullopt;
    return Listed::Check{{static_cast<std::uint64_t>(numbers[0]), numbers[1], static_cast<std::uint64_t>(numbers[2]), numbers[3]},
                         text == "matches"};
}

}  // namespace

fs::path recordPath(const fs::path& file) { return file.parent_path() / ("." + file.filename().string() + ".listed"); }

Listed stamped(const fs::path& file, Listed listed) {
    struct stat info {};
    // A link is not followed: its own time would say nothing of the model's bytes, so it gets 0.
    // For a regular file, 5 seconds and 20 nanoseconds give 5000000020.
    listed.modifiedNanoseconds = ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)
                                     ? static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec
                                     : 0;
    // Call this only once the bytes have matched the digest, since the match is set here without
    // hashing. When no identity can be had, `checked` stays as it was passed in.
    if (const auto identity = ModelFileIdentity::at(file)) listed.checked = Listed::Check{*identity, true};
    return listed;
}

bool write(const fs::path& file, const Listed& listed) {
    std::string text = "size " + std::to_string(listed.bytes) + "\nsha256 " + listed.sha256 + "\n";
    // Fields at their default get no line; reading starts from the same defaults, so they come
    // back equal.
    if (listed.modifiedNanoseconds != 0) text += "modified " + std::to_string(listed.modifiedNanoseconds) + "\n";
    if (!listed.unreadableBy.empty()) text += "unreadable-by " + listed.unreadableBy + "\n";
    if (const auto& c = listed.checked)
        text += "checked " + std::to_string(c->identity.size) + " " + std::to_string(c->identity.modifiedNanoseconds) + " " +
                std::to_string(c->identity.inode) + " " + std::to_string(c->identity.changedNanoseconds) +
                (c->matches ? " matches\n" : " differs\n");
    return writeFileAtomically(recordPath(file), text, 0644).has_value();
}

std::optional<Listed> read(const fs::path& file) {
    std::error_code error;
    const auto path = recordPath(file);
    // On an error `file_size` gives the largest value there is, so the limit refuses that case as
    // well.
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > recordLimitBytes || error) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::optional<std::int64_t> bytes;
    std::optional<std::string> digest;
    std::string unreadableBy;
    std::int64_t modified = 0;
    std::optional<Listed::Check> checked;
    for (std::string line; std::getline(in, line);) {
        // Lines may come in any order and unknown ones are skipped. A malformed "checked" line
        // costs only the finding, not the record: the bytes then count as not hashed.
        if (line.starts_with("checked ")) checked = hubRecordCheck(std::string_view(line).substr(8));
        if (line.starts_with("modified ")) {
            const std::string_view text = std::string_view(line).substr(9);
            std::int64_t value = 0;
            const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (failure == std::errc{} && end == text.data() + text.size()) modified = value;
        }
        // A bare "unreadable" names no reader: no reader honours it, so the file is tried again.
        if (line.starts_with("unreadable-by ")) unreadableBy = line.substr(14);
        if (line.starts_with("size ")) {
            const std::string_view text = std::string_view(line).substr(5);
            std::int64_t value = 0;
            const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (failure == std::errc{} && end == text.data() + text.size() && value > 0) bytes = value;
        } else if (line.starts_with("sha256 ")) {
            const std::string text = line.substr(7);
            if (Sha256::isHexDigest(text)) digest = text;
        }
    }
    // Size and digest are the two facts a record can't do without; the others may be missing.
    if (!bytes || !digest) return std::nullopt;
    return Listed{*bytes, *digest, std::move(unreadableBy), modified, checked};
}

void remove(const fs::path& file) {
    std::error_code error;
    // The file goes first: a stop between the two steps leaves a record without a file, which is
    // judged as missing.
    fs::remove(file, error);
    fs::remove(recordPath(file), error);
}

bool markUnreadable(const fs::path& file, const std::string& reader) {
    auto listed = read(file);
    // A line break in the name would end its line early, and the rest could be read as another
    // field.
    if (!listed || reader.empty() || reader.find('\n') != std::string::npos) return false;
    listed->unreadableBy = reader;
    return write(file, *listed);
}

bool noteChecked(const fs::path& file, const ModelFileIdentity& identity, bool matches) {
    auto listed = read(file);
    if (!listed) return false;
    const Listed::Check check{identity, matches};
    if (listed->checked == check) return true;
    listed->checked = check;
    return write(file, *listed);
}

std::optional<bool> checkedMatches(const fs::path& file, const Listed& listed) {
    if (!listed.checked) return std::nullopt;
    const auto now = ModelFileIdentity::at(file);
    // Any change of size, times or inode voids the finding, in either direction: a file that once
    // differed is also unknown again after a change.
    if (!now || !(*now == listed.checked->identity)) return std::nullopt;
    return listed.checked->matches;
}

bool isInTheWay(const fs::path& path) {
    std::error_code error;
    // The first test looks at the link itself and the second follows it. So a link to a regular
    // file is not in the way, while a dangling link is.
    return fs::exists(fs::symlink_status(path, error)) && !fs::is_regular_file(path, error);
}

Verdict judge(const fs::path& file, std::int64_t publishedBytes, const std::string& reader) {
    return judge(file, read(file), publishedBytes, reader);
}

Verdict judge(const fs::path& file, const std::optional<Listed>& listed, std::int64_t publishedBytes, const std::string& reader) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(file, error))) return Verdict::missing;
    if (isInTheWay(file)) return Verdict::inTheWay;
    const auto size = fs::file_size(file, error);
    if (error) return Verdict::damaged;
    if (!listed && publishedBytes < 1) return size > 0 ? Verdict::complete : Verdict::damaged;
    // The record outranks the published size: with 1000 bytes recorded and 1200 published, a file
    // of 1000 is complete and one of 1200 damaged.
    const auto wanted = listed ? listed->bytes : publishedBytes;
    if (static_cast<std::int64_t>(size) != wanted) return Verdict::damaged;
    // Reached only when the size fits, so a damaged file is reported as damaged even if a reader
    // has marked it.
    return listed && !listed->unreadableBy.empty() && listed->unreadableBy == reader ? Verdict::unreadable
                                                                                      : Verdict::complete;
}

}  // namespace quorlane::HubFileRecord
