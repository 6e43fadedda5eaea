#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/JsonFwd.hpp"

namespace quorlane {

// Changes values in the text of a JSON document the person keeps by hand, touching no byte the
// change does not need: their other values stay as written (numbers no double holds, bytes that
// are not UTF-8, duplicate keys), and so do their key order, layout, line ends and a byte-order
// mark. What is new is written in the layout of the object it goes into.
namespace JsonTextChange {

// `text` (a JSON object) with the change from `before` to `after` made in it, object by object:
// keys `after` no longer has are removed (each copy of a duplicate key), values that differ are
// set (the last copy of a duplicate key, the one readers take), keys `after` adds are put in (in
// sorted place when the object's keys are sorted, else at its end). Values that are not objects on
// both sides are replaced whole. None when the text is not a JSON object.
// `steps`, when given, counts the members and keys the change went through: a change's cost is
// one pass over them, whatever their number, and this is how that is told without a clock.
std::optional<std::string> applied(std::string_view text, const nlohmann::json& before, const nlohmann::json& after,
                                   std::size_t* steps = nullptr);

}  // namespace JsonTextChange

}  // namespace quorlane
