#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "conformer/ConformerFixture.hpp"

namespace quorlane::test {

// A small random Nemotron model (make_model.py), 2.3 s of test audio and the outputs of the
// numpy streaming reference (nemotron_reference.py) beside them; made once per build tree and
// version of the scripts, like ConformerFixture's.
class NemotronFixture {
public:
    static constexpr double audioSeconds = 2.3;  // not a whole number of chunks: the flush has work

    static const std::filesystem::path& folder() {
        static const std::filesystem::path made = make();
        return made;
    }
    static std::filesystem::path model() { return folder() / "model.gguf"; }

private:
    static std::filesystem::path make() {
        namespace fs = std::filesystem;
        const fs::path scripts = QUORLANE_CONFORMER_SCRIPTS;
        const std::string arguments = "nemotron --seed 5 --max-symbols 3";
        const auto version = std::hash<std::string>{}(ConformerFixture::text(scripts / "make_model.py") +
                                                      ConformerFixture::text(scripts / "nemotron_reference.py") + arguments);
        const fs::path root = QUORLANE_CONFORMER_FIXTURE_ROOT;
        const fs::path target = root / ("nemotron-" + std::to_string(version));
        if (fs::exists(target / "done")) return target;
        const fs::path mine = root / ("nemotron-making-" + std::to_string(::getpid()));
        fs::create_directories(mine);
        const std::string python = std::string("OPENBLAS_NUM_THREADS=1 ") + QUORLANE_SYSTEM_PYTHON + " ";
        const std::string command =
            python + "'" + (scripts / "make_model.py").string() + "' '" + (mine / "model.gguf").string() + "' " + arguments +
            " && " + python + "-c \"import numpy as np; sr=16000; n=int(" + std::to_string(audioSeconds) +
            "*sr); t=np.arange(n)/sr; r=np.random.default_rng(3); "
            "x=0.3*np.sin(2*np.pi*220*t)*np.sin(2*np.pi*1.3*t)+0.1*np.sin(2*np.pi*1800*t+3*np.sin(2*np.pi*2*t))"
            "+0.02*r.normal(size=n); x.astype('<f4').tofile('" + (mine / "audio.f32").string() + "')\"" + " && " + python +
            "'" + (scripts / "nemotron_reference.py").string() + "' '" + mine.string() + "' && touch '" +
            (mine / "done").string() + "'";
        if (std::system(command.c_str()) != 0) return mine;  // the tests then fail on the missing files
        std::error_code error;
        fs::rename(mine, target, error);
        if (error) fs::remove_all(mine, error);  // another process was first
        return target;
    }
};

}  // namespace quorlane::test
