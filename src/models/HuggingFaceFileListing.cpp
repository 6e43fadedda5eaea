#include "models/HuggingFaceFileListing.hpp"

#include <nlohmann/json.hpp>

#include "base/Text.hpp"
#include "models/HuggingFaceHub.hpp"
#include "models/Sha256.hpp"

namespace quorlane::HuggingFaceFileListing {

std::string url(std::string_view base, std::string_view repoID, std::string_view revision, std::string_view filePath) {
    std::string out = std::string(base) + "/api/models/" + HuggingFaceHub::percentEncodedPath(repoID) + "/tree/" +
                      HuggingFaceHub::percentEncodedPath(revision);
    if (const auto slash = filePath.rfind('/'); slash != std::string_view::npos)
        out += "/" + HuggingFaceHub::percentEncodedPath(filePath.substr(0, slash));
    return out;
}

std::optional<Entry> find(std::string_view body, std::string_view path) {
    const auto listing = nlohmann::json::parse(body, nullptr, false);
    if (!listing.is_array()) return std::nullopt;
    for (const auto& item : listing) {
        if (!item.is_object() || item.value("type", "") != "file") continue;
        const auto name = item.find("path");
        if (name == item.end() || !name->is_string() || name->get_ref<const std::string&>() != path) continue;
        Entry entry{.path = std::string(path)};
        const auto size = item.find("size");
        if (size != item.end() && size->is_number_integer()) entry.size = size->get<std::int64_t>();
        if (const auto lfs = item.find("lfs"); lfs != item.end() && lfs->is_object()) {
            const auto oid = lfs->find("oid");
            if (oid != lfs->end() && oid->is_string() && Sha256::isHexDigest(oid->get_ref<const std::string&>()))
                entry.sha256 = Text::lowercased(oid->get_ref<const std::string&>());
            const auto lfsSize = lfs->find("size");
            if (lfsSize != lfs->end() && lfsSize->is_number_integer()) entry.size = lfsSize->get<std::int64_t>();
        }
        if (entry.size < 1) return std::nullopt;
        return entry;
    }
    return std::nullopt;
}

}  // namespace quorlane::HuggingFaceFileListing
