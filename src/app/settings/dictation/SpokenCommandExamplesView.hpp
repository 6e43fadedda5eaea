#pragma once

#include <QWidget>

#include <vector>

#include "app/settings/dictation/SpokenCommandExample.hpp"

class QVBoxLayout;

namespace quorlane {

// "Examples people can say": each spoken example, monospaced, above what it does.
class SpokenCommandExamplesView : public QWidget {
public:
    explicit SpokenCommandExamplesView(std::vector<SpokenCommandExample> examples, QWidget* parent = nullptr);

    void setExamples(std::vector<SpokenCommandExample> examples);
    const std::vector<SpokenCommandExample>& examples() const { return examples_; }

private:
    QVBoxLayout* list_;
    std::vector<SpokenCommandExample> examples_;
    std::vector<QWidget*> entries_;
};

}  // namespace quorlane
