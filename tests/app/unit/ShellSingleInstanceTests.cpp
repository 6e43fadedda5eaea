// One instance per configuration, held by a lock in the program's state folder: nothing is left in
// a configuration folder the person links into their dotfiles, and an earlier version's instance,
// which kept its lock there, is still found.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/SingleInstance.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace app_unit_ShellSingleInstanceTests {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ~/.config/quorlane is a link into the person's dotfiles repository.
        fs::create_directories(repository / ".git");
        fs::create_directories(repository / "quorlane");
        dir.write("dotfiles/quorlane/config.json", "{}\n");
        fs::create_directories(configFolder.parent_path());
        fs::create_directory_symlink("../dotfiles/quorlane", configFolder);
        fs::create_directories(dir / "run-a");
        fs::create_directories(dir / "run-b");
    }

    test::TempDir dir;
    fs::path repository = dir / "dotfiles";
    fs::path configFolder = dir / "config" / "quorlane";
    fs::path stateFolder = dir / "state" / "quorlane";
};

TEST_F(SingleInstanceTest, TheLockStaysOutOfALinkedConfigurationFolderAndKeepsOneInstance) {
    std::optional<test::ScopedEnv> runtime(std::in_place, "XDG_RUNTIME_DIR", (dir / "run-a").c_str());
    auto first = SingleInstance::claim(configFolder, stateFolder);
    ASSERT_FALSE(first.unavailable) << *first.unavailable;
    ASSERT_FALSE(first.runningElsewhere);
    ASSERT_TRUE(first.configLock);
    EXPECT_EQ(first.lockFolder, stateFolder);
    EXPECT_TRUE(fs::exists(stateFolder / SingleInstance::stateLockName(first.key)));
    EXPECT_EQ(namesIn(repository / "quorlane"), std::vector<std::string>{"config.json"});
    EXPECT_TRUE(SingleInstance::mayBeRunning(configFolder, stateFolder));

    // Another runtime folder, and the folder named by its own path rather than the link: the same
    // configuration, so the same instance.
    runtime.emplace("XDG_RUNTIME_DIR", (dir / "run-b").c_str());
    for (const auto& named : {configFolder, repository / "quorlane"}) {
        SCOPED_TRACE(named.string());
        const auto second = SingleInstance::claim(named, stateFolder);
        EXPECT_TRUE(second.runningElsewhere);
        EXPECT_FALSE(second.earlierVersion);
        EXPECT_FALSE(second.configLock);
    }

    // Once it ends, the next launch is the instance.
    first = SingleInstance::Claim{};
    EXPECT_FALSE(SingleInstance::mayBeRunning(configFolder, stateFolder));
    const auto next = SingleInstance::claim(configFolder, stateFolder);
    EXPECT_TRUE(next.configLock);
    EXPECT_EQ(namesIn(repository / "quorlane"), std::vector<std::string>{"config.json"});
}

TEST_F(SingleInstanceTest, AnEarlierVersionsInstanceIsFoundAndItsLockRemovedOnceFree) {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run-a").c_str());
    // What an earlier version holds while it runs: the lock in the configuration folder.
    auto earlier = InstanceLock::tryAcquire(configFolder);
    ASSERT_TRUE(earlier && *earlier);
    (*earlier)->recordSocket("/run/user/7/quorlane/control-0123456789abcdef.sock");

    EXPECT_TRUE(SingleInstance::mayBeRunning(configFolder, stateFolder));
    const auto found = SingleInstance::claim(configFolder, stateFolder);
    EXPECT_TRUE(found.runningElsewhere);
    EXPECT_TRUE(found.earlierVersion);
    EXPECT_EQ(SingleInstance::runningSocket(found), fs::path("/run/user/7/quorlane/control-0123456789abcdef.sock"));

    // It ended: its lock goes from the person's folder, and this launch is the instance.
    earlier->reset();
    const auto taken = SingleInstance::claim(configFolder, stateFolder);
    EXPECT_TRUE(taken.configLock);
    EXPECT_FALSE(taken.earlierVersion);
    EXPECT_EQ(namesIn(repository / "quorlane"), std::vector<std::string>{"config.json"});
}

// ~/.local/state cannot be made into (a file in its way here; root's after a sudo -E run, or a
// read-only disk, at a person's): the launch starts, keeps its lock in the runtime folder and
// says so, and every later launch of the configuration still finds it.
TEST_F(SingleInstanceTest, AStateFolderThatCannotBeMadeMovesTheLockToTheRuntimeFolder) {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run-a").c_str());
    dir.write("state-file", "");
    const fs::path unmakeable = dir / "state-file" / "quorlane";
    std::optional<SingleInstance::Claim> first(SingleInstance::claim(configFolder, unmakeable));
    ASSERT_FALSE(first->unavailable) << *first->unavailable;
    EXPECT_FALSE(first->runningElsewhere);
    EXPECT_TRUE(first->runtimeLock);
    EXPECT_EQ(first->lockFolder, dir / "run-a" / "quorlane");
    ASSERT_TRUE(first->notice);
    EXPECT_NE(first->notice->find(unmakeable.string()), std::string::npos) << *first->notice;
    EXPECT_NE(first->notice->find((dir / "run-a" / "quorlane").string()), std::string::npos) << *first->notice;
    EXPECT_EQ(namesIn(repository / "quorlane"), std::vector<std::string>{"config.json"});

    // Found from a launch whose state folder cannot be made either, and from one whose can.
    for (const auto& state : {unmakeable, stateFolder}) {
        SCOPED_TRACE(state.string());
        const auto second = SingleInstance::claim(configFolder, state);
        EXPECT_TRUE(second.runningElsewhere);
        EXPECT_FALSE(second.unavailable);
        EXPECT_FALSE(second.notice);
        EXPECT_FALSE(second.configLock);
        EXPECT_EQ(SingleInstance::runningSocket(second), first->ownSocket());
    }

    // Once it ends, a launch with a state folder keeps its lock there again.
    first.reset();
    const auto next = SingleInstance::claim(configFolder, stateFolder);
    EXPECT_TRUE(next.configLock);
    EXPECT_FALSE(next.notice);
    EXPECT_EQ(next.lockFolder, stateFolder);
}

// Two sessions that name different state and runtime folders still share the configuration
// folder, whose own lock keeps them to one instance and writes nothing into it.
TEST_F(SingleInstanceTest, LaunchesWithOtherStateAndRuntimeFoldersFindTheInstanceByItsFolder) {
    std::optional<test::ScopedEnv> runtime(std::in_place, "XDG_RUNTIME_DIR", (dir / "run-a").c_str());
    std::optional<SingleInstance::Claim> first(SingleInstance::claim(configFolder, stateFolder));
    ASSERT_FALSE(first->runningElsewhere);
    ASSERT_TRUE(first->folderLock);
    runtime.emplace("XDG_RUNTIME_DIR", (dir / "run-b").c_str());
    const auto second = SingleInstance::claim(configFolder, dir / "other-state" / "quorlane");
    EXPECT_TRUE(second.runningElsewhere);
    EXPECT_TRUE(second.foundByFolder);
    EXPECT_FALSE(second.folderLock);
    EXPECT_FALSE(second.configLock);
    EXPECT_FALSE(second.runtimeLock);
    EXPECT_TRUE(SingleInstance::mayBeRunning(configFolder, dir / "other-state" / "quorlane"));
    EXPECT_EQ(namesIn(repository / "quorlane"), std::vector<std::string>{"config.json"});

    first.reset();
    const auto next = SingleInstance::claim(configFolder, dir / "other-state" / "quorlane");
    EXPECT_FALSE(next.runningElsewhere);
    EXPECT_TRUE(next.folderLock);
}

// A configuration folder that cannot be made (~/.config another user's) is said, and the launch
// starts on the settings in force.
TEST_F(SingleInstanceTest, AConfigurationFolderThatCannotBeMadeIsSaidAndTheLaunchStarts) {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run-a").c_str());
    dir.write("config-file", "");  // a file where the folder's parent should be: made by nobody
    const fs::path unmakeable = dir / "config-file" / "quorlane";
    const auto claim = SingleInstance::claim(unmakeable, stateFolder);
    EXPECT_FALSE(claim.unavailable) << *claim.unavailable;
    EXPECT_FALSE(claim.runningElsewhere);
    EXPECT_TRUE(claim.configLock);
    ASSERT_TRUE(claim.notice);
    EXPECT_NE(claim.notice->find(unmakeable.string()), std::string::npos) << *claim.notice;
    EXPECT_NE(claim.notice->find("settings in force"), std::string::npos) << *claim.notice;
}

// A configuration folder that does not answer is not gone into at all (here: not made, which a
// look would have done); the state and runtime folders' locks still keep one instance, whether the
// next launch finds the folder answering or not.
TEST_F(SingleInstanceTest, AConfigurationFolderThatDoesNotAnswerIsLeftAloneAndTheOtherLocksDecide) {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run-a").c_str());
    const fs::path notAnswering = dir / "away" / "quorlane";
    auto first = SingleInstance::claim(notAnswering, stateFolder, false);
    ASSERT_FALSE(first.unavailable) << *first.unavailable;
    ASSERT_FALSE(first.runningElsewhere);
    EXPECT_TRUE(first.configLock);
    EXPECT_TRUE(first.runtimeLock);
    EXPECT_FALSE(fs::exists(dir / "away"));
    EXPECT_TRUE(SingleInstance::mayBeRunning(notAnswering, stateFolder, false));
    for (const bool answers : {false, true}) {
        SCOPED_TRACE(answers ? "answering again" : "still not answering");
        const auto second = SingleInstance::claim(notAnswering, stateFolder, answers);
        EXPECT_TRUE(second.runningElsewhere);
    }
}

}  // namespace app_unit_ShellSingleInstanceTests
using namespace app_unit_ShellSingleInstanceTests;
}  // namespace quorlane
