#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/Subprocess.hpp"
#include "support/TempDir.hpp"

namespace quorlane::e2e {

// Whether a D-Bus call on the bus at `address` is answered within a second.
bool busAnswers(const std::string& address, const std::vector<std::string>& call);

// A session bus of the test's own with the accessibility launcher on it (kept off the shared
// display, where it would announce its bus to every other test's programs) and accessibility
// enabled. Its launcher, or the bus daemon the launcher started, can be stopped and continued;
// both go on when this goes away.
class PrivateAccessibilitySession {
public:
    enum class Part { launcher, daemon };

    PrivateAccessibilitySession() = default;
    ~PrivateAccessibilitySession();
    PrivateAccessibilitySession(const PrivateAccessibilitySession&) = delete;
    PrivateAccessibilitySession& operator=(const PrivateAccessibilitySession&) = delete;

    // False with the reason in `problem` when it cannot be set up.
    bool start(std::string& problem);
    void stop(Part part);
    void resume(Part part);

    const std::string& sessionAddress() const { return sessionAddress_; }
    // The accessibility bus the launcher started.
    const std::string& busAddress() const { return busAddress_; }
    // A program's environment (ShellHarness::start's `extra`): this session, the accessibility
    // bus found through its launcher.
    std::vector<std::string> environment() const;

private:
    pid_t pid(Part part) const;

    test::TempDir folder_;
    std::string sessionAddress_;
    std::string busAddress_;
    std::optional<Subprocess> session_;
    std::optional<Subprocess> launcher_;
    pid_t daemon_ = 0;
};

}  // namespace quorlane::e2e
