#pragma once

#include <expected>
#include <optional>
#include <string>

#include "settings/Configuration.hpp"

namespace quorlane {

// Why a configuration could not be saved. Carries no settings values, so it may be shown and
// logged as it is.
struct ConfigurationStoreError {
    enum class Kind {
        createFolder,  // the settings folder could not be made
        write,         // the new file could not be written in place of the old one
        notRegularFile,  // a named pipe, a device or a folder stands there (maybe behind a link): left alone
        unreadable,    // the file holds text that cannot be taken in (a syntax error): left as written
        busy,          // the file is empty while another program holds it open for writing
        changing,      // the file kept changing under each attempt to save into it
        linkedReadOnly,  // config.json links to another user's file this user cannot write
        readOnly,      // the person made the file read-only: respected
        otherOwner,    // another user owns the file (after a run with sudo): left alone
        missingFolder, // config.json links into a folder that does not exist (yet)
        missingTarget, // config.json links to a file that is missing, and a change kept from the last run waits for it
        tooLarge,      // the file is far larger than any settings file: left alone
    };
    Kind kind = Kind::write;
    std::string operation;  // the file operation that failed ("mkdir", "rename", ...)
    int code = 0;           // errno
    std::string path;       // the settings file (the link's target when it is a link)
    std::string detail;     // where the text cannot be read ("line 4, column 3: a trailing comma"), or the owner

    // What went wrong, with the path.
    std::string describe() const;
    // What the person can do about it, in a sentence.
    std::string advice() const;
    bool operator==(const ConfigurationStoreError&) const = default;
};

// Where the configuration lives. Holders keep it as this interface so tests can swap the file.
class ConfigurationStoring {
public:
    virtual ~ConfigurationStoring() = default;

    // Never fails: what cannot be read or decoded gives way to defaults. The result is validated.
    virtual Configuration load() = 0;
    // Writes the value (callers validate first where they need to) and answers what is now stored:
    // the value itself, or, when the file was changed outside the program since it was last read
    // or written, that change with this value's own changes on top.
    [[nodiscard]] virtual std::expected<Configuration, ConfigurationStoreError> save(
        const Configuration& configuration) = 0;
    // Saves a change made when the store held `madeAgainst`: settings taken in since (a hand edit
    // read while the save waited its turn) stay, and the change is made on top of them.
    [[nodiscard]] virtual std::expected<Configuration, ConfigurationStoreError> saveChange(
        const Configuration& madeAgainst, const Configuration& configuration) {
        (void)madeAgainst;
        return save(configuration);
    }
    // Forgets the stored configuration; never fails.
    virtual void reset() = 0;
    // At quit: a change the file could not take yet is kept for the next launch, which saves it;
    // `unsaved`, when given, is the settings in force whose save did not end in time. What the
    // person should be told when it could not be kept anywhere; none when it was, or when nothing
    // is held. Never waits long on a save that does not end.
    [[nodiscard]] virtual std::optional<std::string> keepHeldChange(const std::optional<Configuration>& unsaved) {
        (void)unsaved;
        return std::nullopt;
    }
};

}  // namespace quorlane
