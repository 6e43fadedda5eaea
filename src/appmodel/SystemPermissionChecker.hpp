#pragma once

#include <memory>

#include "appmodel/PermissionChecking.hpp"
#include "appmodel/PermissionProbes.hpp"

namespace quorlane {

// The permission checker of the running desktop. Keeps no state and caches nothing: every call
// asks the probes again, so it may be used from any thread at once. Requests are logged on the
// permissions log.
class SystemPermissionChecker final : public PermissionChecking {
public:
    explicit SystemPermissionChecker(std::shared_ptr<PermissionProbes> probes);

    PermissionStatus current() const override;
    // Trusted already, or the bus does not answer: granted at once. Otherwise switches toolkit
    // accessibility on through the AT-SPI bus and answers the trust read afterwards.
    bool requestAccessibility() override;
    bool request(Permission permission, std::stop_token stop) override;
    bool soundServerMissing() const override;

private:
    std::shared_ptr<PermissionProbes> probes_;
};

}  // namespace quorlane
