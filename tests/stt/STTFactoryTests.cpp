#include <gtest/gtest.h>

#include "stt/STTFactory.hpp"
