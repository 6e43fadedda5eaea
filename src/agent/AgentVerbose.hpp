#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "agent/AgentTurnDumpFolder.hpp"
#include "geometry/Point.hpp"
#include "geometry/Size.hpp"
#include "models/ModelCoordinateSpace.hpp"

namespace quorlane {

// Debugging aids for the computer-use agent, switched on by QUORLANE_AGENT_VERBOSE: numbered
// screenshots of every turn (with the chosen points marked), trace lines on stderr, and the
// mapping of model points into image pixels for those marks.
namespace AgentVerbose {

using Mark = AgentTurnMark;

// 0 when QUORLANE_AGENT_VERBOSE is unset, empty or "0"; 2 for "full" or "2"; 1 otherwise.
// Read from the environment on every call.
int level();
// The rule behind level() for one value of the variable (null when unset).
int levelFor(const char* value);
bool isOn();

// The coordinate space of the current model's points (image pixels at first).
ModelCoordinateSpace activeSpace();
void setActiveSpace(ModelCoordinateSpace space);

// A point in `space` as image pixels of an image of `imageSize`.
Point mapToImage(Point point, Size imageSize, ModelCoordinateSpace space);
// The same in activeSpace().
Point mapToImage(Point point, Size imageSize);

// Writes the line to stderr, adding a line feed when it has none.
void emit(std::string_view line);

// The per-user dump folder: $XDG_RUNTIME_DIR/quorlane-agent-turns when that is an existing
// absolute folder, else <temp>/quorlane-agent-turns-<uid>.
std::filesystem::path dumpDirFor(const char* runtimeDir, const std::filesystem::path& tempDir, uid_t uid);
// dumpDirFor() of this process, computed once.
const std::filesystem::path& dumpDir();

// Saves one turn into dumpDir() when level() > 0; nothing when off or the data is empty.
std::optional<SavedAgentTurn> saveTurn(std::span<const std::uint8_t> png, const std::vector<Mark>& marks);

// The image with a red cross-hair and circle over every mark, as PNG; none when the data does
// not decode. Line width max(W/400, 2), circle radius max(W/80, 8) for an image W pixels wide.
std::optional<std::vector<std::uint8_t>> annotate(std::span<const std::uint8_t> png, const std::vector<Mark>& marks);
double markLineWidth(int imageWidth);
double markRadius(int imageWidth);

}  // namespace AgentVerbose

}  // namespace quorlane
