#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <fstream>
#include <mutex>
#include <thread>

#include "conformer/ConformerFixture.hpp"
#include "conformer/ConformerWeights.hpp"
#include "dictation/CapturedAudio.hpp"
#include "models/HubFileRecord.hpp"
#include "models/ModelDeletion.hpp"
#include "models/ModelDownloadLocations.hpp"
#include "models/Sha256.hpp"
#include "net/CurlHTTPTransport.hpp"
#include "speech/ParakeetConformerRuntime.hpp"
#include "speech/ParakeetTranscriber.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace speech_ParakeetConformerRuntimeTests {

using test::ConformerFixture;

std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A Hub on 127.0.0.1 serving one small random Parakeet file with its listing; counts the
// downloads of the file.
class ParakeetHub {
public:
    explicit ParakeetHub(std::string file, std::string listedDigest = {}) : file_(std::move(file)) {
        if (listedDigest.empty()) {
            Sha256 digest;
            digest.update(file_);
            listedDigest = digest.finishHex();
        }
        const std::string listing = R"([{"type":"file","path":"parakeet-tdt-0.6b-v3.q8_0.gguf","size":)" +
                                    std::to_string(file_.size()) + R"(,"lfs":{"oid":")" + listedDigest +
                                    R"(","size":)" + std::to_string(file_.size()) + "}}]";
        server_.routes().Get("/api/models/nvidia/parakeet-tdt-0.6b-v3/tree/main",
                             [listing](const httplib::Request&, httplib::Response& response) {
                                 response.set_content(listing, "application/json");
                             });
        server_.routes().Get("/nvidia/parakeet-tdt-0.6b-v3/resolve/main/parakeet-tdt-0.6b-v3.q8_0.gguf",
                             [this](const httplib::Request&, httplib::Response& response) {
                                 {
                                     std::lock_guard lock(mutex_);
                                     ++downloads_;
                                 }
                                 response.set_content(file_, "application/octet-stream");
                             });
        server_.start();
    }
    std::string url() { return server_.url(""); }
    int downloads() {
        std::lock_guard lock(mutex_);
        return downloads_;
    }

private:
    std::string file_;
    std::mutex mutex_;
    int downloads_ = 0;
    test::LocalHTTPServer server_;
};

struct ParakeetSetup {
    test::TempDir dir;
    std::string model = ConformerFixture::text(
        ConformerFixture::make("parakeet", "parakeet --seed 1", 2.37) / "model.gguf");

    // `publishedBytes`: the size built into the program, by default the Hub's.
    std::shared_ptr<ParakeetConformerRuntime> runtime(const std::string& hub, std::int64_t publishedBytes = 0) {
        return std::make_shared<ParakeetConformerRuntime>(
            dir.path(), [] { return std::make_shared<CurlHTTPTransport>(); }, hub, 2,
            publishedBytes > 0 ? publishedBytes : static_cast<std::int64_t>(model.size()));
    }
    SpeechEngineLocations locations() { return {dir / "models", dir.path()}; }
};

// With the models folder below the test's own data folder, where downloads are recorded.
struct ModelsFolderSetup : ParakeetSetup {
    test::ScopedEnv dataHome{"XDG_DATA_HOME", dir.path().c_str()};
    SpeechEngineLocations locations() { return {dir / "quorlane" / "models", dir.path()}; }
};

TEST(ParakeetConformerRuntime, DownloadsOnceWithProgressThenTranscribesOffline) {
    ParakeetSetup setup;
    ParakeetHub hub(setup.model);
    ParakeetTranscriber engine(setup.runtime(hub.url()), setup.locations());
    EXPECT_EQ(engine.readiness().assets, SpeechEngineReadiness::Assets::missing);

    std::vector<ModelDownloadProgress> reports;
    const ModelDownloadProgressReporter reporter{[&](const ModelDownloadProgress& p) { reports.push_back(p); }};
    ASSERT_TRUE(engine.prepare(reporter, {}));
    EXPECT_EQ(hub.downloads(), 1);
    EXPECT_EQ(engine.readiness().assets, SpeechEngineReadiness::Assets::present);
    // The transfer counts bytes, as a person reads them ("15.6 MB of 148 MB"), not "0 of 1 files".
    std::vector<ModelDownloadProgress> downloading;
    std::ranges::copy_if(reports, std::back_inserter(downloading),
                         [](const auto& p) { return p.phase == ModelDownloadProgress::Phase::downloading; });
    ASSERT_FALSE(downloading.empty());
    for (const auto& p : downloading) {
        EXPECT_TRUE(p.completedBytes);
        EXPECT_EQ(p.totalBytes, static_cast<std::int64_t>(setup.model.size()));
    }
    EXPECT_EQ(downloading.back().completedBytes, static_cast<std::int64_t>(setup.model.size()));
    EXPECT_TRUE(std::filesystem::exists(engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf"));

    const auto audio = ConformerFixture::floats(ConformerFixture::make("parakeet", "parakeet --seed 1", 2.37) / "audio.f32");
    const auto text = engine.transcribe(CapturedAudio(audio, 16000), {});
    ASSERT_TRUE(text) << describe(text.error());
    EXPECT_FALSE(text->empty());
    // Another rate is resampled first.
    std::vector<float> slower(audio.size() / 2);
    for (std::size_t i = 0; i < slower.size(); ++i) slower[i] = audio[2 * i];
    EXPECT_TRUE(engine.transcribe(CapturedAudio(slower, 8000), {}));

    // A second engine over the same folder loads without fetching.
    ParakeetTranscriber again(setup.runtime(hub.url()), setup.locations());
    EXPECT_TRUE(again.prepare({}));
    EXPECT_EQ(hub.downloads(), 1);
}

// Bytes the Hub vouched for are the Hub's, whatever this version's reader says of them (a bad
// magic, a GGUF version it does not know): kept, marked unreadable by this reader and said so,
// take after take, and never fetched again for nothing.
TEST(ParakeetConformerRuntime, TheHubsOwnBytesThatThisVersionRejectsAreKeptAndNotFetchedAgain) {
    const struct {
        const char* name;
        std::size_t at;
        char byte;
    } changes[] = {{"the magic", 3, 'X'}, {"the GGUF version", 4, '\x02'}};
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        ModelsFolderSetup setup;
        std::string rejected = setup.model;
        rejected[change.at] = change.byte;
        Sha256 digest;
        digest.update(rejected);
        ParakeetHub hub(rejected, digest.finishHex());
        ParakeetTranscriber engine(setup.runtime(hub.url()), setup.locations());
        const auto file = engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf";
        const std::string sentence = "the Hub's Parakeet model file is of a type this version cannot read";
        for (int take = 0; take < 3; ++take) {
            std::vector<std::string> reasons;
            EXPECT_FALSE(engine.prepare({{}, [&](const std::string& reason) { reasons.push_back(reason); }}, {}));
            EXPECT_EQ(reasons, std::vector<std::string>{sentence});
        }
        EXPECT_EQ(hub.downloads(), 1);
        EXPECT_EQ(contentsOf(file), rejected);
        EXPECT_EQ(HubFileRecord::read(file)->unreadableBy, ConformerWeights::reader);
        EXPECT_EQ(engine.readiness().problem, (SpeechEngineReadiness::Problem{sentence, ModelStatus::Cause::unreadableType}));
    }
}

// One damaged byte in the header of our file (the Hub's file is sound) is damage, whatever the
// parser calls it: the take fetches the file again and runs on it. The person's file (its time
// changed) is kept and said so; a file nobody vouched for is judged by the parser alone.
TEST(ParakeetConformerRuntime, ADamagedHeaderByteIsDamageWhateverTheParserSays) {
    const struct {
        const char* name;
        std::size_t at;
        char byte;
    } changes[] = {{"the magic", 3, 'X'}, {"the GGUF version", 4, '\x02'}};
    for (const auto& change : changes)
        for (const bool keepTime : {true, false}) {
            SCOPED_TRACE(std::string(change.name) + (keepTime ? ", bit rot" : ", changed by the person"));
            ModelsFolderSetup setup;
            ParakeetHub hub(setup.model);
            ParakeetTranscriber engine(setup.runtime(hub.url()), setup.locations());
            ASSERT_TRUE(engine.fetchModel({}, {}));
            const auto file = engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf";
            const auto time = std::filesystem::last_write_time(file);
            {
                std::fstream damage(file, std::ios::in | std::ios::out | std::ios::binary);
                damage.seekp(static_cast<std::streamoff>(change.at));
                damage.put(change.byte);
            }
            if (keepTime) std::filesystem::last_write_time(file, time);
            else std::filesystem::last_write_time(file, time + std::chrono::seconds(5));

            std::vector<std::string> reasons;
            const bool ready = engine.prepare({{}, [&](const std::string& reason) { reasons.push_back(reason); }}, {});
            EXPECT_TRUE(HubFileRecord::read(file)->unreadableBy.empty()) << "never marked unreadable";
            if (keepTime) {
                EXPECT_TRUE(ready) << (reasons.empty() ? "" : reasons[0]);
                EXPECT_EQ(hub.downloads(), 2);
                EXPECT_EQ(contentsOf(file), setup.model);
            } else {
                EXPECT_FALSE(ready);
                ASSERT_EQ(reasons.size(), 1u);
                EXPECT_TRUE(reasons[0].starts_with("the file at " + file.string() + " is not the Parakeet model file"))
                    << reasons[0];
                EXPECT_EQ(hub.downloads(), 1);
                EXPECT_NE(contentsOf(file), setup.model) << "kept";
            }
        }
}

// The Hub's file is sound but its weights are of a type this version does not read (F16 where
// Q8_0 is read): it is no damaged file. It is kept, the person is told so, and it is not fetched
// again take after take.
TEST(ParakeetConformerRuntime, AFileOfATypeThisVersionCannotReadIsKeptAndNotFetchedAgain) {
    ParakeetSetup setup;
    setup.model = ConformerFixture::text(
        ConformerFixture::make("parakeet-f16", "parakeet --seed 1 --linear-type f16", 0) / "model.gguf");
    ParakeetHub hub(setup.model);
    ParakeetTranscriber engine(setup.runtime(hub.url()), setup.locations());
    const auto file = engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf";
    const std::string sentence = "the Hub's Parakeet model file is of a type this version cannot read";
    for (int take = 0; take < 3; ++take) {
        std::vector<std::string> reasons;
        EXPECT_FALSE(engine.prepare({{}, [&](const std::string& reason) { reasons.push_back(reason); }}, {}));
        EXPECT_EQ(reasons, std::vector<std::string>{sentence});
    }
    EXPECT_EQ(hub.downloads(), 1);
    EXPECT_EQ(std::filesystem::file_size(file), setup.model.size());
    const auto readiness = engine.readiness();
    EXPECT_EQ(readiness.assets, SpeechEngineReadiness::Assets::missing);
    EXPECT_EQ(readiness.problem, (SpeechEngineReadiness::Problem{sentence, ModelStatus::Cause::unreadableType}));
}

// A mark left by a reader of another version (one that read fewer types, say) binds nothing: the
// file loads without a new download. The reader of this version honours its own mark.
TEST(ParakeetConformerRuntime, AMarkOfAnotherReaderIsNotHonouredButItsOwnIs) {
    ParakeetSetup setup;
    ParakeetHub hub(setup.model);
    ParakeetTranscriber engine(setup.runtime(hub.url()), setup.locations());
    ASSERT_TRUE(engine.prepare({}));
    const auto file = engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf";
    ASSERT_TRUE(HubFileRecord::markUnreadable(file, "conformer GGUF reader 0 (Q8_0)"));

    ParakeetTranscriber later(setup.runtime(hub.url()), setup.locations());
    EXPECT_EQ(later.readiness().assets, SpeechEngineReadiness::Assets::present);
    EXPECT_TRUE(later.prepare({}));

    ASSERT_TRUE(HubFileRecord::markUnreadable(file, std::string(ConformerWeights::reader)));
    ParakeetTranscriber marked(setup.runtime(hub.url()), setup.locations());
    EXPECT_EQ(marked.readiness().problem,
              (SpeechEngineReadiness::Problem{"the Hub's Parakeet model file is of a type this version cannot read",
                                              ModelStatus::Cause::unreadableType}));
    EXPECT_FALSE(marked.prepare({}));
    EXPECT_EQ(hub.downloads(), 1);
}

TEST(ParakeetConformerRuntime, ADigestOtherThanTheHubsKeepsNothing) {
    ParakeetSetup setup;
    ParakeetHub hub(setup.model, std::string(64, 'a'));
    ParakeetTranscriber engine(setup.runtime(hub.url()), setup.locations());
    EXPECT_FALSE(engine.prepare({}));
    EXPECT_EQ(hub.downloads(), 1);
    EXPECT_FALSE(std::filesystem::exists(engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf"));
    EXPECT_EQ(engine.readiness().assets, SpeechEngineReadiness::Assets::missing);
}

// The Hub's file is no longer the size this program was built with: it is fetched once and kept,
// judged by what the Hub listed. Cut short on disk, it is known as incomplete and fetched again.
TEST(ParakeetConformerRuntime, TheHubsListingDecidesWhetherTheFileOnDiskIsWhole) {
    ParakeetSetup setup;
    ParakeetHub hub(setup.model);
    const auto published = static_cast<std::int64_t>(setup.model.size()) + 4096;
    ParakeetTranscriber engine(setup.runtime(hub.url(), published), setup.locations());
    ASSERT_TRUE(engine.prepare({}));
    EXPECT_EQ(hub.downloads(), 1);
    ParakeetTranscriber again(setup.runtime(hub.url(), published), setup.locations());
    EXPECT_EQ(again.readiness().assets, SpeechEngineReadiness::Assets::present);
    EXPECT_TRUE(again.prepare({}));
    EXPECT_EQ(hub.downloads(), 1);

    // Cut short on disk, by someone else (its time changed): not ours any more, so kept and never
    // called incomplete; once moved away, a take fetches it again.
    const auto file = engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf";
    std::filesystem::resize_file(file, setup.model.size() / 2);
    ParakeetTranscriber cut(setup.runtime(hub.url(), published), setup.locations());
    const auto readiness = cut.readiness();
    EXPECT_EQ(readiness.assets, SpeechEngineReadiness::Assets::missing);
    ASSERT_TRUE(readiness.problem);
    EXPECT_EQ(readiness.problem->cause, ModelStatus::Cause::inTheWay);
    EXPECT_EQ(readiness.problem->reason.find("incomplete"), std::string::npos) << readiness.problem->reason;
    EXPECT_FALSE(cut.prepare({}));
    EXPECT_EQ(std::filesystem::file_size(file), setup.model.size() / 2);
    std::filesystem::rename(file, file.parent_path() / "mine.gguf");
    EXPECT_TRUE(cut.prepare({}));
    EXPECT_EQ(hub.downloads(), 2);
    EXPECT_EQ(std::filesystem::file_size(file), setup.model.size());
    EXPECT_FALSE(cut.readiness().problem);
}

// The models folder as the app sees it ($XDG_DATA_HOME/quorlane/models), so that the download
// record and the linked-folder rule apply as they do for a person.
// Each door that fetches — a take's preparation and the row's Download — keeps the person's own
// file at the model's path, says what it is (never "incomplete"), and never enters a linked
// model folder; nothing is fetched, removed or written there.
TEST(ParakeetConformerRuntime, APersonsOwnFileAndALinkedFolderAreLeftAloneByEveryDoor) {
    for (const bool take : {true, false}) {
        SCOPED_TRACE(take ? "a take" : "the row's Download");
        {
            ModelsFolderSetup setup;
            ParakeetHub hub(setup.model);
            ParakeetTranscriber engine(setup.runtime(hub.url()), setup.locations());
            const auto file = engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf";
            std::filesystem::create_directories(file.parent_path());
            const std::string mine = "my own parakeet, fine-tuned";
            std::ofstream(file, std::ios::binary) << mine;
            const auto problem = engine.readiness().problem;
            ASSERT_TRUE(problem);
            EXPECT_EQ(problem->cause, ModelStatus::Cause::inTheWay);
            EXPECT_EQ(problem->reason.find("incomplete"), std::string::npos) << problem->reason;

            std::vector<std::string> reasons;
            const ModelDownloadProgressReporter reporter{{}, [&](const std::string& reason) { reasons.push_back(reason); }};
            EXPECT_FALSE(take ? engine.prepare(reporter, {}) : engine.fetchModel(reporter, {}));
            EXPECT_EQ(contentsOf(file), mine);
            EXPECT_EQ(hub.downloads(), 0);
            ASSERT_EQ(reasons.size(), 1u);
            EXPECT_NE(reasons[0].find(file.string()), std::string::npos) << reasons[0];
            EXPECT_NE(reasons[0].find("move it away"), std::string::npos) << reasons[0];
        }
        {
            ModelsFolderSetup setup;
            ParakeetHub hub(setup.model);
            ParakeetTranscriber engine(setup.runtime(hub.url()), setup.locations());
            const auto folder = engine.modelDirectory();
            const auto collection = setup.dir / "my-collection";
            std::filesystem::create_directories(collection);
            std::ofstream(collection / "parakeet-tdt-0.6b-v3.q8_0.gguf", std::ios::binary) << "my version";
            std::filesystem::create_directories(folder.parent_path());
            std::filesystem::create_directory_symlink(collection, folder);

            EXPECT_EQ(engine.readiness().problem->cause, ModelStatus::Cause::inTheWay);
            std::vector<std::string> reasons;
            const ModelDownloadProgressReporter reporter{{}, [&](const std::string& reason) { reasons.push_back(reason); }};
            EXPECT_FALSE(take ? engine.prepare(reporter, {}) : engine.fetchModel(reporter, {}));
            EXPECT_EQ(hub.downloads(), 0);
            ASSERT_EQ(reasons.size(), 1u);
            EXPECT_NE(reasons[0].find("is a link to another folder"), std::string::npos) << reasons[0];
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(collection))
                names.push_back(entry.path().filename().string());
            EXPECT_EQ(names, std::vector<std::string>{"parakeet-tdt-0.6b-v3.q8_0.gguf"}) << "nothing written into it";
            EXPECT_EQ(contentsOf(collection / "parakeet-tdt-0.6b-v3.q8_0.gguf"), "my version");
        }
    }
}

// A person moved the model's folder to another disk and linked it back: a take reads through the
// link and transcribes, nothing is fetched; a file there that does not load is kept, and a
// removal through the link (a Delete) removes nothing.
TEST(ParakeetConformerRuntime, ALinkedModelFolderIsReadThroughAndNeverWrittenThrough) {
    ModelsFolderSetup setup;
    ParakeetHub hub(setup.model);
    const auto otherDisk = setup.dir / "other-disk" / "parakeet";
    std::filesystem::path folder;
    {
        ParakeetTranscriber first(setup.runtime(hub.url()), setup.locations());
        ASSERT_TRUE(first.fetchModel({}, {}));
        folder = first.modelDirectory();
    }
    std::filesystem::create_directories(otherDisk.parent_path());
    std::filesystem::rename(folder, otherDisk);
    std::filesystem::create_directory_symlink(otherDisk, folder);
    const auto file = folder / "parakeet-tdt-0.6b-v3.q8_0.gguf";

    ParakeetTranscriber engine(setup.runtime(hub.url()), setup.locations());
    EXPECT_FALSE(engine.readiness().problem);
    ASSERT_TRUE(engine.prepare({}, {}));
    const auto audio = ConformerFixture::floats(ConformerFixture::make("parakeet", "parakeet --seed 1", 2.37) / "audio.f32");
    const auto text = engine.transcribe(CapturedAudio(audio, 16000), {});
    ASSERT_TRUE(text) << describe(text.error());
    EXPECT_FALSE(text->empty());
    EXPECT_EQ(hub.downloads(), 1);

    const auto root = setup.dir / "quorlane" / "models";
    const auto result = ModelDeletion::deleteModel("parakeet", root, ModelDownloadLocations::catalogueFiles("parakeet", root));
    EXPECT_EQ(result.freedBytes, 0);
    EXPECT_TRUE(std::filesystem::exists(otherDisk / "parakeet-tdt-0.6b-v3.q8_0.gguf"));

    // Damaged there (the Hub's size, other bytes): it stays, the person reads the link named, and
    // fetching is refused rather than written through the link.
    std::string damaged = setup.model;
    damaged[3] = 'X';
    std::ofstream(otherDisk / "parakeet-tdt-0.6b-v3.q8_0.gguf", std::ios::binary | std::ios::trunc) << damaged;
    ParakeetTranscriber later(setup.runtime(hub.url()), setup.locations());
    std::vector<std::string> reasons;
    const ModelDownloadProgressReporter reporter{{}, [&](const std::string& reason) { reasons.push_back(reason); }};
    EXPECT_FALSE(later.prepare(reporter, {}));
    ASSERT_FALSE(reasons.empty());
    EXPECT_NE(reasons.back().find("is a link to another folder"), std::string::npos) << reasons.back();
    EXPECT_EQ(contentsOf(otherDisk / "parakeet-tdt-0.6b-v3.q8_0.gguf"), damaged);
    EXPECT_EQ(hub.downloads(), 1);
    // A Download asked for there (the file looks whole by its size, and a look reads no bytes)
    // writes nothing through the link either.
    later.fetchModel({}, {});
    EXPECT_EQ(hub.downloads(), 1);
    EXPECT_EQ(contentsOf(otherDisk / "parakeet-tdt-0.6b-v3.q8_0.gguf"), damaged);
}

// The models folder links to a disk that is not mounted: the row and a take say so, rather than
// "not downloaded" and "cannot create the model folder"; nothing is fetched or created.
TEST(ParakeetConformerRuntime, AModelsFolderLinkedToAMissingPlaceSaysSo) {
    ModelsFolderSetup setup;
    ParakeetHub hub(setup.model);
    const auto gone = setup.dir / "unmounted-disk" / "models";
    std::filesystem::create_directories(setup.dir / "quorlane");
    std::filesystem::create_directory_symlink(gone, setup.dir / "quorlane" / "models");
    ParakeetTranscriber engine(setup.runtime(hub.url()), setup.locations());
    const auto problem = engine.readiness().problem;
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->cause, ModelStatus::Cause::inTheWay) << "downloading cannot help";
    EXPECT_NE(problem->reason.find("which is missing"), std::string::npos) << problem->reason;
    EXPECT_NE(problem->reason.find(gone.string()), std::string::npos) << problem->reason;
    std::vector<std::string> reasons;
    const ModelDownloadProgressReporter reporter{{}, [&](const std::string& reason) { reasons.push_back(reason); }};
    EXPECT_FALSE(engine.prepare(reporter, {}));
    ASSERT_FALSE(reasons.empty());
    EXPECT_NE(reasons.back().find("which is missing"), std::string::npos) << reasons.back();
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_EQ(hub.downloads(), 0);
}

// Overwrites an eighth of the file in its middle with zeros, keeping its size, and its time when
// `keepTime` (as bit rot leaves it; its change time moves all the same).
void zeroMiddle(const std::filesystem::path& file, std::size_t size, bool keepTime) {
    const auto time = std::filesystem::last_write_time(file);
    {
        std::fstream damage(file, std::ios::in | std::ios::out | std::ios::binary);
        damage.seekp(static_cast<std::streamoff>(size / 2));
        const std::string zeros(size / 8, '\0');
        damage.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    if (keepTime) std::filesystem::last_write_time(file, time);
}

// Bytes this process has read through read(2) and its kin so far, from the page cache or not.
std::uint64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    for (std::string line; std::getline(io, line);)
        if (line.starts_with("rchar: ")) return std::stoull(line.substr(7));
    return 0;
}

// A file damaged on disk without a change of size (its time kept, as bit rot leaves it) looks
// whole to a look, which reads none of its bytes; its load hashes the bytes as it reads them and
// the engine never becomes ready on them. Ours, the next preparation fetches it again; the same
// damage done by the person (its time changed) is theirs: kept.
TEST(ParakeetConformerRuntime, ASameSizeDamagedFileNeverLoadsAndIsFoundByItsDigest) {
    for (const bool keepTime : {true, false}) {
        SCOPED_TRACE(keepTime ? "bit rot" : "changed by the person");
        ModelsFolderSetup setup;
        ParakeetHub hub(setup.model);
        {
            ParakeetTranscriber first(setup.runtime(hub.url()), setup.locations());
            ASSERT_TRUE(first.fetchModel({}, {}));
        }
        ParakeetTranscriber engine(setup.runtime(hub.url()), setup.locations());
        const auto file = engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf";
        zeroMiddle(file, setup.model.size(), keepTime);

        const auto before = bytesReadSoFar();
        for (int look = 0; look < 5; ++look) EXPECT_FALSE(engine.readiness().problem) << "nothing is known without a read";
        EXPECT_LT(bytesReadSoFar() - before, setup.model.size() / 100) << "a look reads none of the model's bytes";

        std::string reason;
        const ModelDownloadProgressReporter reporter{{}, [&](const std::string& r) { reason = r; }};
        if (keepTime) {
            // Ours: the take fetches it again and runs on the Hub's bytes.
            EXPECT_TRUE(engine.prepare(reporter, {})) << reason;
            EXPECT_EQ(hub.downloads(), 2);
            EXPECT_EQ(contentsOf(file), setup.model);
            EXPECT_FALSE(engine.readiness().problem);
            continue;
        }
        EXPECT_FALSE(engine.prepare(reporter, {}));
        EXPECT_FALSE(engine.isLoaded());
        const auto problem = engine.readiness().problem;
        ASSERT_TRUE(problem) << "the load's digest is remembered";
        {
            EXPECT_NE(reason.find("is not the Parakeet model file as this app downloaded it"), std::string::npos) << reason;
            EXPECT_EQ(problem->cause, ModelStatus::Cause::inTheWay);
            EXPECT_FALSE(engine.prepare({}));
            EXPECT_EQ(hub.downloads(), 1);
            EXPECT_EQ(std::filesystem::file_size(file), setup.model.size());
        }
    }
}

// A file whose small record beside it is lost (copied without hidden files, say) is still judged
// by the digest the download record keeps: damaged and ours, the take fetches it again; damaged
// by the person, it is kept; sound, it loads and its small record is written again.
TEST(ParakeetConformerRuntime, AFileWithoutItsSmallRecordIsJudgedByTheDownloadRecord) {
    for (const auto damage : {"none", "bit rot", "by the person"}) {
        SCOPED_TRACE(damage);
        ModelsFolderSetup setup;
        ParakeetHub hub(setup.model);
        ParakeetTranscriber engine(setup.runtime(hub.url()), setup.locations());
        ASSERT_TRUE(engine.fetchModel({}, {}));
        const auto file = engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf";
        std::filesystem::remove(HubFileRecord::recordPath(file));
        if (std::string_view(damage) != "none") zeroMiddle(file, setup.model.size(), std::string_view(damage) == "bit rot");

        std::vector<std::string> reasons;
        const bool ready = engine.prepare({{}, [&](const std::string& reason) { reasons.push_back(reason); }}, {});
        if (std::string_view(damage) == "by the person") {
            EXPECT_FALSE(ready);
            ASSERT_EQ(reasons.size(), 1u);
            EXPECT_TRUE(reasons[0].starts_with("the file at " + file.string() + " is not the Parakeet model file"))
                << reasons[0];
            EXPECT_EQ(hub.downloads(), 1);
            EXPECT_NE(contentsOf(file), setup.model) << "kept";
            continue;
        }
        EXPECT_TRUE(ready) << (reasons.empty() ? "" : reasons[0]);
        EXPECT_EQ(hub.downloads(), std::string_view(damage) == "none" ? 1 : 2);
        EXPECT_EQ(contentsOf(file), setup.model);
        EXPECT_TRUE(HubFileRecord::read(file)) << "written again";
    }
}

// A file damaged while its model is loaded: the next take lets the model go and loads the file
// again, which its digest refuses; the take fetches the Hub's file and runs on it. A file left as
// it was is not read again.
TEST(ParakeetConformerRuntime, AFileChangedWhileItsModelIsLoadedIsLoadedAgainAtTheNextTake) {
    ModelsFolderSetup setup;
    ParakeetHub hub(setup.model);
    ParakeetTranscriber engine(setup.runtime(hub.url()), setup.locations());
    ASSERT_TRUE(engine.prepare({}));
    const auto file = engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf";
    const auto audio = ConformerFixture::floats(ConformerFixture::make("parakeet", "parakeet --seed 1", 2.37) / "audio.f32");
    const auto heard = engine.transcribe(CapturedAudio(audio, 16000), {});
    ASSERT_TRUE(heard) << describe(heard.error());

    const auto before = bytesReadSoFar();
    EXPECT_TRUE(engine.prepare({}));
    EXPECT_LT(bytesReadSoFar() - before, setup.model.size() / 100) << "an unchanged file is not loaded again";

    zeroMiddle(file, setup.model.size(), true);
    std::string reason;
    // The damaged model is let go, the file refused by its digest and fetched again.
    EXPECT_TRUE(engine.prepare(ModelDownloadProgressReporter{{}, [&](const std::string& r) { reason = r; }}, {})) << reason;
    EXPECT_EQ(hub.downloads(), 2);
    EXPECT_FALSE(engine.readiness().problem);
    const auto again = engine.transcribe(CapturedAudio(audio, 16000), {});
    ASSERT_TRUE(again) << describe(again.error());
    EXPECT_EQ(*again, *heard);
    EXPECT_TRUE(engine.isLoaded());
}

}  // namespace speech_ParakeetConformerRuntimeTests
}  // namespace quorlane
