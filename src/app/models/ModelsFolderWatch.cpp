#include "app/models/ModelsFolderWatch.hpp"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/ThreadPool.hpp"

namespace quorlane {

namespace fs = std::filesystem;

// The inotify instance and its watches, shared with the thread that looks at the folder; the
// instance closes once neither needs it.
struct ModelsFolderWatch::Watches {
    ~Watches() {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
    std::mutex mutex;
    std::map<int, std::string> byDescriptor;  // watch -> path
    bool wanted = false;  // started
    bool looking = false;  // a thread looks at the folder now
    bool again = false;    // and must look once more when done

    // Under `mutex`.
    void removeAll() {
        for (const auto& [descriptor, path] : byDescriptor) ::inotify_rm_watch(fd, descriptor);
        byDescriptor.clear();
    }
};

namespace {

constexpr std::uint32_t folderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB;
constexpr std::uint32_t fileEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

struct Wanted {
    std::vector<std::string> folders;
    std::vector<std::string> files;
};

// The folder and its subfolders down to `depth`, and the model files in them (a file cut short
// or rewritten in place changes no folder); unreadable folders are skipped. Hidden files are a
// download's own (its partial grows all the time) and are left out.
void collectFolders(const fs::path& folder, int depth, Wanted& out) {
    out.folders.push_back(folder.string());
    std::error_code error;
    const auto room = [&out] { return out.files.size() < static_cast<std::size_t>(ModelsFolderWatch::fileLimit); };
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind;
        const bool hidden = it->path().filename().native().starts_with('.');
        // A linked folder is watched as a folder of its own, not followed further; a linked file
        // is the model's too (its engine reads through the link).
        if (it->is_symlink(kind)) {
            if (depth > 0 && it->is_directory(kind)) out.folders.push_back(it->path().string());
            else if (!hidden && it->is_regular_file(kind) && room()) out.files.push_back(it->path().string());
            continue;
        }
        if (it->is_directory(kind)) {
            if (depth > 0) collectFolders(it->path(), depth - 1, out);
        } else if (!hidden && it->is_regular_file(kind) && room()) {
            out.files.push_back(it->path().string());
        }
    }
}

Wanted wantedFor(const fs::path& folder) {
    Wanted wanted;
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        collectFolders(folder, ModelsFolderWatch::depth, wanted);
        return wanted;
    }
    // Not there yet: its nearest existing parent says when it comes.
    for (auto parent = folder.parent_path(); !parent.empty(); parent = parent.parent_path()) {
        if (fs::is_directory(parent, error)) {
            wanted.folders.push_back(parent.string());
            break;
        }
        if (parent == parent.root_path()) break;
    }
    return wanted;
}

// Brings the watches to what the folder holds now, as often as asked meanwhile (a pool thread).
void lookAtFolder(const std::shared_ptr<ModelsFolderWatch::Watches>& watches, const fs::path& folder) {
    for (;;) {
        {
            std::lock_guard lock(watches->mutex);
            watches->again = false;
            if (!watches->wanted) {
                watches->removeAll();
                watches->looking = false;
                return;
            }
        }
        const Wanted wanted = wantedFor(folder);
        std::map<int, std::string> now;
        const auto add = [&](const std::string& path, std::uint32_t mask) {
            // The same inode answers the watch it has already.
            const int descriptor = ::inotify_add_watch(watches->fd, path.c_str(), mask);
            if (descriptor >= 0) now[descriptor] = path;
        };
        for (const auto& path : wanted.folders) add(path, folderEvents);
        for (const auto& path : wanted.files) add(path, fileEvents);
        std::lock_guard lock(watches->mutex);
        for (const auto& [descriptor, path] : watches->byDescriptor)
            if (!now.contains(descriptor)) ::inotify_rm_watch(watches->fd, descriptor);
        watches->byDescriptor = std::move(now);
        if (!watches->wanted) watches->removeAll();  // stopped while it looked
        if (!watches->again || !watches->wanted) {
            watches->looking = false;
            return;
        }
    }
}

}  // namespace

ModelsFolderWatch::ModelsFolderWatch(fs::path folder, std::function<void()> onChange, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), onChange_(std::move(onChange)),
      watches_(std::make_shared<Watches>()) {
    watches_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(settleMilliseconds);
    if (watches_->fd >= 0) {
        events_ = new QSocketNotifier(watches_->fd, QSocketNotifier::Read, this);
        connect(events_, &QSocketNotifier::activated, this, [this] { readEvents(); });
    }
    // A folder made or removed below changes what must be watched; every change is said once the
    // burst of events (an unpacked model, a download's rename) has settled.
    connect(settle_, &QTimer::timeout, this, [this] {
        if (!watching_) return;
        rewatch();
        if (onChange_) onChange_();
    });
}

ModelsFolderWatch::~ModelsFolderWatch() {
    // Before the instance may close with the last holder of the watches.
    delete events_;
    events_ = nullptr;
    stop();
}

void ModelsFolderWatch::start() {
    if (watching_) return;
    watching_ = true;
    {
        std::lock_guard lock(watches_->mutex);
        watches_->wanted = true;
    }
    rewatch();
}

void ModelsFolderWatch::stop() {
    watching_ = false;
    settle_->stop();
    std::lock_guard lock(watches_->mutex);
    watches_->wanted = false;
    // A look under way removes them when it ends.
    if (!watches_->looking) watches_->removeAll();
}

void ModelsFolderWatch::readEvents() {
    std::array<char, 4096> buffer{};
    bool any = false;
    for (;;) {
        const ssize_t got = ::read(watches_->fd, buffer.data(), buffer.size());
        if (got <= 0) break;
        any = true;
    }
    if (any && watching_) settle_->start();
}

void ModelsFolderWatch::rewatch() {
    if (watches_->fd < 0) return;
    {
        std::lock_guard lock(watches_->mutex);
        if (watches_->looking) {
            watches_->again = true;
            return;
        }
        watches_->looking = true;
    }
    ThreadPool::shared().postBlocking([watches = watches_, folder = folder_] { lookAtFolder(watches, folder); },
                                      "q.models-watch");
}

}  // namespace quorlane
