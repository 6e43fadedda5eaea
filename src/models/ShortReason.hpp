#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "models/ModelStatus.hpp"

namespace quorlane {

// A failure's reason where a line has little room: a row of the tray menu, the dictation
// indicator's subtitle. A menu row is as wide as its text, so a reason that names a file (a model
// folder deep in the data home) would stretch the whole submenu across the screen. The line says
// why in a few words; the whole reason stays where it has room (the Models pane, a tooltip).
namespace ShortReason {

// The most user-perceived characters a shortened reason takes, "…" included. The downloader's own
// clauses ("the disk is full — free some space and try again") fit whole.
inline constexpr std::size_t maxLength = 48;

// `reason` without the paths and addresses it names (with the "at", "in", "to"… that led to
// one), on one line, cut at a word's end with "…" when it is still longer than maxLength. A
// reason that is nothing but a path keeps the path's last name.
std::string shortened(std::string_view reason);

// `status.menuLabel()` with a failure's reason shortened.
std::string label(const ModelStatus& status);

// The whole reason when `label` shortened it (the row's tooltip), otherwise empty.
std::string fullReason(const ModelStatus& status);

}  // namespace ShortReason

}  // namespace quorlane
