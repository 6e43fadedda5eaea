/*
 * Drives the vocabulary settings editor and checks that edits and imports stay in its draft until
 * they are applied, and that export and import treat files on disk carefully. Bound plays the
 * settings store: the editor reads and writes it through the binding, so a test can compare the
 * draft with what is stored. The file choosers are replaced by lambdas that return a path, so no
 * dialog opens. Outcomes are read from the editor's message and from the files themselves. The Qt
 * application has to exist before an editor is built, so that call comes first in each test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "../AppTestApplication.hpp"
#include "app/settings/TranscriptTransformsEditor.hpp"
#include "app/settings/VocabularyFile.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace app_TranscriptTransformsEditorTests {

using Config = TranscriptTransformConfiguration;

// Both lambdas capture this, so a Bound must stay where it is and outlive the editor using its
// binding. The tests declare it before the editor, which makes it the later of the two to be
// destroyed.
struct Bound {
    Config stored;
    SettingBinding<Config> binding() {
        return {[this] { return stored; }, [this](Config c) { stored = std::move(c); }};
    }
};

// Each rule gets a fresh random id, so two calls with the same pairs give rules with different
// ids. A test that compares rules across a round trip has to keep one result and reuse it.
Config rules(std::vector<std::pair<std::string, std::string>> replacements) {
    Config c;
    for (auto& [trigger, replacement] : replacements)
        c.replacements.push_back({.id = UUID::random(), .trigger = trigger, .replacement = replacement});
    return c;
}

TEST(TranscriptTransformsEditor, EditsStayInTheWorkingCopyUntilApplied) {
    test::qtApplication();
    Bound bound;
    bound.stored = rules({{"signature", "Best regards"}});
    TranscriptTransformsEditor editor(bound.binding());
    EXPECT_EQ(editor.previewOutput(), "Use my Best regards new line thanks");

    // The trigger row: typed with spaces, previewed at once, stored trimmed only on apply.
    auto* trigger = editor.findChildren<QLineEdit*>().front();
    // setText alone does not emit textEdited, which Qt keeps for edits made by the user, so the
    // signal is emitted by hand on the next line.
    trigger->setText("  sig  ");
    emit trigger->textEdited(trigger->text());
    // Typing reaches only the draft: the store keeps the old trigger until the vocabulary is
    // applied.
    EXPECT_EQ(bound.stored.replacements[0].trigger, "signature");
    // A blank rule added and applied disappears.
    for (auto* button : editor.findChildren<QPushButton*>())
        if (button->text() == "Add snippet rule") button->click();
    QApplication::processEvents();
    // The blank rule does count in the draft, so the person can go on filling it in. Applying is
    // what drops it, and also what trims "  sig  " to "sig".
    EXPECT_EQ(editor.draft().snippets.size(), 1u);
    editor.applyVocabulary();
    EXPECT_EQ(bound.stored.replacements[0].trigger, "sig");
    EXPECT_TRUE(bound.stored.snippets.empty());
    // The draft takes on the cleaned result too. If it kept the spaces or the blank rule, the
    // editor would differ from the store straight after applying.
    EXPECT_EQ(editor.draft(), bound.stored);
    EXPECT_EQ(editor.message(), "Vocabulary applied.");
}

TEST(TranscriptTransformsEditor, ExportThenImportRoundTripsAndBadFilesChangeNothing) {
    test::qtApplication();
    test::TempDir dir;
    Bound bound;
    bound.stored = rules({{"btw", "by the way"}, {"asap", "as soon as possible"}});
    bound.stored.style = Config::Style::sentence;
    TranscriptTransformsEditor editor(bound.binding());
    const auto exported = dir / "quorlane-vocabulary.json";
    editor.chooseExportFile = [&] { return std::optional(exported); };
    editor.exportVocabulary();
    ASSERT_TRUE(std::filesystem::exists(exported));

    Bound other;
    TranscriptTransformsEditor importer(other.binding());
    importer.chooseImportFile = [&] { return std::optional(exported); };
    importer.importVocabulary();
    // The stored rules were built by hand and never went through apply, so the imported draft is
    // compared with their validated form.
    EXPECT_EQ(importer.draft(), bound.stored.validated());  // same rule ids
    EXPECT_EQ(other.stored, Config{});  // imported into the editor only
    EXPECT_EQ(importer.message(),
              "Vocabulary imported into the editor. Review the preview, then Apply vocabulary.");

    // A folder, a link to a device and a 3 MB file: each its own message, nothing changed.
    std::filesystem::create_directory(dir / "folder");
    // A device like this never reaches an end, so it has to be refused by its kind before its
    // content is read. The link also shows that the target is judged.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.json");
    // 3,000,000 spaces are no valid JSON either, so the expected message shows that the size is
    // reported ahead of any parse failure.
    dir.write("big.json", std::string(3'000'000, ' '));
    dir.write("v2.json", R"({"version":2,"configuration":{}})");
    // The draft holds the two imported rules here, so a failed import that emptied it would be
    // noticed.
    const Config before = importer.draft();
    const std::pair<std::string, std::string_view> cases[] = {
        {"folder", VocabularyFile::notAFile},
        {"zero.json", VocabularyFile::notRegular},
        {"big.json", VocabularyFile::tooLarge},
        {"v2.json", VocabularyFile::importFailed},
        {"missing.json", VocabularyFile::unreadable},
    };
    for (const auto& [name, message] : cases) {
        // The init-capture gives the lambda its own copy of the name; before C++20 a structured
        // binding could not be captured directly.
        importer.chooseImportFile = [&, name = name] { return std::optional(dir / name); };
        importer.importVocabulary();
        EXPECT_EQ(importer.message().toStdString(), message) << name;
        EXPECT_EQ(importer.draft(), before) << name;
    }

    // Exactly at the limit is read; one byte more is not.
    const std::string small = R"({"version":1,"configuration":{}})";
    // The JSON is 32 bytes, so 1,999,968 spaces bring the file to exactly 2,000,000. Trailing
    // whitespace is valid JSON, which leaves size as the only difference between this file and the
    // next.
    dir.write("limit.json", small + std::string(2'000'000 - small.size(), ' '));
    EXPECT_TRUE(VocabularyFile::read(dir / "limit.json"));
    dir.write("over.json", small + std::string(2'000'001 - small.size(), ' '));
    EXPECT_EQ(VocabularyFile::read(dir / "over.json").error(), VocabularyFile::tooLarge);
}

// "Export vocabulary…" over a file the person keeps writes through it as a careful editor does: a
// link into their dotfiles stays a link to the new text, a second name sees it too, their mode
// stays, and a read-only file is left as it is and said.
TEST(TranscriptTransformsEditor, ExportOverAnExistingFileKeepsItTheirs) {
    namespace fs = std::filesystem;
    test::qtApplication();
    // One situation at the export path: arrange prepares it before the export, check looks at it
    // afterwards and gets the text an export should have written.
    struct Case {
        const char* name;
        std::function<void(const test::TempDir&, const fs::path&)> arrange;
        std::function<void(const test::TempDir&, const fs::path&, const std::string&)> check;
        std::string said;  // in the message; empty when the export worked
    };
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type
    // that st_mode also carries.
    const auto modeOf = [](const fs::path& path) {
        struct stat st{};
        ::stat(path.c_str(), &st);
        return st.st_mode & 07777;
    };
    const std::vector<Case> cases = {
        {"a link into the person's dotfiles",
         [](const test::TempDir& dir, const fs::path& file) {
             fs::create_directory(dir / "dotfiles");
             dir.write("dotfiles/quorlane-vocabulary.json", "old");
             // The relative target resolves against the link's own folder. Exporting by renaming a
             // new file over the path would replace the link and leave "old" in dotfiles.
             fs::create_symlink("dotfiles/quorlane-vocabulary.json", file);
         },
         [](const test::TempDir& dir, const fs::path& file, const std::string& exported) {
             EXPECT_TRUE(fs::is_symlink(file));
             EXPECT_EQ(dir.read("dotfiles/quorlane-vocabulary.json"), exported);
         },
         ""},
        {"a file with a second name",
         [](const test::TempDir& dir, const fs::path& file) {
             dir.write("quorlane-vocabulary.json", "old");
             // Both names share one inode. A replacement file would get a new one, the link count
             // would fall to 1 and backup.json would still say "old".
             fs::create_hard_link(file, dir / "backup.json");
         },
         [](const test::TempDir& dir, const fs::path& file, const std::string& exported) {
             EXPECT_EQ(fs::hard_link_count(file), 2u);
             EXPECT_EQ(dir.read("backup.json"), exported);
         },
         ""},
        {"a private file",
         [&](const test::TempDir& dir, const fs::path& file) {
             dir.write("quorlane-vocabulary.json", "old");
             ::chmod(file.c_str(), 0600);
         },
         [&](const test::TempDir&, const fs::path& file, const std::string&) { EXPECT_EQ(modeOf(file), 0600u); },
         ""},
        {"a new file",
         [](const test::TempDir&, const fs::path&) {},
         [&](const test::TempDir&, const fs::path& file, const std::string&) { EXPECT_EQ(modeOf(file), 0644u); },
         ""},
        {"a read-only file",
         [](const test::TempDir& dir, const fs::path& file) {
             dir.write("quorlane-vocabulary.json", "old");
             ::chmod(file.c_str(), 0444);
         },
         [](const test::TempDir& dir, const fs::path&, const std::string&) {
             EXPECT_EQ(dir.read("quorlane-vocabulary.json"), "old");
         },
         "Vocabulary export did not complete: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto file = dir / "quorlane-vocabulary.json";
        c.arrange(dir, file);
        Bound bound;
        bound.stored = rules({{"btw", "by the way"}});
        TranscriptTransformsEditor editor(bound.binding());
        editor.chooseExportFile = [&] { return std::optional(file); };
        editor.exportVocabulary();
        // The expected bytes come from the stored rules, not from the exported file, so the
        // comparison below is a real check of what was written.
        const std::string exported = VocabularyFile::encoded(bound.stored);
        if (c.said.empty()) {
            EXPECT_EQ(dir.read("quorlane-vocabulary.json"), exported);
            // A finished export leaves the message empty, unlike a finished import, so any text
            // here means failure.
            EXPECT_TRUE(editor.message().isEmpty()) << editor.message().toStdString();
        } else {
            EXPECT_TRUE(editor.message().startsWith(QString::fromStdString(c.said))) << editor.message().toStdString();
            EXPECT_TRUE(editor.message().contains(QString::fromStdString(file.string())));
        }
        c.check(dir, file, exported);
    }
}

}  // namespace app_TranscriptTransformsEditorTests
using namespace app_TranscriptTransformsEditorTests;
}  // namespace quorlane
