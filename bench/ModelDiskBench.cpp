// The inventory takes a disk snapshot of the models folder on every load, and the Models pane
// loads it whenever it opens. Over a folder of 10,000 files (hub caches with blobs and snapshot
// links, stray files) one snapshot for all keys costs about one stat per file (some 30 ms on a
// development machine), a small fraction of asking the locator once per key.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "models/ModelDiskLocator.hpp"
#include "models/ModelDiskSnapshot.hpp"

namespace quorlane {
namespace bench_ModelDiskBench {

namespace fs = std::filesystem;

// 40 hub-cache models of 240 blobs each (half of them linked from a snapshot folder), and
// 400 files in folders no key matches: 10,000 files in all. Removed when the process ends.
class Fixture {
public:
    static const Fixture& instance() {
        static const Fixture fixture;
        return fixture;
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    fs::path root;
    std::vector<std::string> keys;

private:
    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "quorlane-disk-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        for (int model = 0; model < 40; ++model) {
            const std::string name = "Model" + std::to_string(model) + "-4bit";
            keys.push_back(name);
            const fs::path repo = root / ("models--org--" + name);
            fs::create_directories(repo / "blobs");
            fs::create_directories(repo / "snapshots" / "main");
            for (int blob = 0; blob < 240; ++blob) {
                const fs::path file = repo / "blobs" / ("blob" + std::to_string(blob));
                std::ofstream(file) << std::string(64, 'x');
                if (blob % 2 == 0) fs::create_symlink(file, repo / "snapshots" / "main" / ("file" + std::to_string(blob)));
            }
        }
        for (int folder = 0; folder < 20; ++folder) {
            const fs::path other = root / "other" / ("folder" + std::to_string(folder));
            fs::create_directories(other);
            for (int file = 0; file < 20; ++file) std::ofstream(other / ("f" + std::to_string(file))) << "y";
        }
        keys.push_back("whisper");
        keys.push_back("parakeet");
    }
};

void BM_SnapshotOfTenThousandFiles(benchmark::State& state) {
    const auto& fixture = Fixture::instance();
    for (auto _ : state) benchmark::DoNotOptimize(ModelDiskSnapshot::capture(fixture.keys, fixture.root));
}
BENCHMARK(BM_SnapshotOfTenThousandFiles)->Unit(benchmark::kMillisecond);

// What the snapshot saves: one locator walk and measurement per key.
void BM_LocatorPerKeyOverTenThousandFiles(benchmark::State& state) {
    const auto& fixture = Fixture::instance();
    for (auto _ : state) {
        std::int64_t total = 0;
        for (const auto& key : fixture.keys) {
            total += ModelDiskLocator::sizeBytes(key, fixture.root);
            benchmark::DoNotOptimize(ModelDiskLocator::hasIncompleteBlob(key, fixture.root));
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_LocatorPerKeyOverTenThousandFiles)->Unit(benchmark::kMillisecond);

}  // namespace
using namespace bench_ModelDiskBench;
}  // namespace quorlane
