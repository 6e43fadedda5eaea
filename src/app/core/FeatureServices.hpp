#pragma once

#include <functional>
#include <memory>

#include "app/core/ModelStatusSink.hpp"
#include "base/MaintenanceTickHub.hpp"
#include "input/EventKinds.hpp"
#include "input/EventTapping.hpp"

namespace quorlane {

// The application's services every feature runtime is built from. A plain value: copies share
// the same services.
struct FeatureServices {
    std::shared_ptr<ModelStatusSink> statusSink;
    std::function<std::shared_ptr<EventTapping>(EventKinds)> eventTapFactory;
    std::function<std::shared_ptr<MaintenanceTicking>()> maintenanceTickerFactory;
};

}  // namespace quorlane
