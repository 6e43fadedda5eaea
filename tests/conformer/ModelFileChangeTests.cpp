#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "conformer/ConformerFixture.hpp"
#include "conformer/NemotronFixture.hpp"
#include "conformer/NemotronStream.hpp"
#include "conformer/ParakeetModel.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace conformer_ModelFileChangeTests {

using test::ConformerFixture;
using test::NemotronFixture;
namespace fs = std::filesystem;

// What happens to a model's file on disk: cut short (a full disk, an interrupted copy), replaced
// by `cp` (truncated, then written with other bytes) or scribbled over in place at the same size.
enum class Change { cutShort, replaced, scribbled };

const char* changeName(Change change) {
    switch (change) {
        case Change::cutShort: return "cut short";
        case Change::replaced: return "replaced";
        case Change::scribbled: return "scribbled";
    }
    return "";
}

void apply(Change change, const fs::path& file, const std::string& other) {
    const auto size = fs::file_size(file);
    switch (change) {
        case Change::cutShort: fs::resize_file(file, size / 2); return;
        case Change::replaced: {
            const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            for (std::size_t at = 0; fd >= 0 && at < other.size(); at += 65536)
                if (::write(fd, other.data() + at, std::min<std::size_t>(65536, other.size() - at)) < 0) break;
            if (fd >= 0) ::close(fd);
            return;
        }
        case Change::scribbled: {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
            const std::string junk(size / 2, '\xff');
            if (fd >= 0 && ::pwrite(fd, junk.data(), junk.size(), static_cast<off_t>(size / 4)) < 0) ADD_FAILURE();
            if (fd >= 0) ::close(fd);
            return;
        }
    }
}

// One engine: loads a file and transcribes the engine's test clip with what it loaded.
struct Engine {
    const char* name;
    fs::path model;
    std::function<std::expected<std::function<std::string()>, ModelFileError>(const fs::path&)> load;
};

std::vector<Engine> engines() {
    const auto parakeet = ConformerFixture::make("parakeet", "parakeet --seed 1", 2.37);
    return {
        {"Parakeet", parakeet / "model.gguf",
         [audio = ConformerFixture::floats(parakeet / "audio.f32")](const fs::path& file)
             -> std::expected<std::function<std::string()>, ModelFileError> {
             auto model = ParakeetModel::load(file, 2);
             if (!model) return std::unexpected(std::move(model.error()));
             return [model = *model, audio] {
                 const auto transcript = model->transcribe(audio, {});
                 return transcript ? transcript->text : std::string("<failed>");
             };
         }},
        {"Nemotron", NemotronFixture::model(),
         [audio = ConformerFixture::floats(NemotronFixture::folder() / "audio.f32")](const fs::path& file)
             -> std::expected<std::function<std::string()>, ModelFileError> {
             auto model = NemotronModel::load(file);
             if (!model) return std::unexpected(std::move(model.error()));
             return [model = *model, audio] {
                 NemotronStream stream(model, 13, 2);
                 stream.append(audio);
                 return stream.finish();
             };
         }},
    };
}

// A change lands while the file is being read and checked, or after it was loaded: the load then
// works or names a fault, and a loaded model transcribes exactly as it did before the change.
TEST(ModelFileChange, AFileChangedDuringOrAfterLoadingGivesAnErrorOrTheSameTranscriptNeverASignal) {
    using namespace std::chrono_literals;
    const auto all = engines();
    std::vector<std::string> transcripts;
    for (const auto& engine : all) {
        auto loaded = engine.load(engine.model);
        ASSERT_TRUE(loaded) << engine.name << ": " << loaded.error().detail;
        transcripts.push_back((*loaded)());
    }
    const std::vector<std::chrono::microseconds> during{0us, 200us, 1000us, 5000us};
    test::TempDir dir;
    for (std::size_t e = 0; e < all.size(); ++e) {
        const auto& engine = all[e];
        const auto other = ConformerFixture::text(all[1 - e].model);
        for (const auto change : {Change::cutShort, Change::replaced, Change::scribbled}) {
            for (const auto delay : during) {
                const std::string label = std::string(engine.name) + ", " + changeName(change) + " after " +
                                          std::to_string(delay.count()) + " us of loading";
                const auto file = dir / "model.gguf";
                fs::copy_file(engine.model, file, fs::copy_options::overwrite_existing);
                std::jthread changer([&] {
                    std::this_thread::sleep_for(delay);
                    apply(change, file, other);
                });
                auto loaded = engine.load(file);
                changer.join();
                // A load that works read the file before the change: every changed file is refused
                // (half a model, the other engine's model, scales that are not finite), as a
                // fault of what was read or as a change noticed while reading.
                if (loaded) {
                    EXPECT_EQ((*loaded)(), transcripts[e]) << label;
                } else {
                    EXPECT_FALSE(loaded.error().detail.empty()) << label;
                    EXPECT_TRUE(loaded.error().kind == ModelFileError::Kind::format ||
                                loaded.error().kind == ModelFileError::Kind::changed)
                        << label << ": " << loaded.error().detail;
                }
            }
            const std::string label = std::string(engine.name) + ", " + changeName(change) + " after loading";
            const auto file = dir / "model.gguf";
            fs::copy_file(engine.model, file, fs::copy_options::overwrite_existing);
            auto loaded = engine.load(file);
            ASSERT_TRUE(loaded) << label << ": " << loaded.error().detail;
            apply(change, file, other);
            EXPECT_EQ((*loaded)(), transcripts[e]) << label;
        }
    }
}

}  // namespace conformer_ModelFileChangeTests
}  // namespace quorlane
