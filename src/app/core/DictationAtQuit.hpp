#pragma once

namespace quorlane {

// What became of the dictation under way when the quit began, as the quit notice needs it.
enum class DictationAtQuit {
    // None was under way, it landed, or its text is with the inserter (whose own account names
    // a paste it still owes).
    nothingLost,
    // It did not land within the quit's bound, or it ended without its words.
    lost,
};

}  // namespace quorlane
