#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace quorlane::test {

// Small random models that tests/conformer/make_model.py writes in the published file layout,
// the test audio, and the numpy reference's outputs (reference.py) beside them. Made once per
// build tree and version of the scripts; racing test processes each make their own copy and
// keep the first one.
class ConformerFixture {
public:
    // `name`: a folder for one model; `arguments`: make_model.py's after the output path;
    // `audioSeconds`: the length of the test signal the reference runs on (0: no reference).
    static std::filesystem::path make(const std::string& name, const std::string& arguments, double audioSeconds) {
        namespace fs = std::filesystem;
        const fs::path scripts = QUORLANE_CONFORMER_SCRIPTS;
        const auto version = std::hash<std::string>{}(text(scripts / "make_model.py") + text(scripts / "reference.py") +
                                                      arguments + std::to_string(audioSeconds));
        const fs::path root = QUORLANE_CONFORMER_FIXTURE_ROOT;
        const fs::path target = root / ("conformer-" + name + "-" + std::to_string(version));
        if (fs::exists(target / "done")) return target;
        fs::create_directories(root);
        const fs::path mine = root / ("conformer-making-" + name + "-" + std::to_string(::getpid()));
        fs::create_directories(mine);
        const std::string python = std::string("OPENBLAS_NUM_THREADS=1 ") + QUORLANE_SYSTEM_PYTHON + " ";
        std::string command = python + "'" + (scripts / "make_model.py").string() + "' '" + (mine / "model.gguf").string() +
                              "' " + arguments;
        if (audioSeconds > 0) {
            command += " && " + python + "-c \"import numpy as np; sr=16000; n=int(" + std::to_string(audioSeconds) +
                       "*sr); t=np.arange(n)/sr; r=np.random.default_rng(3); "
                       "x=0.3*np.sin(2*np.pi*220*t)*np.sin(2*np.pi*1.3*t)+0.1*np.sin(2*np.pi*1800*t+3*np.sin(2*np.pi*2*t))"
                       "+0.02*r.normal(size=n); x.astype('<f4').tofile('" + (mine / "audio.f32").string() + "')\"";
            command += " && " + python + "'" + (scripts / "reference.py").string() + "' '" + (mine / "model.gguf").string() +
                       "' '" + (mine / "audio.f32").string() + "' '" + mine.string() + "'";
        }
        command += " && touch '" + (mine / "done").string() + "'";
        if (std::system(command.c_str()) != 0) return mine;  // the tests then fail on the missing files
        std::error_code error;
        fs::rename(mine, target, error);
        if (error) fs::remove_all(mine, error);  // another process was first
        return target;
    }

    static std::vector<float> floats(const std::filesystem::path& file) {
        const auto bytes = text(file);
        std::vector<float> out(bytes.size() / sizeof(float));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
        return out;
    }
    static std::vector<int> integers(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::vector<int> out;
        for (int value = 0; in >> value;) out.push_back(value);
        return out;
    }
    static std::string text(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

}  // namespace quorlane::test
