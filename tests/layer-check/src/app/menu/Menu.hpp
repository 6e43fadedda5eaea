#pragma once

#include "app/core/Base.hpp"
