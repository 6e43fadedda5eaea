/*
 * Checks how a failure reason is cut down to fit a status label, and when the full text is offered
 * beside it. A table feeds reasons through shortened() and compares exact results: whitespace is
 * tidied, paths and addresses go, and what is still too long ends in an ellipsis. The status test
 * then shows that label() wraps the shortened text and that fullReason() is empty when nothing was
 * lost.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Text.hpp"
#include "models/ModelStatus.hpp"
#include "models/ShortReason.hpp"

namespace quorlane {
namespace models_ShortReasonTests {

TEST(ShortReason, SaysWhyInAFewWordsWithoutPaths) {
    struct Row {
        std::string reason, row;
    };
    const std::string home = "/home/ada/.local/share/quorlane/models";
    // Each round adds one visible character made of two code points, three bytes in UTF-8. The
    // text is therefore exactly maxLength characters long but three times that in bytes, and a
    // limit counted in bytes would cut it.
    const std::string decomposed = [] {
        std::string text;
        for (std::size_t i = 0; i < ShortReason::maxLength; ++i) text += "u\u0308";
        return text;
    }();
    // The rows fix the limit at its edge. The "disk is full" reason has 48 characters and stays
    // whole. In the damaged-file row "been" would end at 48 and leave no room for the ellipsis, so
    // the cut falls after "has", 44 characters in all. The row of 60 x's has no word end to cut at
    // and is cut inside the word instead.
    const std::vector<Row> rows{
        // Short reasons are kept whole, the longest clause the downloader writes included.
        {"the connection was cut \u2014 try again", "the connection was cut \u2014 try again"},
        {"the disk is full \u2014 free some space and try again", "the disk is full \u2014 free some space and try again"},
        {"unsupported locale", "unsupported locale"},
        {"", ""},
        {"ggerganov/whisper.cpp has no such file", "ggerganov/whisper.cpp has no such file"},  // a repository, no path
        {"the Hub answered HTTP 502 / 504", "the Hub answered HTTP 502 / 504"},
        {decomposed, decomposed},  // counted in characters, not bytes
        // Paths go, with the word that led to them; what followed them stays.
        {"cannot create the model folder " + home + "/ggerganov/whisper.cpp", "cannot create the model folder"},
        {"no Whisper weights file in " + home + "/ggerganov/whisper.cpp", "no Whisper weights file"},
        {"cannot read \"/home/ada/my recordings/take.wav\": Permission denied", "cannot read: Permission denied"},
        {"cannot read /home/ada/my recordings/take.wav: Permission denied", "cannot read: Permission denied"},
        {"could not reach http://127.0.0.1:8080/v1/audio/transcriptions (connection refused)",
         "could not reach (connection refused)"},
        {"cannot load\nthe model  file", "cannot load the model file"},
        {home + "/whisper.cpp/", "whisper.cpp"},  // nothing but a path: its last name
        // Still too long: cut at a word's end, nothing dangling before the "\u2026".
        {"something else is in the way at " + home + "/x.gguf, where the Nemotron model file goes \u2014 move it away",
         "something else is in the way, where the\u2026"},
        {"the Nemotron model file was damaged and has been removed; download it again",
         "the Nemotron model file was damaged and has\u2026"},
        {"the model could not be loaded: a fault inside \u2014 see the Models pane",
         "the model could not be loaded: a fault inside\u2026"},
        {std::string(60, 'x'), std::string(ShortReason::maxLength - 1, 'x') + "\u2026"},
    };
    for (const Row& r : rows) {
        const std::string row = ShortReason::shortened(r.reason);
        EXPECT_EQ(row, r.row) << r.reason;
        // Checked for each row as well, so a new row with a wrong expectation cannot hide a result
        // that is too long.
        EXPECT_LE(Text::graphemeCount(row), ShortReason::maxLength) << r.reason;
    }
}

TEST(ShortReason, AFailedStatusCarriesItsWholeReasonOnlyWhereItIsShortened) {
    // Short enough once its path is gone, so the label has no ellipsis; the full reason is still
    // offered, because the path was dropped.
    const std::string reason = "cannot create the model folder /home/ada/.local/share/quorlane/models/ggerganov/whisper.cpp";
    EXPECT_EQ(ShortReason::label(ModelStatus::failed(reason)), "failed (cannot create the model folder)");
    EXPECT_EQ(ShortReason::fullReason(ModelStatus::failed(reason)), reason);
    EXPECT_EQ(ShortReason::label(ModelStatus::failed("disk full")), "failed (disk full)");
    EXPECT_EQ(ShortReason::fullReason(ModelStatus::failed("disk full")), "");
    EXPECT_EQ(ShortReason::label(ModelStatus::failed("")), "failed ()");
    // Statuses other than a failure have no reason to shorten: the label is the plain menu label
    // and the full reason stays empty.
    for (const ModelStatus& status : {ModelStatus::ready(), ModelStatus::downloading(0.5), ModelStatus::unknown(),
                                      ModelStatus::notDownloaded()}) {
        EXPECT_EQ(ShortReason::label(status), status.menuLabel());
        EXPECT_EQ(ShortReason::fullReason(status), "");
    }
}

}  // namespace models_ShortReasonTests
}  // namespace quorlane
