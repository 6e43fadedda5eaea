#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace quorlane::test {

// The small random-weight Whisper model that tests/speech/whisper/make_model.py writes, with the
// outputs of the numpy reference (reference.py) beside it. Made once per build tree and version
// of the scripts; test processes that race each make their own copy and keep the first one.
class WhisperFixture {
public:
    static constexpr int greedySteps = 24;

    static const std::filesystem::path& folder() {
        static const std::filesystem::path made = make();
        return made;
    }
    static std::filesystem::path model() { return folder() / "model.bin"; }

    static std::vector<float> floats(const std::string& name) {
        std::ifstream in(folder() / name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<float> out(bytes.size() / sizeof(float));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
        return out;
    }
    static std::vector<int> integers(const std::string& name) {
        std::ifstream in(folder() / name);
        std::vector<int> out;
        for (int value = 0; in >> value;) out.push_back(value);
        return out;
    }
    static std::string text(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    static std::filesystem::path make() {
        namespace fs = std::filesystem;
        const fs::path scripts = QUORLANE_WHISPER_SCRIPTS;
        const auto version = std::hash<std::string>{}(text(scripts / "make_model.py") + text(scripts / "reference.py"));
        const fs::path root = QUORLANE_WHISPER_FIXTURE_ROOT;
        const fs::path target = root / ("whisper-" + std::to_string(version));
        if (fs::exists(target / "greedy.txt")) return target;
        fs::create_directories(root);
        const fs::path mine = root / ("whisper-making-" + std::to_string(::getpid()));
        const std::string python = QUORLANE_SYSTEM_PYTHON;
        const std::string command = "OPENBLAS_NUM_THREADS=1 " + python + " '" + (scripts / "make_model.py").string() +
                                    "' '" + mine.string() + "' && OPENBLAS_NUM_THREADS=1 " + python + " '" +
                                    (scripts / "reference.py").string() + "' '" + mine.string() + "' " +
                                    std::to_string(greedySteps);
        if (std::system(command.c_str()) != 0) return mine;  // the tests then fail on the missing files
        std::error_code error;
        fs::rename(mine, target, error);
        if (error) {
            fs::remove_all(mine, error);  // another process was first
        }
        return target;
    }
};

}  // namespace quorlane::test
