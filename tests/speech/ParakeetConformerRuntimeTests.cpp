#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "conformer/ConformerFixture.hpp"
#include "conformer/ConformerWeights.hpp"
#include "dictation/CapturedAudio.hpp"
#include "models/HubFileRecord.hpp"
#include "models/LiveModelFileDownloader.hpp"
#include "models/ModelFileFacts.hpp"
#include "models/ModelDeletion.hpp"
#include "models/ModelDownloadLocations.hpp"
#include "models/ModelFileRecheck.hpp"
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
// parser calls it, and whoever changed it (bit rot keeps its time, an edit moves it): the file is
// ours by its records, so the take fetches the file again and runs on it.
TEST(ParakeetConformerRuntime, ADamagedHeaderByteIsDamageWhateverTheParserSays) {
    const struct {
        const char* name;
        std::size_t at;
        char byte;
    } changes[] = {{"the magic", 3, 'X'}, {"the GGUF version", 4, '\x02'}};
    for (const auto& change : changes)
        for (const bool keepTime : {true, false}) {
            SCOPED_TRACE(std::string(change.name) + (keepTime ? ", bit rot" : ", touched since"));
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
            EXPECT_TRUE(ready) << (reasons.empty() ? "" : reasons[0]);
            EXPECT_EQ(hub.downloads(), 2);
            EXPECT_EQ(contentsOf(file), setup.model);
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

    // Cut short on disk (its time changed): still ours by its record, said to be incomplete, and
    // the next take fetches it again.
    const auto file = engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf";
    std::filesystem::resize_file(file, setup.model.size() / 2);
    ParakeetTranscriber cut(setup.runtime(hub.url(), published), setup.locations());
    const auto readiness = cut.readiness();
    EXPECT_EQ(readiness.assets, SpeechEngineReadiness::Assets::missing);
    EXPECT_EQ(readiness.problem, (SpeechEngineReadiness::Problem{"the Parakeet model file is incomplete — download it again",
                                                                  ModelStatus::Cause::unspecified}));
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

// A file damaged on disk without a change of size looks whole to a look, which reads none of its
// bytes (it is not proved: shown as being checked, never as ready); its load hashes the bytes as
// it reads them and the engine never becomes ready on them. It is ours, whoever damaged it
// (bit rot keeps its time, an edit moves it): the take fetches it again.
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
        EXPECT_TRUE(ModelFileFacts::isUnproved(setup.dir / "quorlane" / "models", file)) << "shown as being checked";
        EXPECT_LT(bytesReadSoFar() - before, setup.model.size() / 100) << "a look reads none of the model's bytes";

        std::string reason;
        const ModelDownloadProgressReporter reporter{{}, [&](const std::string& r) { reason = r; }};
        EXPECT_TRUE(engine.prepare(reporter, {})) << reason;
        EXPECT_EQ(hub.downloads(), 2);
        EXPECT_EQ(contentsOf(file), setup.model);
        EXPECT_FALSE(engine.readiness().problem);
    }
}

// Damages our file in the ways a person meets: the model file, its records and the Hub as
// `prepare` leaves them; answers what the test expects of the take that follows.
struct Damage {
    const char* what;
    std::function<void(const std::filesystem::path& file, const std::filesystem::path& root, std::size_t size)> apply;
    const char* problem;  // what readiness says before any take ("" when not known without a read)
};

// Our own file, whatever befell it or one of its records, is ours: said as damaged or incomplete
// (never "move it away"), and a take mends it with one download. The small record beside it lost
// or garbage leaves the download record's digest to prove it by.
TEST(ParakeetConformerRuntime, OurOwnFileStaysOursWhateverBefellItOrARecord) {
    namespace fs = std::filesystem;
    const auto ledger = [](const fs::path& root) { return root / ".quorlane-downloads.json"; };
    const auto keepTimes = [](const fs::path& file, auto&& change) {
        const auto time = fs::last_write_time(file);
        change();
        fs::last_write_time(file, time);
    };
    const Damage damages[] = {
        {"cut by 4 KB, times put back",
         [&](const fs::path& file, const fs::path&, std::size_t size) { keepTimes(file, [&] { fs::resize_file(file, size - 4096); }); },
         "the Parakeet model file is incomplete — download it again"},
        {"extended by 4 KB, times put back",
         [&](const fs::path& file, const fs::path&, std::size_t size) { keepTimes(file, [&] { fs::resize_file(file, size + 4096); }); },
         "the Parakeet model file is damaged (its content is not the Hub's) — download it again"},
        {"damaged and touched",
         [](const fs::path& file, const fs::path&, std::size_t size) {
             zeroMiddle(file, size, false);
             fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(7));
         },
         ""},
        {"damaged, download record garbage",
         [&](const fs::path& file, const fs::path& root, std::size_t size) {
             zeroMiddle(file, size, false);
             std::ofstream(ledger(root), std::ios::trunc) << "{ not json";
             std::ofstream(root / ".quorlane-downloads.json.spare", std::ios::trunc) << "{ not json";
         },
         ""},
        {"damaged, download record of a newer format",
         [&](const fs::path& file, const fs::path& root, std::size_t size) {
             zeroMiddle(file, size, false);
             std::ofstream(ledger(root), std::ios::trunc) << R"({"version": 9, "entries": {}})";
         },
         ""},
        {"damaged, .listed removed",
         [](const fs::path& file, const fs::path&, std::size_t size) {
             zeroMiddle(file, size, true);
             fs::remove(HubFileRecord::recordPath(file));
         },
         ""},
        {"damaged, .listed garbage",
         [](const fs::path& file, const fs::path&, std::size_t size) {
             zeroMiddle(file, size, true);
             std::ofstream(HubFileRecord::recordPath(file), std::ios::trunc) << "\x01\x02 nothing";
         },
         ""},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.what);
        ModelsFolderSetup setup;
        const auto root = setup.dir / "quorlane" / "models";
        ParakeetHub hub(setup.model);
        ParakeetTranscriber engine(setup.runtime(hub.url()), setup.locations());
        ASSERT_TRUE(engine.fetchModel({}, {}));
        const auto file = engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf";
        damage.apply(file, root, setup.model.size());

        const auto problem = engine.readiness().problem;
        if (*damage.problem != '\0') {
            ASSERT_TRUE(problem);
            EXPECT_EQ(problem->reason, damage.problem);
            EXPECT_EQ(problem->cause, ModelStatus::Cause::unspecified) << "Download mends it";
        } else {
            EXPECT_FALSE(problem) << problem->reason;
            EXPECT_TRUE(ModelFileFacts::isUnproved(root, file)) << "checking, never ready";
        }

        std::vector<std::string> reasons;
        EXPECT_TRUE(engine.prepare({{}, [&](const std::string& reason) { reasons.push_back(reason); }}, {}))
            << (reasons.empty() ? "" : reasons[0]);
        EXPECT_EQ(hub.downloads(), 2);
        EXPECT_EQ(contentsOf(file), setup.model);
        EXPECT_FALSE(engine.readiness().problem);
        EXPECT_FALSE(ModelFileFacts::isUnproved(root, file)) << "proved as it arrived";
    }
}

// A sound file whose small record beside it is lost (copied without hidden files, say) is proved
// by the digest the download record keeps as its load reads it, and its small record is written
// again.
TEST(ParakeetConformerRuntime, AFileWithoutItsSmallRecordIsJudgedByTheDownloadRecord) {
    ModelsFolderSetup setup;
    ParakeetHub hub(setup.model);
    ParakeetTranscriber engine(setup.runtime(hub.url()), setup.locations());
    ASSERT_TRUE(engine.fetchModel({}, {}));
    const auto file = engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf";
    std::filesystem::remove(HubFileRecord::recordPath(file));
    std::vector<std::string> reasons;
    EXPECT_TRUE(engine.prepare({{}, [&](const std::string& reason) { reasons.push_back(reason); }}, {}))
        << (reasons.empty() ? "" : reasons[0]);
    EXPECT_EQ(hub.downloads(), 1);
    EXPECT_EQ(contentsOf(file), setup.model);
    EXPECT_TRUE(HubFileRecord::read(file)) << "written again";
}

// A file with neither of its records (a copy that skips hidden files, a file put there by hand) is
// held to the Hub's listing before any engine gets it: the Hub's bytes are used and recorded as
// ours; other bytes are the person's, kept and refused; with no Hub to ask, that is said and
// nothing is loaded. Hashed in the background since the launch, it is proved by the listing alone,
// its bytes not read again for the proof, with the same outcomes.
TEST(ParakeetConformerRuntime, AFileWithNoRecordsIsProvedAgainstTheHubsListingFirst) {
    namespace fs = std::filesystem;
    const auto bytesReadSoFar = [] {
        std::ifstream io("/proc/self/io");
        for (std::string line; std::getline(io, line);)
            if (line.starts_with("rchar: ")) return std::stoull(line.substr(7));
        return 0ull;
    };
    std::map<std::string, unsigned long long> readByTake;
    unsigned long long modelBytes = 0;
    for (const auto* state : {"sound", "sound, hashed ahead", "damaged", "damaged, hashed ahead", "no Hub"}) {
        SCOPED_TRACE(state);
        const bool hashedAhead = std::string_view(state).ends_with(", hashed ahead");
        const std::string_view which = std::string_view(state).substr(0, std::string_view(state).find(','));
        ModelsFolderSetup setup;
        const auto root = setup.dir / "quorlane" / "models";
        auto hub = std::make_unique<ParakeetHub>(setup.model);
        const auto url = hub->url();
        {
            ParakeetTranscriber first(setup.runtime(url), setup.locations());
            ASSERT_TRUE(first.fetchModel({}, {}));
        }
        ParakeetTranscriber engine(setup.runtime(url), setup.locations());
        const auto file = engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf";
        fs::remove(HubFileRecord::recordPath(file));
        fs::remove(root / ".quorlane-downloads.json");
        fs::remove(root / ".quorlane-downloads.json.spare");
        if (which == "damaged") zeroMiddle(file, setup.model.size(), true);
        EXPECT_FALSE(engine.readiness().problem);
        EXPECT_TRUE(ModelFileFacts::isUnproved(root, file)) << "checking, never ready";
        if (which == "no Hub") hub.reset();
        if (hashedAhead) {
            ModelFileRecheck::prove(root, file, {});
            EXPECT_TRUE(ModelFileFacts::isUnproved(root, file)) << "hashed, still checking";
        }

        std::vector<std::string> reasons;
        const auto before = bytesReadSoFar();
        const bool ready = engine.prepare({{}, [&](const std::string& reason) { reasons.push_back(reason); }}, {});
        readByTake[state] = bytesReadSoFar() - before;
        modelBytes = setup.model.size();
        if (which == "sound") {
            EXPECT_TRUE(ready) << (reasons.empty() ? "" : reasons[0]);
            EXPECT_EQ(hub->downloads(), 1) << "proved, not fetched";
            ASSERT_TRUE(HubFileRecord::read(file)) << "recorded as ours";
            EXPECT_FALSE(ModelFileFacts::isUnproved(root, file));
            continue;
        }
        EXPECT_FALSE(ready);
        EXPECT_FALSE(engine.isLoaded());
        ASSERT_EQ(reasons.size(), 1u);
        if (which == "damaged") {
            EXPECT_TRUE(reasons[0].starts_with("the file at " + file.string() + " is not the Parakeet model file")) << reasons[0];
            EXPECT_NE(reasons[0].find("move it away"), std::string::npos) << reasons[0];
            EXPECT_EQ(hub->downloads(), 1) << "not fetched over the person's file";
            EXPECT_EQ(engine.readiness().problem->cause, ModelStatus::Cause::inTheWay);
        } else {
            EXPECT_NE(reasons[0].find("could not be checked against the Hub's listing"), std::string::npos) << reasons[0];
        }
        EXPECT_EQ(fs::file_size(file), setup.model.size()) << "kept";
        EXPECT_FALSE(HubFileRecord::read(file)) << "not recorded as ours";
    }
    // The proof's own read of the whole file is what hashing ahead spares the take.
    EXPECT_LT(readByTake["sound, hashed ahead"] + modelBytes / 2, readByTake["sound"]);
    EXPECT_LT(readByTake["damaged, hashed ahead"] + modelBytes / 2, readByTake["damaged"]);
}

// A Hub whose listing gives another SHA-256 than its own file has costs one download: takes after
// it ask the listing only and say the Hub's file does not match it, with nothing on disk and with
// our damaged file kept; the person's Download tries again, once.
TEST(ParakeetConformerRuntime, AHubWhoseFileDoesNotMatchItsListingCostsOneDownload) {
    for (const bool damagedFileKept : {false, true}) {
        SCOPED_TRACE(damagedFileKept ? "our damaged file kept" : "nothing on disk");
        ModelsFolderSetup setup;
        std::string file;
        std::filesystem::path path;
        if (damagedFileKept) {
            ParakeetHub sound(setup.model);
            ParakeetTranscriber first(setup.runtime(sound.url()), setup.locations());
            ASSERT_TRUE(first.fetchModel({}, {}));
            path = first.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf";
            zeroMiddle(path, setup.model.size(), true);
        }
        // The listing vouches for bytes the Hub does not send.
        ParakeetHub hub(setup.model, std::string(64, 'b'));
        ParakeetTranscriber engine(setup.runtime(hub.url()), setup.locations());
        path = engine.modelDirectory() / "parakeet-tdt-0.6b-v3.q8_0.gguf";
        const auto before = damagedFileKept ? contentsOf(path) : std::string();
        std::vector<std::string> reasons;
        for (int take = 0; take < 4; ++take)
            EXPECT_FALSE(engine.prepare({{}, [&](const std::string& reason) { reasons.push_back(reason); }}, {}));
        EXPECT_EQ(hub.downloads(), 1);
        ASSERT_EQ(reasons.size(), 4u);
        EXPECT_NE(reasons[0].find("the Hub's model file does not match its listing"), std::string::npos) << reasons[0];
        for (std::size_t i = 1; i < reasons.size(); ++i) {
            EXPECT_NE(reasons[i].find("the Hub's model file did not match its own listing"), std::string::npos) << reasons[i];
            EXPECT_NE(reasons[i].find("Download"), std::string::npos) << reasons[i];
        }
        if (damagedFileKept) {
            EXPECT_EQ(contentsOf(path), before) << "kept as it was";
            EXPECT_TRUE(reasons[0].starts_with("the Parakeet model file is damaged")) << reasons[0];
        } else {
            EXPECT_FALSE(std::filesystem::exists(path));
        }
        // The person asks (the Models pane's Download does this first): fetched once more.
        LiveModelFileDownloader::forgetNotAsListed(path);
        EXPECT_FALSE(engine.fetchModel({}, {}));
        EXPECT_EQ(hub.downloads(), 2);
        EXPECT_FALSE(engine.prepare({}));
        EXPECT_EQ(hub.downloads(), 2);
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
