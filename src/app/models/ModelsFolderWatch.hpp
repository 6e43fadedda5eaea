#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace quorlane {

// Watches the models folder, the folders below it and the model files in them (inotify) while
// started, and says once, after a short settling time, that files came, went or changed: a model
// removed, dropped in or cut short by hand shows at once. A missing folder is waited for at its
// nearest parent. Every look at the folder (listing it, adding a watch by path) runs on a pool
// thread that may be left behind: a models disk that stops answering never holds the main thread.
// Main thread only.
class ModelsFolderWatch final : public QObject {
public:
    ModelsFolderWatch(std::filesystem::path folder, std::function<void()> onChange, QObject* parent = nullptr);
    ~ModelsFolderWatch() override;

    void start();
    void stop();
    bool isWatching() const { return watching_; }

    // Folders below the models folder deeper than this are not watched (a model keeps its files
    // at most a few levels down).
    static constexpr int depth = 4;
    static constexpr int settleMilliseconds = 250;
    // Most files watched; a model has a few.
    static constexpr int fileLimit = 512;

    struct Watches;

private:
    void rewatch();
    void readEvents();

    const std::filesystem::path folder_;
    const std::function<void()> onChange_;
    std::shared_ptr<Watches> watches_;
    QSocketNotifier* events_ = nullptr;
    QTimer* settle_ = nullptr;
    bool watching_ = false;
};

}  // namespace quorlane
