#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/RetiredWindows.hpp"
#include "base/Lifetime.hpp"
#include "base/Request.hpp"

class QLineEdit;
class QPushButton;
class QWidget;

namespace quorlane {

class WindowDestructionWatching;

// The small prompt in which the user types what to search for. Each showing answers exactly once,
// on the main thread: the text trimmed of white space and line ends, or none when it is empty,
// cancelled, closed or replaced by a newer showing. One prompt lives as long as the shell.
// Another client may destroy the prompt's window outright: with a watcher the prompt then answers
// none and builds a new window for the next showing.
class WindowSearchInputPanel : public QObject {
public:
    using Submit = std::function<void(std::optional<std::string>)>;

    explicit WindowSearchInputPanel(std::shared_ptr<WindowDestructionWatching> destruction = nullptr,
                                    QObject* parent = nullptr);
    ~WindowSearchInputPanel() override;

    void show(const std::string& title, const std::string& placeholder, const std::string& initial,
              const std::string& submitTitle, Submit onSubmit);
    // Answers a waiting prompt with none and closes it.
    void cancel() { finish(std::nullopt); }
    // Reads, trims and answers.
    void submit();

    bool isWaiting() const { return pending_.pending(); }
    QWidget* window() const;
    QLineEdit* field() const;

    static constexpr const char* hint = "Describe the window to bring to the front.";

private:
    void finish(std::optional<std::string> text);
    void build();
    // Another client destroyed `window`'s native window; nothing when it is an older widget.
    void windowLost(QWidget* window);

    // Built once, ahead of the first showing, and only shown and hidden after that: making a
    // toolkit window when the hotkey is pressed cost most of the time until the prompt appeared.
    QWidget* window_ = nullptr;
    QLineEdit* input_ = nullptr;
    QPushButton* submitButton_ = nullptr;
    // The window and its field while a prompt waits.
    QPointer<QWidget> panel_;
    QPointer<QLineEdit> field_;
    Request<std::optional<std::string>> pending_;  // a prompt destroyed while it waits answers none
    std::shared_ptr<WindowDestructionWatching> destruction_;
    RetiredWindows retired_;  // lost prompts, until no loop of theirs runs
    Lifetime lifetime_;
};

}  // namespace quorlane
