#pragma once

#include <QObject>
#include <filesystem>
#include <functional>

class QFileSystemWatcher;
class QTimer;

namespace quorlane {

// Watches the models folder, the folders below it and the model files in them (inotify, through
// QFileSystemWatcher) while started, and says once, after a short settling time, that files came,
// went or changed: a model removed, dropped in or cut short by hand shows at once. A missing
// folder is waited for at its nearest parent.
// Main thread only.
class ModelsFolderWatch final : public QObject {
public:
    ModelsFolderWatch(std::filesystem::path folder, std::function<void()> onChange, QObject* parent = nullptr);

    void start();
    void stop();
    bool isWatching() const { return watching_; }

    // Folders below the models folder deeper than this are not watched (a model keeps its files
    // at most a few levels down).
    static constexpr int depth = 4;
    static constexpr int settleMilliseconds = 250;
    // Most files watched; a model has a few.
    static constexpr qsizetype fileLimit = 512;

private:
    void rewatch();

    const std::filesystem::path folder_;
    const std::function<void()> onChange_;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* settle_ = nullptr;
    bool watching_ = false;
};

}  // namespace quorlane
