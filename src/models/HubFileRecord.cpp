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
    const std::string text = "size " + std::to_string(listed.bytes) + "\nsha256 " + listed.sha256 + "\n";
    return writeFileAtomically(recordPath(file), text, 0644).has_value();
}

std::optional<Listed> read(const fs::path& file) {
    std::error_code error;
    const auto path = recordPath(file);
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > recordLimitBytes || error) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::optional<std::int64_t> bytes;
    std::optional<std::string> digest;
    for (std::string line; std::getline(in, line);) {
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
    return Listed{*bytes, *digest};
}

void remove(const fs::path& file) {
    std::error_code error;
    fs::remove(file, error);
    fs::remove(recordPath(file), error);
}

Verdict judge(const fs::path& file, std::int64_t publishedBytes) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(file, error))) return Verdict::missing;
    if (!fs::is_regular_file(file, error)) return Verdict::damaged;
    const auto size = fs::file_size(file, error);
    if (error) return Verdict::damaged;
    const auto wanted = read(file).transform([](const Listed& listed) { return listed.bytes; }).value_or(publishedBytes);
    return static_cast<std::int64_t>(size) == wanted ? Verdict::complete : Verdict::damaged;
}

}  // namespace quorlane::HubFileRecord
