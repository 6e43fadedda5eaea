#pragma once

#include "app/core/Base.hpp"
#include "app/menu/Menu.hpp"
#include <QWidget>
