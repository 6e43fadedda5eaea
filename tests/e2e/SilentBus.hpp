#pragma once

#include <memory>
#include <optional>
#include <string>

#include "e2e/Subprocess.hpp"
#include "support/TempDir.hpp"

namespace quorlane::e2e {

// A D-Bus address whose server never answers: a socket that takes connections and says nothing,
// or a bus daemon of the test's own that answered once and was then stopped (SIGSTOP).
class SilentBus {
public:
    enum class Kind { acceptingSocket, stoppedDaemon };

    // Null with the reason in `problem` when it cannot be set up.
    static std::unique_ptr<SilentBus> start(Kind kind, std::string& problem);
    ~SilentBus();
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    const std::string& address() const { return address_; }
    // A stopped daemon goes on (and answers again); a socket stays silent.
    void resume();
    // A daemon that goes on is stopped again; a socket stays silent.
    void stop();

private:
    SilentBus() = default;

    test::TempDir folder_;
    std::string address_;
    int listener_ = -1;
    std::optional<Subprocess> daemon_;
    bool stopped_ = false;
};

}  // namespace quorlane::e2e
