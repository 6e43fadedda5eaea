#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/SettingsModel.hpp"
#include "dictation/DictationAppProfile.hpp"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;

namespace quorlane {

class TranscriptTransformsEditor;

// The form of one application profile: its name, switch and match, and the dictation and rewrite
// settings it overrides. It keeps no copy of the profile: every control reads the stored profile
// (found by id) and every change leaves as a mutation that finds the profile by id again, so a
// profile removed meanwhile is never brought back. An absent override inherits the global setting.
class DictationAppProfileForm : public QWidget {
public:
    template <class T>
    using ProfileField = T& (*)(DictationAppProfile&);

    DictationAppProfileForm(SettingsModel& settings, DictationAppProfile drawn, QWidget* parent = nullptr);

    const UUID& profileID() const { return drawn_.id; }
    // Draws the form again for the profile as the manager now reads it.
    void redraw(const DictationAppProfile& drawn);

    // One field of the profile: the stored value, else `fallback`; a set always sends a mutation.
    template <class T>
    SettingBinding<T> binding(ProfileField<T> field, std::function<T()> fallback);
    // Optional text: the stored text, else `fallback`; text that is blank is stored as absent.
    SettingBinding<std::string> optionalText(ProfileField<std::optional<std::string>> field,
                                             std::function<std::string()> fallback);

    // The controls, for tests and the accessibility tree.
    QLineEdit* nameField() const { return name_; }
    QCheckBox* enabledBox() const { return enabled_; }
    QLineEdit* bundleField() const { return bundle_; }
    QLineEdit* applicationField() const { return application_; }
    QLineEdit* languageField() const { return language_; }
    QLabel* matchWarning() const { return warning_; }
    QCheckBox* ownTransformsBox() const { return ownTransforms_; }
    TranscriptTransformsEditor* transformsEditor() const { return transformsEditor_; }
    QComboBox* picker(const QString& label) const;

private:
    struct Picker {
        QString label;
        QComboBox* combo;
        std::function<void()> refresh;
    };
    struct TextField {
        QLineEdit* field;
        std::function<void()> refresh;
    };

    const DictationAppProfile* stored() const;
    void send(std::function<void(DictationAppProfile&)> change);
    template <class T>
    void addPicker(QFormLayout* section, const QString& label,
                   std::function<std::vector<std::pair<QString, std::optional<T>>>()> options,
                   ProfileField<std::optional<T>> field);
    QLineEdit* addTextField(QFormLayout* section, const QString& label, const QString& placeholder, int width,
                            SettingBinding<std::string> binding, bool holdBlank);
    void showTransformsEditor();

    SettingsModel& settings_;
    DictationAppProfile drawn_;
    QLineEdit* name_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    QLineEdit* bundle_ = nullptr;
    QLineEdit* application_ = nullptr;
    QLineEdit* language_ = nullptr;
    QLabel* warning_ = nullptr;
    QCheckBox* ownTransforms_ = nullptr;
    QFormLayout* rewrite_ = nullptr;
    TranscriptTransformsEditor* transformsEditor_ = nullptr;
    std::vector<Picker> pickers_;
    std::vector<TextField> texts_;
};

template <class T>
SettingBinding<T> DictationAppProfileForm::binding(ProfileField<T> field, std::function<T()> fallback) {
    return {[this, field, fallback = std::move(fallback)]() -> T {
                if (const auto* profile = stored()) {
                    DictationAppProfile copy = *profile;
                    return field(copy);
                }
                return fallback();
            },
            [this, field](T value) {
                send([field, value = std::move(value)](DictationAppProfile& profile) { field(profile) = value; });
            }};
}

}  // namespace quorlane
