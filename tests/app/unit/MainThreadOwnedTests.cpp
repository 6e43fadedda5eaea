// An object that owns widgets dies on the GUI thread, whichever thread lets it go last; work a
// pool thread posts for a widget owner that is gone never runs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <future>
#include <memory>
#include <thread>

#include "../AppTestApplication.hpp"
#include "base/Lifetime.hpp"
#include "base/MainThreadOwned.hpp"
#include "base/ThreadPool.hpp"

namespace quorlane {
namespace app_unit_MainThreadOwnedTests {

void runQueuedWork() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }

struct WidgetOwner {
    explicit WidgetOwner(std::thread::id* diedOn) : diedOn(diedOn) {}
    ~WidgetOwner() { *diedOn = std::this_thread::get_id(); }
    std::unique_ptr<QWidget> widget = std::make_unique<QWidget>();
    std::thread::id* diedOn;
    Lifetime lifetime;
};

TEST(MainThreadOwned, AWidgetOwnerReleasedOnAPoolThreadIsDestroyedOnTheGuiThread) {
    test::qtApplication();
    std::thread::id diedOn;
    auto owner = makeMainThreadOwned<WidgetOwner>(QtMainThread::shared(), &diedOn);
    std::promise<void> released;
    ThreadPool::shared().post([owner = std::move(owner), &released]() mutable {
        owner.reset();  // the pool thread holds the last reference
        released.set_value();
    });
    released.get_future().wait();
    EXPECT_EQ(diedOn, std::thread::id());
    runQueuedWork();
    EXPECT_EQ(diedOn, std::this_thread::get_id());

    // Released on the GUI thread itself: at once.
    diedOn = {};
    makeMainThreadOwned<WidgetOwner>(QtMainThread::shared(), &diedOn).reset();
    EXPECT_EQ(diedOn, std::this_thread::get_id());
}

TEST(MainThreadOwned, WorkAPoolThreadPostsForAGoneWidgetOwnerNeverRuns) {
    test::qtApplication();
    std::thread::id diedOn;
    auto owner = std::make_unique<WidgetOwner>(&diedOn);
    bool ran = false;
    std::thread([&, handle = owner->lifetime.owner()] {
        QtMainThread::shared()->post(handle, [&] { ran = true; });
    }).join();
    owner.reset();
    runQueuedWork();
    EXPECT_FALSE(ran);
}

}  // namespace app_unit_MainThreadOwnedTests
}  // namespace quorlane
