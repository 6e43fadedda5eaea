#include "app/models/ModelsFolderWatch.hpp"

#include <QFileSystemWatcher>
#include <QStringList>
#include <QTimer>
#include <system_error>

namespace quorlane {

namespace {

QString watchPath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The folder and its subfolders down to `depth`, and the model files in them (a file cut short
// or rewritten in place changes no folder); unreadable folders are skipped. Hidden files are a
// download's own (its partial grows all the time) and are left out.
void collectFolders(const std::filesystem::path& folder, int depth, QStringList& out, QStringList& files) {
    out.append(watchPath(folder));
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind;
        const bool hidden = it->path().filename().native().starts_with('.');
        // A linked folder is watched as a folder of its own, not followed further; a linked file
        // is the model's too (its engine reads through the link).
        if (it->is_symlink(kind)) {
            if (depth > 0 && it->is_directory(kind)) out.append(watchPath(it->path()));
            else if (!hidden && it->is_regular_file(kind) && files.size() < ModelsFolderWatch::fileLimit)
                files.append(watchPath(it->path()));
            continue;
        }
        if (it->is_directory(kind)) {
            if (depth > 0) collectFolders(it->path(), depth - 1, out, files);
        } else if (!hidden && it->is_regular_file(kind) && files.size() < ModelsFolderWatch::fileLimit) {
            files.append(watchPath(it->path()));
        }
    }
}

// Brings the watcher's paths of one kind to `wanted`.
void watchOnly(QFileSystemWatcher& watcher, const QStringList& watched, const QStringList& wanted) {
    QStringList gone;
    for (const auto& path : watched)
        if (!wanted.contains(path)) gone.append(path);
    if (!gone.isEmpty()) watcher.removePaths(gone);
    QStringList added;
    for (const auto& path : wanted)
        if (!watched.contains(path)) added.append(path);
    if (!added.isEmpty()) watcher.addPaths(added);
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
    if (const auto watched = watcher_->files(); !watched.isEmpty()) watcher_->removePaths(watched);
}

void ModelsFolderWatch::rewatch() {
    QStringList wanted;
    QStringList files;
    std::error_code error;
    if (std::filesystem::is_directory(folder_, error)) {
        collectFolders(folder_, depth, wanted, files);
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
    watchOnly(*watcher_, watcher_->directories(), wanted);
    watchOnly(*watcher_, watcher_->files(), files);
}

}  // namespace quorlane
