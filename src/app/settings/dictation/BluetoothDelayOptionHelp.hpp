#pragma once

#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace quorlane {

// The help under a Bluetooth-delay picker: what the chosen option does, then every option with
// its name and what it does.
class BluetoothDelayOptionHelp : public QWidget {
public:
    struct Option {
        std::string name;
        std::string help;
        bool operator==(const Option&) const = default;
    };

    BluetoothDelayOptionHelp(std::string selectedHelp, std::vector<Option> options, QWidget* parent = nullptr);

    // Shows new texts; the option lines are rebuilt only when the options changed.
    void setTexts(std::string selectedHelp, std::vector<Option> options);

    QLabel* selectedLabel() const { return selected_; }
    // The option lines as shown: "name: help".
    std::vector<QString> optionLines() const;

private:
    QVBoxLayout* column_;
    QLabel* selected_;
    std::vector<Option> options_;
    std::vector<QLabel*> optionLabels_;
};

}  // namespace quorlane
