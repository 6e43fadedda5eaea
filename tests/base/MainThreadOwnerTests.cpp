// Work posted on behalf of an owner runs only while the owner lives; work of a gone owner is
// destroyed unrun, so a request it carries gives its neutral answer.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Lifetime.hpp"
#include "base/Request.hpp"
#include "support/TestMainThread.hpp"

namespace quorlane {
namespace base_MainThreadOwnerTests {

TEST(MainThreadOwner, WorkOfAGoneOwnerIsDestroyedUnrunAndItsRequestDeclines) {
    TestMainThread main;
    std::vector<std::string> ran;
    std::vector<std::optional<int>> answers;
    auto shared = std::make_shared<int>(7);
    auto widget = std::make_unique<Lifetime>();

    main.post(shared, [&] { ran.push_back("shared"); });
    main.post(widget->owner(), [&] { ran.push_back("widget"); });
    main.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"shared", "widget"}));

    Request<std::optional<int>> request([&](std::optional<int> value) { answers.push_back(value); }, std::nullopt);
    main.post(widget->owner(), [&, request = std::move(request).share()] {
        ran.push_back("late");
        request(1);
    });
    main.post(std::weak_ptr<int>(shared), [&] { ran.push_back("late shared"); });
    widget.reset();
    shared.reset();
    main.drain();
    EXPECT_EQ(ran.size(), 2u);
    EXPECT_EQ(answers, (std::vector<std::optional<int>>{std::nullopt}));
}

TEST(MainThreadOwner, TheOwnerIsKeptWhileItsWorkRuns) {
    TestMainThread main;
    auto owner = std::make_shared<std::string>("kept");
    std::string seen;
    main.post(owner, [&, watch = std::weak_ptr<std::string>(owner)] {
        owner.reset();  // the last outside holder lets go mid-run
        if (const auto still = watch.lock()) seen = *still;
    });
    main.drain();
    EXPECT_EQ(seen, "kept");
}

TEST(MainThreadOwner, CallbacksOfAGoneOwnerDoNothing) {
    std::vector<int> calls;
    auto lifetime = std::make_unique<Lifetime>();
    auto callback = whileAlive(lifetime->owner(), [&](int value) { calls.push_back(value); });
    callback(1);
    lifetime.reset();
    callback(2);
    EXPECT_EQ(calls, (std::vector<int>{1}));
}

}  // namespace base_MainThreadOwnerTests
}  // namespace quorlane
