#include "base/OpenWriters.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quorlane {

namespace {

bool allDigits(const char* name) {
    if (!*name) return false;
    for (const char* c = name; *c; ++c)
        if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
    return true;
}

// The open flags /proc gives for one descriptor ("flags:\t0100001", octal); none when unreadable.
bool openedForWriting(const std::string& fdinfo) {
    std::FILE* in = std::fopen(fdinfo.c_str(), "re");
    if (!in) return false;
    char line[256];
    bool writes = false;
    while (std::fgets(line, sizeof line, in)) {
        if (std::strncmp(line, "flags:", 6) != 0) continue;
        const long flags = std::strtol(line + 6, nullptr, 8);
        const long mode = flags & O_ACCMODE;
        writes = mode == O_WRONLY || mode == O_RDWR;
        break;
    }
    std::fclose(in);
    return writes;
}

}  // namespace

bool OpenWriters::holdOpen(const std::filesystem::path& path) {
    struct stat file{};
    if (::stat(path.c_str(), &file) != 0) return false;
    DIR* processes = ::opendir("/proc");
    if (!processes) return false;
    bool found = false;
    while (!found) {
        const dirent* process = ::readdir(processes);
        if (!process) break;
        if (!allDigits(process->d_name)) continue;
        const std::string base = std::string("/proc/") + process->d_name;
        DIR* descriptors = ::opendir((base + "/fd").c_str());
        if (!descriptors) continue;  // another user's, or gone
        while (const dirent* fd = ::readdir(descriptors)) {
            if (!allDigits(fd->d_name)) continue;
            struct stat open{};
            if (::stat((base + "/fd/" + fd->d_name).c_str(), &open) != 0) continue;
            if (open.st_dev != file.st_dev || open.st_ino != file.st_ino) continue;
            if (openedForWriting(base + "/fdinfo/" + fd->d_name)) {
                found = true;
                break;
            }
        }
        ::closedir(descriptors);
    }
    ::closedir(processes);
    return found;
}

}  // namespace quorlane
