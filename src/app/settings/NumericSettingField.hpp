#pragma once

#include <QWidget>

#include "app/settings/SettingsModel.hpp"

class QLineEdit;

namespace quorlane {

// One number: a 96-point box in the user's locale (no digit grouping) and a 54-point unit
// column. Text is committed on Return or focus-out; text that does not parse changes nothing.
// The field never clamps: validation does, and the box then shows the stored value.
class NumericSettingField : public QWidget {
public:
    // A whole number.
    NumericSettingField(const QString& label, SettingBinding<int> value, const QString& unit, QWidget* parent = nullptr);
    // A real number with `minimumDecimals` to `maximumDecimals` fraction digits shown.
    NumericSettingField(const QString& label, SettingBinding<double> value, int minimumDecimals, int maximumDecimals,
                        const QString& unit, QWidget* parent = nullptr);
    void refresh();
    QLineEdit* box() const { return box_; }

private:
    void build(const QString& label, const QString& unit);
    void commit();

    SettingBinding<int> intValue_;
    SettingBinding<double> doubleValue_;
    int minimumDecimals_ = 0;
    int maximumDecimals_ = 0;
    QLineEdit* box_ = nullptr;
};

}  // namespace quorlane
