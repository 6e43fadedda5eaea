#include <gtest/gtest.h>

#include <fstream>

#include "base/EnumNames.hpp"
#include "base/Log.hpp"
#include "models/HubFileRecord.hpp"
#include "speech/SpeechModelFile.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace speech_SpeechModelFileTests {

namespace fs = std::filesystem;
using Kind = ModelFileError::Kind;
using SpeechModelFile::Disposal;

// The bytes decide first: the Hub's bytes that do not load are of a type this version cannot
// read (kept), other bytes are damaged (removed when ours), whatever the reader said; only bytes
// nobody vouched for are judged by the reader's kind of failure. Every fault of the machine or
// the moment keeps the file as it was.
TEST(SpeechModelFileDisposal, TheBytesDecideBeforeTheReadersKindOfFailure) {
    using Bytes = SpeechModelFile::Bytes;
    const std::pair<Kind, Disposal> byKind[] = {
        {Kind::format, Disposal::remove},
        {Kind::unsupportedType, Disposal::keepAsUnreadable},
        {Kind::resource, Disposal::keep},
        {Kind::io, Disposal::keep},
        {Kind::changed, Disposal::keep},
        {Kind::notRegularFile, Disposal::keep},
        {Kind::absent, Disposal::keep},
        {Kind::cancelled, Disposal::keep},
    };
    ASSERT_EQ(std::size(byKind), allCases<Kind>().size()) << "every kind has its row";
    for (const auto& [kind, disposal] : byKind) {
        SCOPED_TRACE(std::string(enumName(kind)));
        EXPECT_EQ(SpeechModelFile::disposalOf(kind, Bytes::unknown), disposal);
        const bool content = kind == Kind::format || kind == Kind::unsupportedType;
        EXPECT_EQ(SpeechModelFile::disposalOf(kind, Bytes::theHubs), content ? Disposal::keepAsUnreadable : disposal);
        EXPECT_EQ(SpeechModelFile::disposalOf(kind, Bytes::notTheHubs), content ? Disposal::remove : disposal);
    }
}

// What becomes of a real file for each kind, what the person reads, and what the log keeps (one
// line, with the path and the reader's detail).
TEST(SpeechModelFileLoadFailure, EachKindKeepsOrRemovesTheFileAndSaysTheRealReason) {
    const std::string digest(64, 'a');
    const struct {
        ModelFileError error;
        bool ownFile;
        bool fileKept;
        HubFileRecord::Verdict verdictAfter;  // of a kept file
        std::string reason;  // "{}" stands for the file's path
        bool ours = true;
    } cases[] = {
        {ModelFileError::format("bad magic"), true, false, HubFileRecord::Verdict::missing,
         "the Parakeet model file was damaged and has been removed; download it again"},
        {ModelFileError::format("bad magic"), false, true, HubFileRecord::Verdict::complete,
         "the Parakeet model file in the chosen folder is damaged or not a Parakeet model — choose another"},
        // The person's: no record of ours knows it. Kept.
        {ModelFileError::format("bad magic"), true, true, HubFileRecord::Verdict::complete,
         "the file at {} is not the Parakeet model file as this app downloaded it (no record of this app's knows it, "
         "and its content is not the Hub's) — it is kept; move it away and try again",
         false},
        {ModelFileError::unsupportedType("encoder.w is F16; expected Q8_0"), true, true, HubFileRecord::Verdict::unreadable,
         "the Hub's Parakeet model file is of a type this version cannot read"},
        {ModelFileError::resource("mmap: Cannot allocate memory", 713'975'456), true, true, HubFileRecord::Verdict::complete,
         "not enough memory to load the Parakeet model (714 MB needed)"},
        {{Kind::io, "read: Input/output error"}, true, true, HubFileRecord::Verdict::complete,
         "the Parakeet model file could not be read from the disk — try again"},
        {{Kind::changed, "the size changed while it was read"}, true, true, HubFileRecord::Verdict::complete,
         "the Parakeet model file changed while it was read — try again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(enumName(c.error.kind)) + (c.ownFile ? "" : ", a folder of the person's"));
        test::TempDir folder;
        test::LogCapture logs;
        const auto file = folder.path() / "model.gguf";
        std::ofstream(file) << "model";
        if (c.ours) {
            ASSERT_TRUE(HubFileRecord::write(file, HubFileRecord::stamped(file, {5, digest})));
        }
        const SpeechModelFile::Runtime runtime{"ParakeetRuntime", "Parakeet", &Log::category("stt.test"), "reader 1"};

        const auto failure = SpeechModelFile::loadFailure(runtime, file, c.error, c.ownFile);
        auto reason = c.reason;
        if (const auto at = reason.find("{}"); at != std::string::npos) reason.replace(at, 2, file.string());
        EXPECT_EQ(describe(failure), reason);
        EXPECT_EQ(fs::exists(file), c.fileKept);
        EXPECT_EQ(HubFileRecord::judge(file, 5, runtime.reader), c.verdictAfter);
        const auto lines = logs.messages("stt.test");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(file.string()), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.error.detail), std::string::npos) << lines[0];
    }
    test::TempDir folder;
    const SpeechModelFile::Runtime runtime{"ParakeetRuntime", "Parakeet", &Log::category("stt.test")};
    EXPECT_TRUE(isCancellation(SpeechModelFile::loadFailure(runtime, folder.path() / "model.gguf", ModelFileError::cancelled())));
}

// A file one reader found of a type it cannot read is not fetched again for that reader; a reader
// named otherwise (a later version that reads more types) takes it for whole and tries it.
TEST(SpeechModelFileUnreadableMark, OnlyTheReaderThatMarkedAFileHonoursTheMark) {
    test::TempDir folder;
    test::LogCapture logs;
    const auto file = folder.path() / "model.gguf";
    std::ofstream(file) << "model";
    ASSERT_TRUE(HubFileRecord::write(file, {5, std::string(64, 'a')}));
    const SpeechModelFile::Runtime older{"ParakeetRuntime", "Parakeet", &Log::category("stt.test"), "reader 1 (Q8_0)"};
    const SpeechModelFile::Runtime newer{"ParakeetRuntime", "Parakeet", &Log::category("stt.test"), "reader 2 (Q8_0, F16)"};
    (void)SpeechModelFile::loadFailure(older, file, ModelFileError::unsupportedType("encoder.w is F16"));  // marks it

    const auto refused = SpeechModelFile::needsFetching(older, file, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(describe(refused.error()), "the Hub's Parakeet model file is of a type this version cannot read");
    EXPECT_EQ(SpeechModelFile::problem(older, file, 0),
              (SpeechEngineReadiness::Problem{"the Hub's Parakeet model file is of a type this version cannot read",
                                              ModelStatus::Cause::unreadableType}));
    EXPECT_FALSE(SpeechModelFile::isWhole(older, file, 0));

    EXPECT_EQ(SpeechModelFile::needsFetching(newer, file, 0), false) << "whole: load it";
    EXPECT_EQ(SpeechModelFile::problem(newer, file, 0), std::nullopt);
    EXPECT_TRUE(SpeechModelFile::isWhole(newer, file, 0));
    EXPECT_TRUE(fs::exists(file));
}

}  // namespace speech_SpeechModelFileTests
}  // namespace quorlane
