#include "base/FilePreferencesStore.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "base/Json.hpp"
#include "base/Log.hpp"

namespace quorlane {

namespace {

// Far above any real preferences file; a larger file is not ours to load into memory.
constexpr std::uintmax_t kMaximumFileSize = 4 * 1024 * 1024;

nlohmann::json readDocument(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return nlohmann::json::object();
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > kMaximumFileSize) {
        Log::app().warn("Ignoring unreadable preferences file {}", file.string());
        return nlohmann::json::object();
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto parsed = parseJson(bytes.str());
    if (!in || !parsed || !parsed->is_object()) {
        Log::app().warn("Ignoring unreadable preferences file {}", file.string());
        return nlohmann::json::object();
    }
    return std::move(*parsed);
}

std::optional<PreferenceValue> fromJson(const nlohmann::json& v) {
    if (v.is_boolean()) return PreferenceValue(v.get<bool>());
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return PreferenceValue(static_cast<std::int64_t>(u));
        return PreferenceValue(static_cast<double>(u));
    }
    if (v.is_number_integer()) return PreferenceValue(v.get<std::int64_t>());
    if (v.is_number_float()) return PreferenceValue(v.get<double>());
    if (v.is_string()) return PreferenceValue(v.get<std::string>());
    return std::nullopt;  // arrays, objects and nulls are kept in the file but are no preference
}

nlohmann::json toJson(const PreferenceValue& value) {
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) return jsonNumber(v);
            else return nlohmann::json(v);
        },
        value);
}

}  // namespace

FilePreferencesStore::FilePreferencesStore(std::filesystem::path file)
    : path_(std::move(file)), document_(std::make_unique<nlohmann::json>(readDocument(path_))) {}

FilePreferencesStore::~FilePreferencesStore() = default;

std::optional<PreferenceValue> FilePreferencesStore::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = document_->find(key);
    if (it == document_->end()) return std::nullopt;
    return fromJson(*it);
}

void FilePreferencesStore::setValue(std::string_view key, PreferenceValue value) {
    std::lock_guard lock(mutex_);
    (*document_)[std::string(key)] = toJson(value);
    writeLocked();
}

void FilePreferencesStore::removeValue(std::string_view key) {
    std::lock_guard lock(mutex_);
    const auto it = document_->find(key);
    if (it == document_->end()) return;
    document_->erase(it);
    writeLocked();
}

std::optional<AtomicFileError> FilePreferencesStore::lastWriteError() const {
    std::lock_guard lock(mutex_);
    return lastWriteError_;
}

void FilePreferencesStore::writeLocked() {
    auto written = ensurePrivateFolder(path_.parent_path().empty() ? "." : path_.parent_path());
    if (written) written = writeFileAtomically(path_, dumpJson(*document_, 2) + "\n", 0600);
    if (written) {
        lastWriteError_.reset();
        return;
    }
    lastWriteError_ = written.error();
    Log::app().error("Could not save preferences to {}: {}", path_.string(), written.error().describe());
}

}  // namespace quorlane
