#include "app/models/ModelsFolderWatch.hpp"

#include <QFileSystemWatcher>
#include <QStringList>
#include <QTimer>
#include <system_error>

namespace quorlane {

namespace {

QString watchPath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The folder and its subfolders down to `depth`; unreadable ones are skipped.
void collectFolders(const std::filesystem::path& folder, int depth, QStringList& out) {
    out.append(watchPath(folder));
    if (depth <= 0) return;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind;
        // A linked folder is watched as a folder of its own, not followed further.
        if (it->is_symlink(kind)) {
            if (it->is_directory(kind)) out.append(watchPath(it->path()));
            continue;
        }
        if (it->is_directory(kind)) collectFolders(it->path(), depth - 1, out);
    }
}

}  // namespace

ModelsFolderWatch::ModelsFolderWatch(std::filesystem::path folder, std::function<void()> onChange, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), onChange_(std::move(onChange)) {
    watcher_ = new QFileSystemWatcher(this);
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(settleMilliseconds);
    // A folder made or removed below changes what must be watched; every change is said once the
    // burst of events (an unpacked model, a download's rename) has settled.
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!watching_) return;
        settle_->start();
    });
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] {
        if (watching_) settle_->start();
    });
    connect(settle_, &QTimer::timeout, this, [this] {
        if (!watching_) return;
        rewatch();
        if (onChange_) onChange_();
    });
}

void ModelsFolderWatch::start() {
    if (watching_) return;
    watching_ = true;
    rewatch();
}

void ModelsFolderWatch::stop() {
    watching_ = false;
    settle_->stop();
    if (const auto watched = watcher_->directories(); !watched.isEmpty()) watcher_->removePaths(watched);
}

void ModelsFolderWatch::rewatch() {
    QStringList wanted;
    std::error_code error;
    if (std::filesystem::is_directory(folder_, error)) {
        collectFolders(folder_, depth, wanted);
    } else {
        // Not there yet: its nearest existing parent says when it comes.
        for (auto parent = folder_.parent_path(); !parent.empty(); parent = parent.parent_path()) {
            if (std::filesystem::is_directory(parent, error)) {
                wanted.append(watchPath(parent));
                break;
            }
            if (parent == parent.root_path()) break;
        }
    }
    const QStringList watched = watcher_->directories();
    QStringList gone;
    for (const auto& path : watched)
        if (!wanted.contains(path)) gone.append(path);
    if (!gone.isEmpty()) watcher_->removePaths(gone);
    QStringList added;
    for (const auto& path : wanted)
        if (!watched.contains(path)) added.append(path);
    if (!added.isEmpty()) watcher_->addPaths(added);
}

}  // namespace quorlane
