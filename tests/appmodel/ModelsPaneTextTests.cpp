#include <gtest/gtest.h>

#include "appmodel/ModelsPaneText.hpp"
#include "models/ModelDeletion.hpp"

namespace quorlane {
namespace appmodel_ModelsPaneTextTests {

// The Delete dialog says what is known of each file: a recorded one is this app's download; one
// without a record is only where this app puts the model.
TEST(ModelsPaneTextDeletePlan, SaysWhatIsKnownOfEachFile) {
    const struct {
        const char* name;
        ModelDeletion::Plan plan;
        const char* text;
    } cases[] = {
        {"recorded",
         {{{"/m/n/n.gguf", 700'000'000}, {"/m/n/.n.gguf.listed", 100}}, 700'000'100},
         "Removes 2 files this app downloaded (700 MB): n.gguf. Files of your own beside them stay. You can re-download "
         "it any time."},
        {"no record at the catalogue's path",
         {{{"/m/n/n.gguf", 3000, false}, {"/m/n/.n.gguf.listed", 100}}, 3100},
         "Removes 2 files (3.1 kB). No download of n.gguf by this app is on record; removed as an earlier download, for "
         "it is where this app puts the model. Files of your own beside them stay. You can re-download it any time."},
        {"both",
         {{{"/m/a/a.bin", 2000}, {"/m/n/n.gguf", 3000, false}, {"/m/n/o.gguf", 1000, false}}, 6000},
         "Removes 3 files (6.0 kB): a.bin, which this app downloaded. No downloads of n.gguf, o.gguf by this app are "
         "on record; removed as earlier downloads, for they are where this app puts the model. Files of your own "
         "beside them stay. You can re-download it any time."},
        {"a file that stays is named with why",
         {{}, 0, false, {{"/m/n/n.gguf", 3000, ModelDeletion::KeptFile::Why::changed, {}}}},
         "n.gguf (3.0 kB) stays: it is not the file this app downloaded — changed since, and its content is not the "
         "Hub's. Nothing else of this app's download of it is on disk."},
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
