#pragma once

namespace fixture {
struct Span {
    int first = 0;
    int last = 0;
};
}  // namespace fixture
