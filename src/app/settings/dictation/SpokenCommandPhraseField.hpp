#pragma once

#include <string>
#include <vector>

#include "app/settings/SettingsModel.hpp"

namespace quorlane {

// One phrase list of the spoken-command settings as the grammar editor shows it.
struct SpokenCommandPhraseField {
    std::string id;
    std::string title;
    SettingsModel::Field<std::vector<std::string>> keyPath = nullptr;
    std::string placeholder;
    std::string caption;

    bool operator==(const SpokenCommandPhraseField&) const = default;
};

}  // namespace quorlane
