#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorlane {

// The model-id scheme and the list of models a configuration can use.
namespace ModelCatalog {

// The repository name of a repository id: the last non-empty piece between "/"; none for an
// empty id or one of slashes only ("owner/name" gives "name", "owner/" gives "owner").
std::optional<std::string> repoKey(std::string_view repoID);

}  // namespace ModelCatalog

}  // namespace quorlane
