#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlane {

// One folder of a Hub repository as its tree listing ("/api/models/<repo>/tree/<revision>") tells
// it: what the download of a single file is checked against.
namespace HuggingFaceFileListing {

struct Entry {
    std::string path;
    std::int64_t size = 0;
    std::optional<std::string> sha256;  // lower-case hex; only files stored in LFS have one

    bool operator==(const Entry&) const = default;
};

// "<base>/api/models/<repoID>/tree/<revision>[/<folder>]", the folder of `filePath`.
std::string url(std::string_view base, std::string_view repoID, std::string_view revision, std::string_view filePath);

// The file `path` of a listing reply's body; none when the body is no listing or lacks the file.
std::optional<Entry> find(std::string_view body, std::string_view path);

// The next page of a listing that the Hub splits into pages: the reply's Link header names it
// (`<url>; rel="next"`, the URL carrying a cursor). None on the last page, and none when the link
// leaves the origin of `pageURL` (a listing never sends the request elsewhere).
std::optional<std::string> nextPage(std::string_view linkHeader, std::string_view pageURL);

}  // namespace HuggingFaceFileListing

}  // namespace quorlane
