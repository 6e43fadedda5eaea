#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quorlane::test {

// A bindfs mount of `behind` on `onTop`, its daemon run in the foreground so that a test can stop
// it (a folder that no longer answers, as a network disk after a suspend) and let it go on. Going
// away, it lets the daemon go on and unmounts: declare it after the program that uses the folder,
// so that it goes first and the program's end never waits on a stopped daemon.
class StallableMount {
public:
    StallableMount(const std::filesystem::path& behind, const std::filesystem::path& onTop);
    ~StallableMount();
    StallableMount(const StallableMount&) = delete;
    StallableMount& operator=(const StallableMount&) = delete;

    // Why there is no mount (bindfs missing, no FUSE); none when it is there.
    const std::optional<std::string>& problem() const { return problem_; }
    void stall();
    void go();

private:
    bool mounted() const;

    std::filesystem::path onTop_;
    pid_t daemon_ = -1;
    std::optional<std::string> problem_;
};

}  // namespace quorlane::test
