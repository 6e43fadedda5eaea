/*
 * Checks that a Request gives its callback one answer, whether it is answered, dropped, replaced
 * or shared between copies, and that awaitAnswer and awaitDone turn such a callback into a
 * blocking wait. Where recording() is used, the answers collect in a vector, so a missing or
 * doubled answer shows as well as a wrong one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Request.hpp"

namespace quorlane {
namespace base_RequestTests {

using Answers = std::vector<std::optional<std::string>>;

// The callback holds a reference, so the vector must outlive the request. The nullopt is the
// neutral answer, given when nobody answers.
Request<std::optional<std::string>> recording(Answers& answers) {
    return {[&answers](std::optional<std::string> value) { answers.push_back(std::move(value)); }, std::nullopt};
}

TEST(Request, AnswersOnceWhetherAnsweredDroppedOrReplaced) {
    Answers answers;
    {
        auto request = recording(answers);
        EXPECT_TRUE(request.pending());
        auto moved = std::move(request);  // the moved-from request owes nothing
        std::move(moved).answer("picked");
        EXPECT_FALSE(moved.pending());
        // The request is spent, so this answer is ignored, and the end of the block adds no
        // neutral answer either.
        std::move(moved).answer("again");
    }
    EXPECT_EQ(answers, (Answers{"picked"}));

    answers.clear();
    {
        auto request = recording(answers);
        request = recording(answers);  // the replaced one declines
        EXPECT_EQ(answers, (Answers{std::nullopt}));
    }
    // The first nullopt came from the replacement, the second from the surviving request at the
    // end of the block.
    EXPECT_EQ(answers, (Answers{std::nullopt, std::nullopt}));
}

TEST(Request, ASharedCopyDroppedOnAnotherThreadGivesTheNeutralAnswerThere) {
    std::promise<std::thread::id> answeredOn;
    auto shared = Request<bool>([&](bool value) {
                      EXPECT_FALSE(value);
                      answeredOn.set_value(std::this_thread::get_id());
                  },
                  false)
                      .share();
    std::thread::id worker;
    std::thread([&, copy = shared]() mutable {
        worker = std::this_thread::get_id();
        shared = nullptr;
        copy = nullptr;  // the last copy
    }).join();
    auto when = answeredOn.get_future();
    // The thread is joined, so the answer must be there already; waiting zero seconds catches one
    // that comes late.
    ASSERT_EQ(when.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(when.get(), worker);
}

TEST(Request, TheFirstOfTwoSharedCopiesToAnswerWins) {
    Answers answers;
    auto first = recording(answers).share();
    auto second = first;
    second("second");
    first("first");
    first = nullptr;
    second = nullptr;
    EXPECT_EQ(answers, (Answers{"second"}));
}

TEST(AwaitAnswer, EndsWithTheAnswerTheNeutralAnswerOrAtTheStop) {
    std::jthread answerer;
    EXPECT_EQ(awaitAnswer<int>([&](auto answer) { answerer = std::jthread([answer] { answer(7); }); }, -1, {}), 7);
    EXPECT_EQ(awaitAnswer<int>([](auto) {}, -1, {}), -1);  // dropped unasked

    std::function<void(int)> held;  // kept, never called: only the stop ends the wait
    std::promise<void> asked;
    std::stop_source stop;
    auto waited = std::async(std::launch::async, [&] {
        return awaitAnswer<int>(
            [&](auto answer) {
                held = answer;
                asked.set_value();
            },
            -1, stop.get_token());
    });
    // Waiting here makes sure held is filled before the stop, so the stop is what ends the wait.
    asked.get_future().wait();
    stop.request_stop();
    EXPECT_EQ(waited.get(), -1);
    held(3);  // a late answer goes nowhere and harms nothing

    EXPECT_TRUE(awaitDone([](auto done) { done(); }, {}));
    EXPECT_FALSE(awaitDone([](auto) {}, {}));
}

}  // namespace base_RequestTests
}  // namespace quorlane
