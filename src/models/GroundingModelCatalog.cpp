/*
 * Serves the fixed catalogue of grounding models and the lookups on it. Each lookup goes through a
 * table built for the current Hub address and kept for the life of the process, so the spans and
 * pointers handed out stay usable. Model ids are row ids behind a fixed prefix, and the
 * conversions between them do not consult the table.
 */
#include "models/GroundingModelCatalog.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "models/GroundingModelDownloader.hpp"
#include "models/HuggingFaceHub.hpp"

namespace quorlane::GroundingModelCatalog {

namespace {

// Ties each GGUF row id to the repository name, a colon and the file name that makeRows spells out
// again, so a change to one constant alone fails to compile.
static_assert(locateAnythingCppQ8.substr(0, locateAnythingCppRepo.size()) == locateAnythingCppRepo &&
              locateAnythingCppQ8.substr(locateAnythingCppRepo.size()) == ":locate-anything-q8_0.gguf");
static_assert(locateAnythingCppQ4.substr(0, locateAnythingCppRepo.size()) == locateAnythingCppRepo &&
              locateAnythingCppQ4.substr(locateAnythingCppRepo.size()) == ":locate-anything-q4_k.gguf");

// Values are given by position and must follow the field order of GroundingModelSpec. The MLX rows
// have no file name or download URL and are left out of supported().
std::vector<GroundingModelSpec> makeRows(const std::string& hub) {
    const std::string repo(locateAnythingCppRepo);
    return std::vector<GroundingModelSpec>{
        {std::string(locateAnythingCppQ8), repo, "locate-anything-q8_0.gguf", "LocateAnything 3B GGUF (q8_0)",
         6'300'000'000, true, BackendCategory::native, "locate-anything-q8_0",
         HuggingFaceHub::fileURL(hub, repo, "locate-anything-q8_0.gguf")},
        {std::string(locateAnythingCppQ4), repo, "locate-anything-q4_k.gguf", "LocateAnything 3B GGUF (q4_k)",
         4'700'000'000, true, BackendCategory::native, "locate-anything-q4_k",
         HuggingFaceHub::fileURL(hub, repo, "locate-anything-q4_k.gguf")},
        {std::string(locateAnything8Bit), std::string(locateAnything8Bit), std::nullopt,
         "LocateAnything 3B (8-bit MLX)", 4'140'000'000, false, BackendCategory::mlx, std::nullopt, std::nullopt},
        {std::string(locateAnything4Bit), std::string(locateAnything4Bit), std::nullopt,
         "LocateAnything 3B (4-bit MLX)", 2'960'000'000, false, BackendCategory::mlx, std::nullopt, std::nullopt},
    };
}

// The rows for the Hub address of this moment, read the way every other Hub request reads it.
// Rows handed out earlier stay valid: one immutable table per address ever seen, and only the
// few addresses a process meets. Never destroyed: a look left behind in a models folder that
// stopped answering may read them after the process began to end.
const std::vector<GroundingModelSpec>& rows() {
    static auto& mutex = *new std::mutex;
    static auto& tables = *new std::map<std::string, std::unique_ptr<const std::vector<GroundingModelSpec>>, std::less<>>;
    std::string hub = HuggingFaceHub::baseURL();
    std::lock_guard lock(mutex);
    // A new address inserts an empty pointer, which is filled under the same lock. Later
    // insertions do not move the vector it points to, so the returned reference outlives the lock.
    auto& table = tables[hub];
    if (!table) table = std::make_unique<const std::vector<GroundingModelSpec>>(makeRows(hub));
    return *table;
}

}  // namespace

std::span<const GroundingModelSpec> known() { return rows(); }

// Returns copies, unlike known(), which gives a view of the shared table.
std::vector<GroundingModelSpec> supported() {
    std::vector<GroundingModelSpec> out;
    for (const auto& row : rows())
        if (row.runtimeSupported) out.push_back(row);
    return out;
}

// Both GGUF rows share one repository id, so looking up that id gives the q8_0 row, which comes
// first; the q4_k row is reached only by its full id.
const GroundingModelSpec* spec(std::string_view id) {
    for (const auto& row : rows())
        if (row.id == id || row.repoID == id) return &row;
    return nullptr;
}

// Does not check that the row exists.
std::string modelID(std::string_view id) { return std::string(locateAnythingPrefix) + std::string(id); }

std::optional<std::string> id(std::string_view modelID) {
    if (!modelID.starts_with(locateAnythingPrefix)) return std::nullopt;
    // A model id that is just the prefix gives an empty string, not nullopt.
    return std::string(modelID.substr(locateAnythingPrefix.size()));
}

std::optional<std::filesystem::path> localModelURL(std::string_view id, const std::filesystem::path& directory) {
    const auto* row = spec(id);
    if (row == nullptr) return std::nullopt;
    return GroundingModelDownloader::localModelURL(*row, directory);
}

std::int64_t approxBytes(std::string_view id, std::int64_t fallback) {
    const auto* row = spec(id);
    // For example, the GGUF repository id gives 6'300'000'000, the size of the q8_0 row.
    return row == nullptr ? fallback : row->approxBytes;
}

}  // namespace quorlane::GroundingModelCatalog
