#pragma once

// Uses Span, which only an earlier file of a unity batch would have included.
namespace fixture {
inline Span empty() { return {}; }
}  // namespace fixture
