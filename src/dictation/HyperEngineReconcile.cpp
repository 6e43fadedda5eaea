/*
 * Compares two backend lists by membership, ignoring position. With desired {A, B} and current {B,
 * C}, order is {A, B}, add is {A} and drop is {C}; an entry repeated in its list is repeated in
 * the result.
 */
#include "dictation/HyperEngineReconcile.hpp"

#include <algorithm>

namespace quorlane {

HyperEngineReconcile::Plan HyperEngineReconcile::plan(const std::vector<SpeechToTextBackend>& desired,
                                                      const std::vector<SpeechToTextBackend>& current) {
    const auto contains = [](const std::vector<SpeechToTextBackend>& list, SpeechToTextBackend backend) {
        return std::ranges::find(list, backend) != list.end();
    };
    Plan plan{desired, {}, {}};
    for (auto backend : desired)
        if (!contains(current, backend)) plan.add.push_back(backend);
    for (auto backend : current)
        if (!contains(desired, backend)) plan.drop.push_back(backend);
    return plan;
}

}  // namespace quorlane
