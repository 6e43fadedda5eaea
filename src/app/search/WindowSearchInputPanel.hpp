#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Request.hpp"

class QLineEdit;
class QPushButton;
class QWidget;

namespace quorlane {

// The small prompt in which the user types what to search for. Each showing answers exactly once,
// on the main thread: the text trimmed of white space and line ends, or none when it is empty,
// cancelled, closed or replaced by a newer showing. One prompt lives as long as the shell.
class WindowSearchInputPanel : public QObject {
public:
    using Submit = std::function<void(std::optional<std::string>)>;

    explicit WindowSearchInputPanel(QObject* parent = nullptr);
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

    // The native window was destroyed by someone else: answers none and builds a new window.
    void windowDestroyed();

private:
    class DestroyWatcher;

    void finish(std::optional<std::string> text);
    void build();

    // Built once, ahead of the first showing, and only shown and hidden after that: making a
    // toolkit window when the hotkey is pressed cost most of the time until the prompt appeared.
    QWidget* window_ = nullptr;
    QLineEdit* input_ = nullptr;
    QPushButton* submitButton_ = nullptr;
    // The window and its field while a prompt waits.
    QPointer<QWidget> panel_;
    QPointer<QLineEdit> field_;
    Request<std::optional<std::string>> pending_;  // a prompt destroyed while it waits answers none
    std::unique_ptr<DestroyWatcher> destroyWatcher_;
};

}  // namespace quorlane
