/*
 * Builds the address of a repository folder's listing, finds one file in a reply and works out
 * where the listing goes on. A caller asks for the folder's address, searches the body for the
 * file, and follows the next page from the Link header while the file is not found. The functions
 * do no network access and keep no state.
 */
#include "models/HuggingFaceFileListing.hpp"

#include <nlohmann/json.hpp>

#include "base/ParsedURL.hpp"
#include "base/Text.hpp"
#include "models/HuggingFaceHub.hpp"
#include "models/Sha256.hpp"

namespace quorlane::HuggingFaceFileListing {

std::string url(std::string_view base, std::string_view repoID, std::string_view revision, std::string_view filePath) {
    std::string out = std::string(base) + "/api/models/" + HuggingFaceHub::percentEncodedPath(repoID) + "/tree/" +
                      HuggingFaceHub::percentEncodedPath(revision);
    // Only the folder is listed: "a/b.gguf" adds "/a", while a name without a slash lists the
    // root.
    if (const auto slash = filePath.rfind('/'); slash != std::string_view::npos)
        out += "/" + HuggingFaceHub::percentEncodedPath(filePath.substr(0, slash));
    return out;
}

std::optional<Entry> find(std::string_view body, std::string_view path) {
    // Parsing without exceptions turns malformed text into a discarded value, which is no array
    // and so ends here.
    const auto listing = nlohmann::json::parse(body, nullptr, false);
    if (!listing.is_array()) return std::nullopt;
    for (const auto& item : listing) {
        if (!item.is_object() || item.value("type", "") != "file") continue;
        const auto name = item.find("path");
        // The whole path is compared, so "b.gguf" does not find "a/b.gguf".
        if (name == item.end() || !name->is_string() || name->get_ref<const std::string&>() != path) continue;
        Entry entry{.path = std::string(path)};
        const auto size = item.find("size");
        if (size != item.end() && size->is_number_integer()) entry.size = size->get<std::int64_t>();
        if (const auto lfs = item.find("lfs"); lfs != item.end() && lfs->is_object()) {
            const auto oid = lfs->find("oid");
            if (oid != lfs->end() && oid->is_string() && Sha256::isHexDigest(oid->get_ref<const std::string&>()))
                entry.sha256 = Text::lowercased(oid->get_ref<const std::string&>());
            // The size in the LFS part wins over the entry's own, as it belongs to the same object
            // as the digest.
            const auto lfsSize = lfs->find("size");
            if (lfsSize != lfs->end() && lfsSize->is_number_integer()) entry.size = lfsSize->get<std::int64_t>();
        }
        if (entry.size < 1) return std::nullopt;
        return entry;
    }
    return std::nullopt;
}

std::optional<std::string> nextPage(std::string_view linkHeader, std::string_view pageURL) {
    const auto page = ParsedURL::parse(pageURL);
    if (!page) return std::nullopt;
    for (std::size_t at = linkHeader.find('<'); at != std::string_view::npos;) {
        const auto close = linkHeader.find('>', at);
        if (close == std::string_view::npos) return std::nullopt;
        const auto target = linkHeader.substr(at + 1, close - at - 1);
        const auto nextLink = linkHeader.find('<', close);
        // For the last link `nextLink` is npos; the count is then huge and `substr` cuts it at the
        // header's end.
        const auto parameters = Text::lowercased(std::string(linkHeader.substr(close + 1, nextLink - close - 1)));
        at = nextLink;
        if (!parameters.contains("rel=\"next\"") && !parameters.contains("rel=next")) continue;
        std::string absolute(target);
        // A target starting with "//" names a host of its own, so it must not be joined to this
        // page's origin.
        if (target.starts_with('/') && !target.starts_with("//"))
            absolute = page->scheme + "://" + page->hostForURL() + (page->port ? ":" + std::to_string(*page->port) : "") +
                       std::string(target);
        const auto next = ParsedURL::parse(absolute);
        if (!next || next->scheme != page->scheme || next->host != page->host || next->port != page->port) return std::nullopt;
        return absolute;
    }
    return std::nullopt;
}

}  // namespace quorlane::HuggingFaceFileListing
