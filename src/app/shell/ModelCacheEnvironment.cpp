/*
 * Works out the models folder from the environment and points HF_HOME at it; bootstrap() has to
 * run before a library reads that variable.
 */
#include "app/shell/ModelCacheEnvironment.hpp"

#include <cstdlib>

#include "kit/support/AtomicFile.hpp"
#include "kit/support/Log.hpp"

namespace quorlane::ModelCacheEnvironment {

std::filesystem::path modelsDirectory(const EnvironmentLookup& environment) {
    const auto dataHome = environment("XDG_DATA_HOME");
    std::filesystem::path base;
    // An empty or relative value is passed over: "data" with HOME=/home/a gives
    // /home/a/.local/share/quorlane/models.
    if (dataHome && !dataHome->empty() && dataHome->front() == '/') base = *dataHome;
    else base = std::filesystem::path(environment("HOME").value_or("")) / ".local" / "share";
    return base / "quorlane" / "models";
}

std::filesystem::path modelsDirectory() {
    return modelsDirectory([](const char* name) -> std::optional<std::string> {
        // An unset variable comes back as null, which a std::string cannot be built from.
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
}

void bootstrap() {
    const auto directory = modelsDirectory();
    if (auto made = ensurePrivateFolder(directory); !made)
        Log::app().error("cannot create the models folder: {}", made.error().describe());
    ::setenv("HF_HOME", directory.c_str(), 1);
}

}  // namespace quorlane::ModelCacheEnvironment
