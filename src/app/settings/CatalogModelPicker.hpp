#pragma once

#include <QWidget>

#include "app/settings/CatalogModelChoice.hpp"
#include "app/settings/SettingsModel.hpp"

class QComboBox;
class QLabel;
class QLineEdit;

namespace quorlane {

// Chooses a model of one modality: a catalogue row, or "Custom…" with a field for any Hugging
// Face repository id. Edits only the repository id; the field commits on Return or focus-out.
class CatalogModelPicker : public QWidget {
public:
    CatalogModelPicker(const QString& title, SettingBinding<std::string> repoID, ModelModality modality,
                       const QString& caption = {}, QWidget* parent = nullptr);
    void refresh();

    QComboBox* menu() const { return menu_; }
    QLineEdit* field() const { return field_; }

private:
    SettingBinding<std::string> repoID_;
    std::vector<CatalogModelChoice::Option> options_;
    QComboBox* menu_;
    QLineEdit* field_;
};

}  // namespace quorlane
