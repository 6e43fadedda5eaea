#pragma once

#include "app/shell/Top.hpp"
#include "base/Text.hpp"
