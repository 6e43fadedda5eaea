/*
 * Compares the full text of the Delete dialog with a sentence written out for each kind of
 * deletion plan, so a change of wording, rounding or file order fails here.
 */
#include <gtest/gtest.h>

#include "appmodel/ModelsPaneText.hpp"
#include "models/ModelDeletion.hpp"

namespace quorlane {
namespace appmodel_ModelsPaneTextTests {

// The Delete dialog names the files of this app's download it removes, and each file that stays
// with why.
TEST(ModelsPaneTextDeletePlan, SaysWhatIsKnownOfEachFile) {
    // Files whose names start with a dot are counted but not named: the first case says 2 files
    // and names only n.gguf. Names stop after four, so in the second case five visible files give
    // four names and "1 more".
    const struct {
        const char* name;
        // The byte total is given beside the files. Sizes are shown in decimal units, so
        // 700'000'100 reads as 700 MB and 6003 as 6.0 kB.
        ModelDeletion::Plan plan;
        // Paths are cut down to file names, also for a record that was set aside.
        const char* text;
    } cases[] = {
        {"recorded",
         {{{"/m/n/n.gguf", 700'000'000}, {"/m/n/.n.gguf.listed", 100}}, 700'000'100},
         "Removes 2 files this app downloaded (700 MB): n.gguf. Files of your own beside them stay. You can re-download "
         "it any time."},
        {"many files",
         {{{"/m/a/a.bin", 2000}, {"/m/n/n.gguf", 3000}, {"/m/n/o.gguf", 1000}, {"/m/n/p.gguf", 1}, {"/m/n/q.gguf", 1},
           {"/m/n/.q.gguf.listed", 1}},
          6003},
         "Removes 6 files this app downloaded (6.0 kB): a.bin, n.gguf, o.gguf, p.gguf, and 1 more. Files of your own "
         "beside them stay. You can re-download it any time."},
        {"a file that stays is named with why",
         {{}, 0, false, {{"/m/n/n.gguf", 3000, ModelDeletion::KeptFile::Why::persons, {}}}},
         "n.gguf (3.0 kB) stays: no record of this app's knows it, so it is taken for a file of your own. Nothing else "
         "of this app's download of it is on disk."},
        {"a record set aside",
         {{{"/m/n/n.gguf", 3000}}, 3000, false, {}, "/m/.quorlane-downloads.json.unreadable"},
         "The record of this app's downloads could not be read: it is kept as .quorlane-downloads.json.unreadable, and "
         "a new one lists the model files whose content is proved the Hub's. Removes 1 file this app downloaded (3.0 "
         "kB): n.gguf. Files of your own beside them stay. You can re-download it any time."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModelsPaneText::deletePlanText(c.plan, false), c.text);
    }
}

}  // namespace appmodel_ModelsPaneTextTests
}  // namespace quorlane
