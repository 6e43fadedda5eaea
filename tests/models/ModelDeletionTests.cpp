#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include "appmodel/ModelsPaneText.hpp"
#include "models/HubFileRecord.hpp"
#include "models/ModelDeletion.hpp"
#include "models/ModelDiskLocator.hpp"
#include "models/ModelDownloadLedger.hpp"
#include "models/ModelDownloadLocations.hpp"
#include "models/ModelFileProofs.hpp"
#include "models/Sha256.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace models_ModelDeletionTests {

namespace fs = std::filesystem;

constexpr const char* parakeetFile = "speech-runtime/models/parakeet-tdt-0.6b-v3/parakeet-tdt-0.6b-v3.q8_0.gguf";
constexpr const char* whisperFile = "models/ggerganov/whisper.cpp/ggml-base.bin";
constexpr const char* nemotronFile = "models/nvidia/nemotron-speech-streaming-en-0.6b/nemotron-speech-streaming-en-0.6b.q8_0.gguf";

class ModelDeletionTest : public ::testing::Test {
protected:
    void file(const std::string& relative, std::size_t bytes) const { root.write(relative, std::string(bytes, 'x')); }
    fs::path path(const std::string& relative) const { return root.path() / relative; }
    // A file our download finished, recorded as such.
    void downloaded(const std::string& key, const std::string& relative, std::size_t bytes) const {
        file(relative, bytes);
        ASSERT_TRUE(ModelDownloadLedger::recordFinished(root.path(), key, path(relative), std::string(64, 'a')));
    }
    std::vector<fs::path> catalogue(const std::string& key) const {
        return ModelDownloadLocations::catalogueFiles(key, root.path());
    }
    ModelDeletion::Result remove(const std::string& key) const {
        return ModelDeletion::deleteModel(key, root.path(), catalogue(key));
    }

    test::TempDir root;
    test::TempDir outside;
};

// A person keeps their own model files beside ours and in folders whose names hold the key: a
// Delete removes exactly what a record of ours describes (the download record, changed since or
// not; the Hub record beside the catalogue's own file), and the catalogue's file no record knows
// stays. The dialog's plan counts only that.
TEST_F(ModelDeletionTest, DeleteRemovesOnlyWhatOurDownloadsWrote) {
    const std::string parakeetFolder = "speech-runtime/models/parakeet-tdt-0.6b-v3/";
    downloaded("parakeet", parakeetFile, 700);
    file(parakeetFolder + ".parakeet-tdt-0.6b-v3.q8_0.gguf.listed", 20);  // the Hub's record beside it
    downloaded("parakeet", parakeetFolder + "changed-since.gguf", 40);
    root.write(parakeetFolder + "changed-since.gguf", std::string(41, 'y'));  // grown since: damaged, still ours
    downloaded("parakeet", parakeetFolder + "touched-since.gguf", 40);
    fs::last_write_time(path(parakeetFolder + "touched-since.gguf"), fs::file_time_type::clock::now() - std::chrono::hours(3));
    file(whisperFile, 300);  // no record of ours knows it: the person's
    file("models/ggerganov/whisper.cpp/.ggml-tiny.bin.listed", 9);
    file("models/ggerganov/whisper.cpp/.ggml-base.bin.3F2A.incomplete", 5);  // a download that died
    file(nemotronFile, 90);
    downloaded("whisper", "models/ggerganov/whisper.cpp/ggml-tiny.bin", 60);  // another variant we fetched

    const struct {
        const char* file;
        bool ours;
    } files[] = {
        {parakeetFile, true},
        {"speech-runtime/models/parakeet-tdt-0.6b-v3/.parakeet-tdt-0.6b-v3.q8_0.gguf.listed", true},
        {"speech-runtime/models/parakeet-tdt-0.6b-v3/my-finetune.gguf", false},
        {"speech-runtime/models/parakeet-tdt-0.6b-v3/ggml-mine.bin", false},
        {"speech-runtime/models/parakeet-tdt-0.6b-v3/sub/other.gguf", false},
        {"speech-runtime/models/parakeet-tdt-0.6b-v3/changed-since.gguf", true},
        {"speech-runtime/models/parakeet-tdt-0.6b-v3/touched-since.gguf", true},
        {"my-parakeet-experiments/exp1.gguf", false},
        {"parakeet-tdt-0.6b-v3.q8_0.gguf", false},  // the catalogue's name, not its path
        {whisperFile, false},
        {"models/ggerganov/whisper.cpp/.ggml-base.bin.3F2A.incomplete", true},
        {"models/ggerganov/whisper.cpp/ggml-tiny.bin", true},
        {"models/ggerganov/whisper.cpp/.ggml-tiny.bin.listed", true},
        {"whisper-large-v3-mine/ggml-large-v3-q5.bin", false},
        {"whisper.cpp/ggml-small.en-tdrz.bin", false},
        {"models/ggerganov/whisper.cpp/ggml-small.en-tdrz.bin", false},
        {nemotronFile, false},  // another model's: not asked
    };
    for (const auto& entry : files)
        if (!fs::exists(path(entry.file))) file(entry.file, 11);

    const auto parakeetPlan = ModelDeletion::plan("Parakeet", root.path(), catalogue("parakeet"));
    const auto whisperPlan = ModelDeletion::plan("whisper", root.path(), catalogue("whisper"));
    EXPECT_EQ(parakeetPlan.totalBytes, 700 + 20 + 41 + 40);
    EXPECT_EQ(parakeetPlan.files.size(), 4u);
    EXPECT_EQ(whisperPlan.totalBytes, 5 + 60 + 9);
    ASSERT_EQ(whisperPlan.kept.size(), 1u) << "the person's file is named";
    EXPECT_EQ(whisperPlan.kept[0], (ModelDeletion::KeptFile{path(whisperFile), 300, ModelDeletion::KeptFile::Why::persons, {}}));

    EXPECT_EQ(remove("parakeet"), (ModelDeletion::Result{parakeetPlan.totalBytes, 1, std::nullopt}));
    EXPECT_EQ(remove("whisper"), (ModelDeletion::Result{whisperPlan.totalBytes, 1, std::nullopt}));
    for (const auto& entry : files) EXPECT_EQ(fs::exists(path(entry.file)), !entry.ours) << entry.file;
    // Folders holding the person's files stay; asked again, nothing of ours is left.
    EXPECT_TRUE(fs::is_directory(path("models/ggerganov/whisper.cpp")));
    EXPECT_EQ(remove("parakeet"), ModelDeletion::Result{});
    EXPECT_EQ(remove("whisper"), ModelDeletion::Result{});
    // The removed files left the record.
    EXPECT_TRUE(ModelDownloadLedger::entries(root.path()).empty());

    EXPECT_EQ(ModelDeletion::deleteModel("", root.path()), ModelDeletion::Result{});
}

// What a file at the model's path is, as our records leave it, decides a Delete: a file either
// record of ours describes goes, cut short, grown or touched; one no record of ours knows stays,
// whatever its size, and so does the person's file beside a download record that does not read.
TEST_F(ModelDeletionTest, AFileAtTheModelsPathGoesOnlyWhenARecordOfOursDescribesIt) {
    using Why = ModelDeletion::KeptFile::Why;
    enum class Records { downloadRecord, listed, garbageListed, none, unreadableDownloadRecord };
    enum class Since { asDownloaded, cut, grown, touched };
    const struct {
        const char* name;
        Records records;
        Since since;
        std::optional<Why> kept;  // none: removed
    } cases[] = {
        {"download record, as downloaded", Records::downloadRecord, Since::asDownloaded, std::nullopt},
        {"download record, cut", Records::downloadRecord, Since::cut, std::nullopt},
        {"download record, grown", Records::downloadRecord, Since::grown, std::nullopt},
        {"download record, touched", Records::downloadRecord, Since::touched, std::nullopt},
        {"Hub record only, as downloaded", Records::listed, Since::asDownloaded, std::nullopt},
        {"Hub record only, cut", Records::listed, Since::cut, std::nullopt},
        {"Hub record only, grown", Records::listed, Since::grown, std::nullopt},
        {"garbage Hub record", Records::garbageListed, Since::touched, std::nullopt},
        {"no record", Records::none, Since::asDownloaded, Why::persons},
        {"no record, another size", Records::none, Since::grown, Why::persons},
        {"download record unreadable", Records::unreadableDownloadRecord, Since::asDownloaded, Why::recordUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const fs::path model = folder.path() / nemotronFile;
        folder.write(nemotronFile, std::string(90, 'n'));
        switch (c.records) {
            case Records::downloadRecord:
                ASSERT_TRUE(ModelDownloadLedger::recordFinished(folder.path(), "nemotron", model, std::string(64, 'a')));
                break;
            case Records::listed: ASSERT_TRUE(HubFileRecord::write(model, {90, std::string(64, 'a')})); break;
            case Records::garbageListed: folder.write(HubFileRecord::recordPath(model).lexically_relative(folder.path()).string(), "{"); break;
            case Records::none: break;
            case Records::unreadableDownloadRecord:
                folder.write(std::string(ModelDownloadLedger::fileName), "{\"files\": [");
                break;
        }
        switch (c.since) {
            case Since::asDownloaded: break;
            case Since::cut: fs::resize_file(model, 40); break;
            case Since::grown: fs::resize_file(model, 95); break;
            case Since::touched: fs::last_write_time(model, fs::file_time_type::clock::now() - std::chrono::hours(3)); break;
        }
        const auto bytes = static_cast<std::int64_t>(fs::file_size(model));
        const auto files = ModelDownloadLocations::catalogueFiles("nemotron", folder.path());
        const auto planned = ModelDeletion::plan("nemotron", folder.path(), files);
        if (c.kept) {
            EXPECT_TRUE(planned.files.empty());
            EXPECT_EQ(planned.kept, (std::vector<ModelDeletion::KeptFile>{{model, bytes, *c.kept, {}}}));
        } else {
            ASSERT_FALSE(planned.files.empty());
            EXPECT_EQ(planned.files.front().path, model);
            EXPECT_TRUE(planned.kept.empty());
        }
        ModelDeletion::deleteModel("nemotron", folder.path(), files);
        EXPECT_EQ(fs::exists(model), c.kept.has_value());
    }
}

// Folders our download made and left empty go, up to the models folder; a link in the model's
// place is not removed, nor what it points at.
TEST_F(ModelDeletionTest, EmptyFoldersGoAndLinksStay) {
    downloaded("whisper", whisperFile, 30);
    EXPECT_EQ(remove("whisper").freedBytes, 30);
    EXPECT_FALSE(fs::exists(path("models")));
    EXPECT_TRUE(fs::is_directory(root.path()));

    outside.write("keep.gguf", "precious");
    fs::create_directories(path(parakeetFile).parent_path());
    fs::create_symlink(outside.path() / "keep.gguf", path(parakeetFile));
    EXPECT_EQ(remove("parakeet"), ModelDeletion::Result{});
    EXPECT_TRUE(fs::is_symlink(path(parakeetFile)));
    EXPECT_EQ(outside.read("keep.gguf"), "precious");
}

TEST_F(ModelDeletionTest, AFailedRemovalIsSkippedAndNotCounted) {
    downloaded("nemotron", "models/nvidia/one.gguf", 30);
    downloaded("nemotron", "models/nvidia/two/two.gguf", 70);
    const auto result = ModelDeletion::deleteModel("nemotron", root.path(), {}, [](const fs::path& item) {
        if (item.filename() == "one.gguf") return false;
        return fs::remove(item);
    });
    EXPECT_EQ(result.freedBytes, 70);
    EXPECT_EQ(result.removedDirectories, 1);
    ASSERT_EQ(result.failed.size(), 1u) << "what could not be removed is said";
    EXPECT_EQ(result.failed[0].path, path("models/nvidia/one.gguf"));
    EXPECT_EQ(result.failed[0].why, ModelDeletion::KeptFile::Why::notRemoved);
    EXPECT_TRUE(fs::exists(path("models/nvidia/one.gguf")));
    EXPECT_FALSE(fs::exists(path("models/nvidia/two")));
    ASSERT_EQ(ModelDownloadLedger::entries(root.path()).size(), 1u) << "the file still there stays recorded";
}

// Downloads finishing at once all land in the record; a file outside the models folder, or a
// record that does not read, counts for nothing.
TEST_F(ModelDeletionTest, TheRecordTakesConcurrentWritersAndRefusesWhatIsNotOurs) {
    constexpr int writers = 8;
    for (int i = 0; i < writers; ++i) file("m/" + std::to_string(i) + ".gguf", 10 + i);
    std::vector<std::jthread> threads;
    for (int i = 0; i < writers; ++i)
        threads.emplace_back([&, i] {
            EXPECT_TRUE(ModelDownloadLedger::recordFinished(root.path(), "Parakeet", path("m/" + std::to_string(i) + ".gguf"),
                                                            std::string(64, 'b')));
        });
    threads.clear();
    const auto all = ModelDownloadLedger::entries(root.path());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(writers));
    EXPECT_TRUE(std::ranges::all_of(all, [&](const auto& entry) { return ModelDownloadLedger::isUnchanged(root.path(), entry); }));
    EXPECT_EQ(all.front().key, "parakeet");

    outside.write("x.gguf", "x");
    EXPECT_FALSE(ModelDownloadLedger::recordFinished(root.path(), "parakeet", outside.path() / "x.gguf", ""));
    EXPECT_FALSE(ModelDownloadLedger::recordFinished(root.path(), "parakeet", path("../x.gguf"), ""));

    // The record damaged: its spare copy still says what is ours.
    root.write(std::string(ModelDownloadLedger::fileName), "{\"files\": [{\"key\": \"parakeet\", \"path\": \"../../etc/passwd\", "
                                                            "\"bytes\": 1, \"modified\": 1}]} trailing");
    EXPECT_EQ(ModelDownloadLedger::entries(root.path()).size(), static_cast<std::size_t>(writers));
    fs::remove(path(std::string(ModelDownloadLedger::spareFileName)));
    EXPECT_TRUE(ModelDownloadLedger::entries(root.path()).empty());
    EXPECT_TRUE(ModelDownloadLedger::read(root.path()).unreadable);
    root.write(std::string(ModelDownloadLedger::fileName), "{\"files\": [{\"key\": \"parakeet\", \"path\": \"../../etc/passwd\", "
                                                            "\"bytes\": 1, \"modified\": 1}]}");
    EXPECT_TRUE(ModelDownloadLedger::entries(root.path()).empty());

    // An entry that climbs out of a folder and back in, naming the person's own file with its very
    // size and time, is no entry of ours: what our downloads write is plain.
    file("parakeet/mine.gguf", 3000);
    struct stat info {};
    ASSERT_EQ(::lstat(path("parakeet/mine.gguf").c_str(), &info), 0);
    const auto modified = std::to_string(static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec);
    for (const char* climbing : {"parakeet/x/../mine.gguf", "parakeet/./mine.gguf", "other/../parakeet/mine.gguf"}) {
        SCOPED_TRACE(climbing);
        root.write(std::string(ModelDownloadLedger::fileName),
                   std::string("{\"files\": [{\"key\": \"parakeet\", \"path\": \"") + climbing +
                       "\", \"bytes\": 3000, \"modified\": " + modified + "}]}");
        EXPECT_TRUE(ModelDownloadLedger::entries(root.path()).empty());
        EXPECT_TRUE(ModelDeletion::plan("parakeet", root.path()).files.empty());
    }
}

// Another instance's download runs: the partial it holds and its validator are neither planned
// nor removed (nor counted by a row); a partial no download holds is ours to remove.
TEST_F(ModelDeletionTest, WhatARunningDownloadHoldsIsNeverPlannedNorRemoved) {
    const std::string folder = "models/nvidia/nemotron-speech-streaming-en-0.6b/";
    const std::string partial = folder + ".nemotron-speech-streaming-en-0.6b.q8_0.gguf.incomplete";
    const std::string validator = folder + ".nemotron-speech-streaming-en-0.6b.q8_0.gguf.resume";
    file(partial, 1900);
    file(validator, 80);
    file(folder + ".nemotron-speech-streaming-en-0.6b.q8_0.gguf.0A1B.incomplete", 30);  // died
    const int held = ::open(path(partial).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    const auto planned = ModelDeletion::plan("nemotron", root.path(), catalogue("nemotron"));
    ASSERT_EQ(planned.files.size(), 1u);
    EXPECT_EQ(planned.totalBytes, 30);
    EXPECT_EQ(ModelDiskLocator::sizeBytes("nemotron", root.path()), 30) << "no row counts the held partial";
    // Planned before the download took it: still not removed.
    ModelDeletion::Plan stale = planned;
    stale.files.push_back({path(partial), 1900});
    stale.files.push_back({path(validator), 80});
    EXPECT_EQ(ModelDeletion::carryOut(stale, root.path()).freedBytes, 30);
    EXPECT_TRUE(fs::exists(path(partial)));
    EXPECT_TRUE(fs::exists(path(validator)));

    ::close(held);
    EXPECT_EQ(remove("nemotron").freedBytes, 1900 + 80);
    EXPECT_FALSE(fs::exists(path("models")));
}

// The record does not read: nothing proves the file at the model's path ours, so it stays (the
// person's own, put there in place of ours), with its Hub record; the plan says why. The
// record's spare copy, when it reads, proves what the record did.
TEST_F(ModelDeletionTest, AnUnreadableRecordProvesNothingAndItsSpareDoes) {
    downloaded("parakeet", parakeetFile, 700);
    file("speech-runtime/models/parakeet-tdt-0.6b-v3/.parakeet-tdt-0.6b-v3.q8_0.gguf.incomplete", 40);
    const std::string record = root.read(std::string(ModelDownloadLedger::fileName));
    root.write(std::string(ModelDownloadLedger::fileName), "{\"files\": [");
    EXPECT_EQ(ModelDeletion::plan("parakeet", root.path(), catalogue("parakeet")).totalBytes, 700 + 40)
        << "the spare copy proves the file";

    fs::remove(path(std::string(ModelDownloadLedger::spareFileName)));
    root.write(parakeetFile, std::string(700, 'p'));  // the person's file, of the same size
    const auto planned = ModelDeletion::plan("parakeet", root.path(), catalogue("parakeet"));
    EXPECT_TRUE(planned.recordUnreadable);
    ASSERT_EQ(planned.files.size(), 1u) << "only the partial nobody holds";
    EXPECT_EQ(planned.totalBytes, 40);
    ASSERT_EQ(planned.kept.size(), 1u) << "the file that stays is named";
    EXPECT_EQ(planned.kept[0].path, path(parakeetFile));
    EXPECT_EQ(planned.kept[0].why, ModelDeletion::KeptFile::Why::recordUnreadable);
    EXPECT_EQ(remove("parakeet").freedBytes, 40);
    EXPECT_EQ(root.read(parakeetFile), std::string(700, 'p'));
    // A download that finishes now starts a fresh record; the unreadable one is kept beside.
    file(whisperFile, 30);
    EXPECT_TRUE(ModelDownloadLedger::recordFinished(root.path(), "whisper", path(whisperFile), std::string(64, 'a')));
    EXPECT_EQ(root.read(std::string(ModelDownloadLedger::fileName) + ".unreadable"), "{\"files\": [");
    EXPECT_EQ(ModelDownloadLedger::entries(root.path()).size(), 1u);
    EXPECT_NE(record, "");
}

// A record a later version wrote, in a format this one cannot read, proves nothing and is left
// alone: the file it lists stays (never removed as an earlier download), the record and its
// spare are neither set aside nor written over, and a download that finishes does not replace it.
TEST_F(ModelDeletionTest, ARecordOfALaterFormatIsLeftAloneAndItsFilesKept) {
    downloaded("parakeet", parakeetFile, 700);
    const std::string later = R"({"version": 2, "entries": [{"path": ")" + std::string(parakeetFile) + R"("}]})";
    for (const auto name : {ModelDownloadLedger::fileName, ModelDownloadLedger::spareFileName})
        root.write(std::string(name), later);
    const auto proveAll = [](const fs::path&, std::string_view) { return true; };
    const auto planned = ModelDeletion::plan("parakeet", root.path(), catalogue("parakeet"), proveAll);
    EXPECT_TRUE(planned.files.empty());
    EXPECT_FALSE(planned.recordSetAside);
    ASSERT_EQ(planned.kept.size(), 1u);
    EXPECT_EQ(planned.kept[0].path, path(parakeetFile));
    EXPECT_EQ(ModelDeletion::deleteModel("parakeet", root.path(), catalogue("parakeet"), {}, proveAll).freedBytes, 0);
    EXPECT_TRUE(fs::exists(path(parakeetFile)));
    file(whisperFile, 30);
    EXPECT_FALSE(ModelDownloadLedger::recordFinished(root.path(), "whisper", path(whisperFile), std::string(64, 'a')));
    for (const auto name : {ModelDownloadLedger::fileName, ModelDownloadLedger::spareFileName})
        EXPECT_EQ(root.read(std::string(name)), later);
}

// A file with a second hard link (a backup) is removed, but its bytes stay on the disk: neither
// the dialog's size nor the outcome counts them as freed, and the outcome says why.
TEST_F(ModelDeletionTest, AHardLinkedFileFreesNothing) {
    downloaded("parakeet", parakeetFile, 700);
    file("speech-runtime/models/parakeet-tdt-0.6b-v3/.parakeet-tdt-0.6b-v3.q8_0.gguf.listed", 20);
    ASSERT_EQ(::link(path(parakeetFile).c_str(), (outside.path() / "backup.gguf").c_str()), 0);
    const auto planned = ModelDeletion::plan("parakeet", root.path(), catalogue("parakeet"));
    ASSERT_EQ(planned.files.size(), 2u);
    EXPECT_EQ(planned.totalBytes, 20);
    const auto result = ModelDeletion::carryOut(planned, root.path());
    EXPECT_FALSE(fs::exists(path(parakeetFile)));
    EXPECT_EQ(result.freedBytes, 20);
    EXPECT_EQ(result.stillLinked, 1);
    EXPECT_EQ(fs::file_size(outside.path() / "backup.gguf"), 700u);
    EXPECT_EQ(ModelsPaneText::deleteOutcome(result),
              "Freed 20 B. 1 file removed keeps its bytes on the disk under another name (a hard link).");
}

// Both forms of the record are garbage. Proving bytes mends it: both forms are kept beside under
// names that say so, a fresh record lists the file whose bytes are the Hub's (its Hub record's
// digest), and a Delete removes that file and leaves the person's, which nothing proves.
TEST_F(ModelDeletionTest, BothRecordsGarbageAreSetAsideAndRebuiltFromProvedBytes) {
    const std::string hubBytes(700, 'h');
    file(parakeetFile, 0);
    root.write(parakeetFile, hubBytes);
    Sha256 digest;
    digest.update(hubBytes);
    ASSERT_TRUE(HubFileRecord::write(path(parakeetFile), {700, digest.finishHex()}));
    root.write(nemotronFile, std::string(90, 'n'));  // the person's, with no Hub record
    root.write(std::string(ModelDownloadLedger::fileName), "garbage");
    root.write(std::string(ModelDownloadLedger::spareFileName), "{\"files\": 3");

    ModelFileProofs proofs;
    const ModelDeletion::BytesProof prove = [&](const fs::path& relative, std::string_view sha256) {
        return proofs.matches(root.path(), relative, sha256);
    };
    const auto personal = ModelDeletion::plan("nemotron", root.path(), catalogue("nemotron"), prove);
    ASSERT_TRUE(personal.recordSetAside) << "mended as the plan was made";
    EXPECT_FALSE(personal.recordUnreadable);
    EXPECT_TRUE(personal.files.empty());
    ASSERT_EQ(personal.kept.size(), 1u);
    EXPECT_EQ(personal.kept[0].path, path(nemotronFile));
    EXPECT_EQ(root.read(personal.recordSetAside->filename().string()), "garbage");
    EXPECT_EQ(root.read(std::string(ModelDownloadLedger::spareFileName) + ".unreadable"), "{\"files\": 3");
    EXPECT_EQ(ModelsPaneText::deletePlanText(personal, false).find("Nothing else of it is on disk"), std::string::npos);

    // Mended once: the next plan reads the fresh record; a file it does not list stays the person's.
    const auto hub = ModelDeletion::plan("parakeet", root.path(), catalogue("parakeet"), prove);
    EXPECT_FALSE(hub.recordSetAside);
    const auto result = ModelDeletion::deleteModel("parakeet", root.path(), catalogue("parakeet"), {}, prove);
    EXPECT_GE(hub.totalBytes, 700);
    EXPECT_EQ(result.freedBytes, hub.totalBytes);
    EXPECT_FALSE(fs::exists(path(parakeetFile)));
    EXPECT_EQ(ModelDeletion::deleteModel("nemotron", root.path(), catalogue("nemotron"), {}, prove).freedBytes, 0);
    EXPECT_EQ(root.read(nemotronFile), std::string(90, 'n'));
    file(whisperFile, 30);
    EXPECT_TRUE(ModelDownloadLedger::recordFinished(root.path(), "whisper", path(whisperFile), std::string(64, 'a')))
        << "downloads are recorded again";
}

// A copy of the models folder (`cp -r`) or a `touch` gives the download new times: its record
// still describes it, so a Delete removes it, whatever its bytes are now, without reading them.
TEST_F(ModelDeletionTest, ACopiedOrTouchedDownloadIsStillOursByItsRecord) {
    const std::string hubBytes(300, 'w');
    root.write(whisperFile, hubBytes);
    Sha256 digest;
    digest.update(hubBytes);
    ASSERT_TRUE(ModelDownloadLedger::recordFinished(root.path(), "whisper", path(whisperFile), digest.finishHex()));
    downloaded("nemotron", nemotronFile, 90);  // recorded with another digest than its bytes'
    for (const char* relative : {whisperFile, nemotronFile})
        fs::last_write_time(path(relative), fs::file_time_type::clock::now() + std::chrono::hours(1));

    int reads = 0;
    const ModelDeletion::BytesProof prove = [&](const fs::path&, std::string_view) {
        ++reads;
        return false;
    };
    for (const auto& [key, relative, bytes] : {std::tuple{"whisper", whisperFile, 300}, std::tuple{"nemotron", nemotronFile, 90}}) {
        const auto planned = ModelDeletion::plan(key, root.path(), catalogue(key), prove);
        ASSERT_EQ(planned.files.size(), 1u) << key;
        EXPECT_EQ(planned.files[0].path, path(relative));
        EXPECT_EQ(ModelDeletion::deleteModel(key, root.path(), catalogue(key), {}, prove).freedBytes, bytes);
        EXPECT_FALSE(fs::exists(path(relative)));
    }
    EXPECT_EQ(reads, 0) << "a record that reads needs no bytes read";
}

// A models folder that cannot be written (a read-only disk): the dialog promises nothing it
// cannot do and names what stays with the system's reason; a Delete removes nothing.
TEST_F(ModelDeletionTest, AReadOnlyFolderPromisesNothingAndSaysWhy) {
    downloaded("whisper", whisperFile, 30);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A private mount namespace, so that no other process sees the folder read-only.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(root.path().c_str(), root.path().c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            ::mount(nullptr, root.path().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            ::_exit(77);
        const auto planned = ModelDeletion::plan("whisper", root.path(), catalogue("whisper"));
        const auto text = ModelsPaneText::deletePlanText(planned, false);
        const bool saysWhy = planned.files.empty() && planned.totalBytes == 0 && !planned.kept.empty() &&
                             planned.kept[0].why == ModelDeletion::KeptFile::Why::notWritable &&
                             text.find("ggml-base.bin (30 B) stays: its folder cannot be changed (Read-only file system)") !=
                                 std::string::npos &&
                             text.find("Removes") == std::string::npos;
        ModelDeletion::Plan forced;
        forced.files.push_back({path(whisperFile), 30});
        const auto result = ModelDeletion::carryOut(forced, root.path());
        const bool failureSaid = result.freedBytes == 0 && result.failed.size() == 1 &&
                                 ModelsPaneText::deleteOutcome(result).find("Read-only file system") != std::string::npos;
        ::_exit(saysWhy && failureSaid ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the plan or the outcome did not say why";
    EXPECT_TRUE(fs::exists(path(whisperFile)));
}

// A hand-written record whose path passes through a linked folder: no component of a path is
// followed, so nothing outside the models folder is planned or removed.
TEST_F(ModelDeletionTest, ARecordedPathThroughALinkedFolderReachesNothing) {
    outside.write("mine/model.gguf", std::string(50, 'm'));
    outside.write("mine/.model.gguf.listed", "size 50");
    fs::create_directories(path("models"));
    fs::create_directory_symlink(outside.path() / "mine", path("models/nemotron-link"));
    struct stat info {};
    ASSERT_EQ(::stat((outside.path() / "mine/model.gguf").c_str(), &info), 0);
    const std::int64_t modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    root.write(std::string(ModelDownloadLedger::fileName),
               "{\"files\": [{\"key\": \"nemotron\", \"path\": \"models/nemotron-link/model.gguf\", \"bytes\": 50, "
               "\"modified\": " + std::to_string(modified) + "}]}");
    ASSERT_EQ(ModelDownloadLedger::entries(root.path()).size(), 1u);
    EXPECT_TRUE(ModelDeletion::plan("nemotron", root.path(), catalogue("nemotron")).files.empty());
    ModelDeletion::Plan forced;
    forced.files.push_back({path("models/nemotron-link/model.gguf"), 50});
    forced.files.push_back({path("models/nemotron-link/.model.gguf.listed"), 7});
    const auto result = ModelDeletion::carryOut(forced, root.path());
    EXPECT_EQ(result.freedBytes, 0);
    EXPECT_EQ(result.removedDirectories, 0);
    EXPECT_EQ(result.failed.size(), 2u) << "what was not removed is said";
    EXPECT_EQ(outside.read("mine/model.gguf"), std::string(50, 'm'));
    EXPECT_TRUE(fs::exists(outside.path() / "mine/.model.gguf.listed"));
    EXPECT_TRUE(fs::is_symlink(path("models/nemotron-link")));
}

}  // namespace models_ModelDeletionTests
}  // namespace quorlane
