#include "base/OpenWriters.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorlane {

namespace {

bool openWritersAllDigits(const char* name) {
    if (!*name) return false;
    for (const char* c = name; *c; ++c)
        if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
    return true;
}

std::optional<std::string> openWritersLinkText(const std::string& link) {
    char buffer[4096];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

// What /proc/<pid>/fdinfo/<n> says of one descriptor; the fields a kernel leaves out stay unset.
struct DescriptorInfo {
    std::optional<long> flags;
    std::optional<int> mountId;
    std::optional<unsigned long long> inode;
};

std::optional<DescriptorInfo> openWritersDescriptorInfo(const std::string& fdinfo) {
    std::FILE* in = std::fopen(fdinfo.c_str(), "re");
    if (!in) return std::nullopt;
    DescriptorInfo info;
    char line[256];
    while (std::fgets(line, sizeof line, in)) {
        if (std::strncmp(line, "flags:", 6) == 0) info.flags = std::strtol(line + 6, nullptr, 8);
        else if (std::strncmp(line, "mnt_id:", 7) == 0) info.mountId = static_cast<int>(std::strtol(line + 7, nullptr, 10));
        else if (std::strncmp(line, "ino:", 4) == 0) info.inode = std::strtoull(line + 4, nullptr, 10);
    }
    std::fclose(in);
    return info;
}

// The device of each mount this process sees, by mount id (/proc/self/mountinfo: "36 35 98:0 …").
std::map<int, dev_t> openWritersMountDevices() {
    std::map<int, dev_t> out;
    std::FILE* in = std::fopen("/proc/self/mountinfo", "re");
    if (!in) return out;
    char line[4096];
    while (std::fgets(line, sizeof line, in)) {
        int id = 0, parent = 0;
        unsigned major = 0, minor = 0;
        if (std::sscanf(line, "%d %d %u:%u", &id, &parent, &major, &minor) == 4) out[id] = makedev(major, minor);
    }
    std::fclose(in);
    return out;
}

// Whether a process whose descriptors cannot be looked at runs for this user: any of its real,
// effective, saved or file-system user ids is ours (a set-uid program the person started keeps
// theirs as its real one).
bool openWritersRunsForUs(const std::string& base, uid_t us) {
    std::FILE* in = std::fopen((base + "/status").c_str(), "re");
    if (!in) return false;  // gone
    char line[256];
    bool ours = false;
    while (std::fgets(line, sizeof line, in)) {
        if (std::strncmp(line, "Uid:", 4) != 0) continue;
        unsigned long ids[4] = {};
        const int read = std::sscanf(line + 4, "%lu %lu %lu %lu", &ids[0], &ids[1], &ids[2], &ids[3]);
        for (int i = 0; i < read; ++i) ours = ours || ids[i] == us;
        break;
    }
    std::fclose(in);
    return ours;
}

// The parent and the start (clock ticks since boot) of a process, from /proc/<pid>/stat, which
// any user may read. The command name in parentheses may hold spaces and parentheses: the fields
// are counted from the last ')'.
struct ProcessLine {
    long parent = 0;
    unsigned long flags = 0;
    unsigned long long started = 0;
};

// A kernel thread (PF_KTHREAD) holds no file of anyone's.
constexpr unsigned long kernelThreadFlag = 0x00200000;

std::optional<ProcessLine> openWritersProcessLine(const std::string& base) {
    std::FILE* in = std::fopen((base + "/stat").c_str(), "re");
    if (!in) return std::nullopt;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, in) != nullptr;
    std::fclose(in);
    if (!read) return std::nullopt;
    const char* end = std::strrchr(line, ')');
    if (!end) return std::nullopt;
    ProcessLine out;
    // After ") ": state(3) ppid(4) ... flags(9) ... starttime(22).
    const char* field = end + 1;
    for (int number = 3; number <= 22 && field; ++number) {
        while (*field == ' ') ++field;
        if (number == 4) out.parent = std::strtol(field, nullptr, 10);
        if (number == 9) out.flags = std::strtoul(field, nullptr, 10);
        if (number == 22) {
            out.started = std::strtoull(field, nullptr, 10);
            return out;
        }
        field = std::strchr(field, ' ');
    }
    return std::nullopt;
}

// Whether a process that cannot be looked at may be writing a file of ours: one that runs for us;
// one a process of ours started, however far up (`sudo tee`: root's tee under the person's
// shell); or one some command started after this program did (a tool run since, whoever it runs
// as). A system daemon (the init's child) or one that ran before the program and comes from
// none of ours is not, nor is a kernel thread.
bool openWritersMayWrite(const std::string& base, uid_t us, unsigned long long programStarted) {
    if (openWritersRunsForUs(base, us)) return true;
    auto line = openWritersProcessLine(base);
    if (!line || (line->flags & kernelThreadFlag)) return false;  // gone, or the kernel's
    if (line->started >= programStarted && line->parent > 1) return true;
    for (int up = 0; up < 32 && line->parent > 1; ++up) {
        const std::string parent = "/proc/" + std::to_string(line->parent);
        if (openWritersRunsForUs(parent, us)) return true;
        line = openWritersProcessLine(parent);
        if (!line) return false;
    }
    return false;
}

std::chrono::nanoseconds openWritersThreadTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

bool openWritersForWriting(long flags) {
    const long mode = flags & O_ACCMODE;
    return mode == O_WRONLY || mode == O_RDWR;
}

}  // namespace

OpenWriters::Answer OpenWriters::look(const std::filesystem::path& path, Bounds bounds) {
    const auto giveUp = std::chrono::steady_clock::now() + bounds.wall;
    const auto workedUp = openWritersThreadTime() + bounds.work;
    // The file's identity through a descriptor of our own: what the others' descriptors are
    // compared with, never by following theirs.
    const int own = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (own < 0) return Answer::none;
    struct stat file{};
    const bool known = ::fstat(own, &file) == 0;
    const std::string ownLink = "/proc/self/fd/" + std::to_string(own);
    const std::optional<std::string> ownText = openWritersLinkText(ownLink);
    const std::optional<DescriptorInfo> ownInfo = openWritersDescriptorInfo("/proc/self/fdinfo/" + std::to_string(own));
    ::close(own);
    if (!known || !ownText) return Answer::unknown;
    const std::map<int, dev_t> devices = openWritersMountDevices();
    const std::string name = path.filename().string();
    // With a single name, a descriptor of the file shows that name at the end of its link text in
    // any mount namespace; one with other hard links may be open under another name.
    const bool byNameOnly = file.st_nlink <= 1;
    const auto sameFile = [&](const std::string& text, const DescriptorInfo& info) {
        if (info.inode) {
            if (*info.inode != file.st_ino) return false;
            if (!info.mountId || (ownInfo && ownInfo->mountId == info.mountId)) return true;
            const auto device = devices.find(*info.mountId);
            // A mount of another namespace: the same inode number is taken as the same file, for
            // a writer missed loses the person's text and one seen in error only waits.
            return device == devices.end() || device->second == file.st_dev;
        }
        return text == *ownText;  // a kernel without the inode in fdinfo
    };

    const uid_t us = ::getuid();
    const auto self = openWritersProcessLine("/proc/self");
    const unsigned long long programStarted = self ? self->started : 0;
    DIR* processes = ::opendir("/proc");
    if (!processes) return Answer::unknown;
    Answer answer = Answer::none;
    std::size_t looked = 0;
    while (answer != Answer::writing) {
        errno = 0;
        const dirent* process = ::readdir(processes);
        if (!process) {
            if (errno != 0) answer = Answer::unknown;
            break;
        }
        if (!openWritersAllDigits(process->d_name)) continue;
        if (std::chrono::steady_clock::now() >= giveUp || openWritersThreadTime() >= workedUp) {
            answer = Answer::unknown;
            break;
        }
        const std::string base = std::string("/proc/") + process->d_name;
        DIR* descriptors = ::opendir((base + "/fd").c_str());
        if (!descriptors) {
            // Gone, or not to be looked at: one that may be writing our file (sudo waiting at its
            // prompt with it as its output, root's tee under the person's shell) makes the look
            // unknown.
            if ((errno == EACCES || errno == EPERM) && openWritersMayWrite(base, us, programStarted))
                answer = Answer::unknown;
            continue;
        }
        while (const dirent* fd = ::readdir(descriptors)) {
            if (!openWritersAllDigits(fd->d_name)) continue;
            if (++looked > bounds.descriptors) {
                answer = Answer::unknown;
                break;
            }
            const auto text = openWritersLinkText(base + "/fd/" + fd->d_name);
            if (!text || text->empty() || text->front() != '/') continue;  // closed meanwhile, a socket, a pipe
            if (byNameOnly) {
                std::string_view shown = *text;
                if (shown.ends_with(" (deleted)")) continue;  // not the file at the path any more
                if (!shown.ends_with("/" + name)) continue;
            }
            const auto info = openWritersDescriptorInfo(base + "/fdinfo/" + fd->d_name);
            if (!info || !info->flags || !openWritersForWriting(*info->flags) || !sameFile(*text, *info)) continue;
            answer = Answer::writing;
            break;
        }
        ::closedir(descriptors);
        if (looked > bounds.descriptors) break;
    }
    ::closedir(processes);
    return answer;
}

}  // namespace quorlane
