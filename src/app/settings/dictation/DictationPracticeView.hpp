#pragma once

#include <QWidget>

#include <cstdint>
#include <optional>

#include "base/Lifetime.hpp"
#include "base/UUID.hpp"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quorlane {

class SettingsModel;

// Practice inside the settings window: "Start practice" opens a focused editor, the user dictates
// into it with the real hotkey, and the view says whether text arrived. Ending the practice (the
// button, or the view leaving the screen) cancels a take still aimed at the settings window.
class DictationPracticeView : public QWidget {
public:
    explicit DictationPracticeView(SettingsModel& settings, QWidget* parent = nullptr);
    ~DictationPracticeView() override;

    // "Use control + option to dictate a short sentence here."
    static QString hotkeySentence(const SettingsModel& settings);
    // Whether "Start practice" is enabled: dictation on, microphone and accessibility granted.
    static bool dictationReady(const SettingsModel& settings);

    void startPractice();
    void finishPractice();

    QPushButton* startButton() const { return start_; }
    QPushButton* finishButton() const { return finish_; }
    QPlainTextEdit* editor() const { return editor_; }
    QLabel* sentence() const { return sentence_; }
    QLabel* arrival() const { return arrival_; }
    QLabel* enableHint() const { return hint_; }

    void refresh();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    SettingsModel& settings_;
    std::optional<UUID> ownedPracticeID_;
    QWidget* practising_;
    QWidget* idle_;
    QLabel* sentence_;
    QPlainTextEdit* editor_;
    QLabel* arrival_;
    QPushButton* finish_;
    QPushButton* start_;
    QLabel* hint_;
    std::uint64_t observer_ = 0;
    Lifetime lifetime_;
};

}  // namespace quorlane
