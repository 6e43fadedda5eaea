#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlane {

// Vim's own X11 client-server messages, as a gvim answers them (it registers as a server, "GVIM"
// unless started otherwise or as root): the servers listed on the root window, an expression
// sent to one, its reply. Used to ask a gvim its mode before keys go to it. Pure.
namespace VimServer {

struct Entry {
    std::uint64_t window = 0;  // the server's communication window (gvim's main window)
    std::string name;
};

// The root window's "VimRegistry": one "<hex window> <name>" per server, each ended by a NUL.
std::vector<Entry> registryEntries(std::string_view registry);
// What is appended to the server's "Comm" property to have `expression` evaluated, the reply
// going to `replyWindow` under `serial`.
std::string expressionRequest(std::string_view serverName, std::string_view expression, std::uint64_t replyWindow,
                              std::uint32_t serial);
// The result in a "Comm" reply for `serial`; none when the property holds no reply for it or the
// expression failed there.
std::optional<std::string> expressionResult(std::string_view replies, std::uint32_t serial);

// Whether keys go in as text in vim's mode as mode() names it: Insert, Replace and the command
// line insert a register's text there; every other mode (Normal, Visual, Select, a prompt) reads
// keys as commands.
bool modeInsertsText(std::string_view mode);

}  // namespace VimServer

}  // namespace quorlane
