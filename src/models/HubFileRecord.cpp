#include "models/HubFileRecord.hpp"

#include <charconv>
#include <fstream>
#include <system_error>

#include "base/AtomicFile.hpp"
#include "models/Sha256.hpp"

namespace quorlane::HubFileRecord {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t recordLimitBytes = 4096;

}  // namespace

fs::path recordPath(const fs::path& file) { return file.parent_path() / ("." + file.filename().string() + ".listed"); }

bool write(const fs::path& file, const Listed& listed) {
    std::string text = "size " + std::to_string(listed.bytes) + "\nsha256 " + listed.sha256 + "\n";
    if (listed.unreadable) text += "unreadable\n";
    return writeFileAtomically(recordPath(file), text, 0644).has_value();
}

std::optional<Listed> read(const fs::path& file) {
    std::error_code error;
    const auto path = recordPath(file);
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > recordLimitBytes || error) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::optional<std::int64_t> bytes;
    std::optional<std::string> digest;
    bool unreadable = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "unreadable") unreadable = true;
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
    if (!bytes || !digest) return std::nullopt;
    return Listed{*bytes, *digest, unreadable};
}

void remove(const fs::path& file) {
    std::error_code error;
    fs::remove(file, error);
    fs::remove(recordPath(file), error);
}

bool markUnreadable(const fs::path& file) {
    auto listed = read(file);
    if (!listed) return false;
    listed->unreadable = true;
    return write(file, *listed);
}

bool isInTheWay(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error)) && !fs::is_regular_file(path, error);
}

Verdict judge(const fs::path& file, std::int64_t publishedBytes) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(file, error))) return Verdict::missing;
    if (isInTheWay(file)) return Verdict::inTheWay;
    const auto size = fs::file_size(file, error);
    if (error) return Verdict::damaged;
    const auto listed = read(file);
    if (!listed && publishedBytes < 1) return size > 0 ? Verdict::complete : Verdict::damaged;
    const auto wanted = listed ? listed->bytes : publishedBytes;
    if (static_cast<std::int64_t>(size) != wanted) return Verdict::damaged;
    return listed && listed->unreadable ? Verdict::unreadable : Verdict::complete;
}

}  // namespace quorlane::HubFileRecord
