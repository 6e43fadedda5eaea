/*
 * Measures a Span, including the header that defines it.
 */
#pragma once

#include "lib/Span.hpp"

namespace fixture {
inline int width(Span span) { return span.last - span.first; }
}  // namespace fixture
