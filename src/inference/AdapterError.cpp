/*
 * Gives each adapter failure a fixed name, returned as a view of a string literal that stays valid
 * throughout the program.
 */
#include "inference/AdapterError.hpp"

#include <utility>

namespace quorlane {

std::string_view adapterErrorName(AdapterError error) {
    switch (error) {
        case AdapterError::wrongObservation: return "wrongObservation";
        case AdapterError::unsupportedImage: return "unsupportedImage";
        case AdapterError::missingMapping: return "missingMapping";
    }
    std::unreachable();
}

}  // namespace quorlane
