#pragma once

#include <string_view>

namespace quorlane {

// The model adapters' own failures; they carry no text.
enum class AdapterError {
    wrongObservation,  // the adapter does not serve this observation case
    unsupportedImage,  // the window snapshot is not held as PNG bytes
    missingMapping,    // model points need mapping but the parse context has no observation
};

std::string_view adapterErrorName(AdapterError error);

}  // namespace quorlane
