#pragma once

#include <expected>
#include <string>

#include "settings/Configuration.hpp"

namespace quorlane {

// Why a configuration could not be saved. Carries no settings values, so it may be shown and
// logged as it is.
struct ConfigurationStoreError {
    enum class Kind {
        createFolder,  // the settings folder could not be made
        preserve,      // an unusable settings file could not be set aside, so it was not replaced
        write,         // the new file could not be written in place of the old one
    };
    Kind kind = Kind::write;
    std::string operation;  // the file operation that failed ("mkdir", "rename", ...)
    int code = 0;           // errno

    std::string describe() const;
    bool operator==(const ConfigurationStoreError&) const = default;
};

// Where the configuration lives. Holders keep it as this interface so tests can swap the file.
class ConfigurationStoring {
public:
    virtual ~ConfigurationStoring() = default;

    // Never fails: what cannot be read or decoded gives way to defaults. The result is validated.
    virtual Configuration load() = 0;
    // Writes the value as it is (callers validate first where they need to).
    [[nodiscard]] virtual std::expected<void, ConfigurationStoreError> save(const Configuration& configuration) = 0;
    // Forgets the stored configuration; never fails.
    virtual void reset() = 0;
};

}  // namespace quorlane
