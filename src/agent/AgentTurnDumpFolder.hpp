#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "geometry/Point.hpp"

namespace quorlane {

// A point the model chose, in image pixels (top-left origin); the label is not drawn.
struct AgentTurnMark {
    Point point;
    std::string label;
};

// Where one turn went: the screenshot, and the copy with the marks when one was written.
struct SavedAgentTurn {
    std::filesystem::path raw;
    std::optional<std::filesystem::path> marked;
};

// The folder agent turns are dumped into, numbered turn-001.png, turn-002.png, ... Screenshots
// show the user's screen, so the folder must be a private one of this user: it is created with
// mode 0700, and one that is a symlink, not a folder, or another user's is refused. Files are
// written with mode 0600. The first saved turn empties the folder, so every run starts at 001.
class AgentTurnDumpFolder {
public:
    explicit AgentTurnDumpFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

    const std::filesystem::path& folder() const { return folder_; }

    // Writes `png` (and, when there are marks and the image decodes, a marked copy). Nothing
    // when the data is empty or the folder is refused; write errors still return the paths.
    std::optional<SavedAgentTurn> save(std::span<const std::uint8_t> png, const std::vector<AgentTurnMark>& marks);

private:
    std::filesystem::path folder_;
    std::mutex mutex_;
    bool cleared_ = false;
    int turn_ = 0;
};

}  // namespace quorlane
