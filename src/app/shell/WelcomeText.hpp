#pragma once

#include <set>
#include <string>

#include "appmodel/FeatureID.hpp"

namespace quorlane {

// The welcome alert's informative text: the gesture chords, then, when the build registers any of
// them, where in the tray menu the optional AI features are turned on. It names only the menus the
// registered features show, by their titles there. Pure.
namespace WelcomeText {

std::string informative(const std::set<FeatureID>& registered);

}  // namespace WelcomeText

}  // namespace quorlane
