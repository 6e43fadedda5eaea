#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appmodel/FeatureHost.hpp"
#include "settings/Configuration.hpp"
#include "support/LogCapture.hpp"

namespace quorlane {
namespace appmodel_FeatureHostTests {

// Records every call the host makes, across all runtimes of one test, in order.
struct Journal {
    std::vector<std::string> calls;
    std::vector<Configuration> applied;
};

class FakeRuntime final : public FeatureRuntime {
public:
    FakeRuntime(std::string name, bool startResult, std::shared_ptr<Journal> journal)
        : name_(std::move(name)), startResult_(startResult), journal_(std::move(journal)) {}

    bool start() override {
        journal_->calls.push_back(name_ + ".start");
        return startResult_;
    }
    void stop() override { journal_->calls.push_back(name_ + ".stop"); }
    void apply(const Configuration& configuration) override {
        journal_->calls.push_back(name_ + ".apply");
        journal_->applied.push_back(configuration);
    }

private:
    std::string name_;
    bool startResult_;
    std::shared_ptr<Journal> journal_;
};

struct FakeFeature {
    bool startSucceeds = true;
    int built = 0;
    std::vector<Configuration> builtFrom;
};

FeatureDescriptor descriptor(FeatureID id, std::shared_ptr<FakeFeature> feature, std::shared_ptr<Journal> journal) {
    FeatureDescriptor d;
    d.id = id;
    d.requiredPermissions = requiredPermissions(id);
    d.isEnabled = [id](const Configuration& c) {
        return id == FeatureID::speechToText ? c.speechToText.enabled : c.windowSearch.enabled;
    };
    d.makeRuntime = [id, feature, journal](const Configuration& c) -> std::shared_ptr<FeatureRuntime> {
        ++feature->built;
        feature->builtFrom.push_back(c);
        return std::make_shared<FakeRuntime>(std::string(enumName(id)), feature->startSucceeds, journal);
    };
    return d;
}

Configuration configWith(bool speech, bool search) {
    Configuration c;
    c.speechToText.enabled = speech;
    c.windowSearch.enabled = search;
    return c;
}

const PermissionStatus allGranted({Permission::accessibility, Permission::microphone, Permission::screenRecording});

// Dictation and window search, as the application registers them.
struct HostFixture {
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<FakeFeature> speech = std::make_shared<FakeFeature>();
    std::shared_ptr<FakeFeature> search = std::make_shared<FakeFeature>();
    FeatureHost host;

    HostFixture(Configuration c, PermissionStatus p)
        : host({descriptor(FeatureID::speechToText, speech, journal),
                descriptor(FeatureID::windowSearch, search, journal)},
               std::move(c), std::move(p)) {}
};

TEST(FeatureHost, ReconciliationTable) {
    struct Case {
        bool enabled;
        PermissionSet granted;
        bool startSucceeds;
        FeatureRunState expected;
        std::vector<std::string> calls;
        std::vector<std::string> log;
    };
    const PermissionSet all{Permission::accessibility, Permission::microphone, Permission::screenRecording};
    const std::vector<Case> cases{
        {true, all, true, FeatureRunState::running(), {"speechToText.start"}, {"feature speechToText: STARTED"}},
        {true, all, false, FeatureRunState::failedToStart(), {"speechToText.start", "speechToText.stop"},
         {"feature speechToText: start FAILED (runtime/tap unavailable)"}},
        {true, {Permission::accessibility}, true, FeatureRunState::gated({Permission::microphone}), {},
         {"feature speechToText: GATED \u2014 missing permission(s): microphone"}},
        {true, {}, true, FeatureRunState::gated({Permission::accessibility, Permission::microphone}), {},
         {"feature speechToText: GATED \u2014 missing permission(s): accessibility,microphone"}},
        {true, {Permission::microphone, Permission::screenRecording}, false,
         FeatureRunState::gated({Permission::accessibility}), {},
         {"feature speechToText: GATED \u2014 missing permission(s): accessibility"}},
        {false, all, true, FeatureRunState::disabled(), {}, {}},
        {false, all, false, FeatureRunState::disabled(), {}, {}},
        {false, {}, true, FeatureRunState::disabled(), {}, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& tc = cases[i];
        SCOPED_TRACE(i);
        test::LogCapture log;
        HostFixture f(configWith(tc.enabled, false), PermissionStatus());
        f.speech->startSucceeds = tc.startSucceeds;
        // Nothing happens before the first reconciliation.
        EXPECT_TRUE(f.journal->calls.empty());
        EXPECT_EQ(f.host.runState(FeatureID::speechToText),
                  tc.enabled ? FeatureRunState::gated({Permission::accessibility, Permission::microphone})
                             : FeatureRunState::disabled());

        f.host.permissionsChanged(PermissionStatus(tc.granted));
        EXPECT_EQ(f.host.runState(FeatureID::speechToText), tc.expected);
        EXPECT_EQ(f.host.isRunning(FeatureID::speechToText), tc.expected == FeatureRunState::running());
        EXPECT_EQ(f.host.runtime(FeatureID::speechToText) != nullptr, tc.expected == FeatureRunState::running());
        EXPECT_EQ(f.journal->calls, tc.calls);
        EXPECT_EQ(log.messages("features"), tc.log);
        EXPECT_EQ(f.host.runState(FeatureID::windowSearch), FeatureRunState::disabled());
    }
}

TEST(FeatureHost, LogLevels) {
    test::LogCapture log;
    HostFixture f(configWith(true, true), PermissionStatus({Permission::accessibility, Permission::microphone}));
    f.speech->startSucceeds = false;
    f.host.reconcile();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_EQ(lines[0].message, "feature speechToText: start FAILED (runtime/tap unavailable)");
    EXPECT_EQ(lines[1].level, spdlog::level::info);
    EXPECT_EQ(lines[1].message, "feature windowSearch: GATED \u2014 missing permission(s): screenRecording");
}

TEST(FeatureHost, EmptyHostReportsEveryFeatureDisabled) {
    FeatureHost host({}, Configuration(), allGranted);
    host.reconcile();
    EXPECT_TRUE(host.registeredFeatures().empty());
    EXPECT_TRUE(host.runStates().empty());
    for (const auto id : allCases<FeatureID>()) {
        EXPECT_EQ(host.runState(id), FeatureRunState::disabled());
        EXPECT_TRUE(host.missingPermissions(id).empty());
        EXPECT_EQ(host.runtime(id), nullptr);
    }
}

TEST(FeatureHost, UnregisteredAgentIsDisabledAndHasNoRuntime) {
    Configuration c = configWith(true, true);
    c.agent.enabled = true;
    HostFixture f(c, allGranted);
    f.host.reconcile();
    EXPECT_EQ(f.host.registeredFeatures(), (std::set<FeatureID>{FeatureID::speechToText, FeatureID::windowSearch}));
    EXPECT_EQ(f.host.runState(FeatureID::agent), FeatureRunState::disabled());
    EXPECT_EQ(f.host.runtime(FeatureID::agent), nullptr);
    EXPECT_EQ(f.host.runStates(), (std::map<FeatureID, FeatureRunState>{
                                      {FeatureID::speechToText, FeatureRunState::running()},
                                      {FeatureID::windowSearch, FeatureRunState::running()},
                                  }));
}

TEST(FeatureHost, WithdrawnPermissionStopsWithoutAGatedLine) {
    HostFixture f(configWith(true, true), allGranted);
    f.host.permissionsChanged(allGranted);
    ASSERT_TRUE(f.host.isRunning(FeatureID::speechToText));
    ASSERT_TRUE(f.host.isRunning(FeatureID::windowSearch));
    f.journal->calls.clear();

    test::LogCapture log;
    f.host.permissionsChanged(PermissionStatus({Permission::accessibility, Permission::screenRecording}));
    EXPECT_EQ(f.journal->calls, std::vector<std::string>{"speechToText.stop"});
    EXPECT_EQ(log.messages("features"), std::vector<std::string>{"feature speechToText: STOPPED"});
    EXPECT_EQ(f.host.runState(FeatureID::speechToText), FeatureRunState::gated({Permission::microphone}));
    EXPECT_TRUE(f.host.isRunning(FeatureID::windowSearch));

    // The next reconciliation finds it gated, and says so every time it looks.
    f.host.reconcile();
    f.host.reconcile();
    EXPECT_EQ(log.messages("features"),
              (std::vector<std::string>{"feature speechToText: STOPPED",
                                        "feature speechToText: GATED \u2014 missing permission(s): microphone",
                                        "feature speechToText: GATED \u2014 missing permission(s): microphone"}));
}

TEST(FeatureHost, DisablingDeliversTheConfigurationBeforeStopping) {
    HostFixture f(configWith(true, true), allGranted);
    f.host.reconcile();
    f.journal->calls.clear();

    const Configuration off = configWith(false, true);
    f.host.apply(off);
    EXPECT_EQ(f.journal->calls,
              (std::vector<std::string>{"speechToText.apply", "windowSearch.apply", "speechToText.stop"}));
    ASSERT_EQ(f.journal->applied.size(), 2u);
    EXPECT_EQ(f.journal->applied[0], off);
    EXPECT_EQ(f.host.runState(FeatureID::speechToText), FeatureRunState::disabled());
    EXPECT_EQ(f.host.configuration(), off);
}

TEST(FeatureHost, FeatureStartedByApplyIsBuiltFromTheNewConfigurationWithoutApply) {
    HostFixture f(configWith(false, false), allGranted);
    f.host.reconcile();
    EXPECT_EQ(f.speech->built, 0);

    Configuration on = configWith(true, false);
    on.speechToText.minimumKeyTime = 0.5;
    f.host.apply(on);
    ASSERT_EQ(f.speech->built, 1);
    EXPECT_EQ(f.speech->builtFrom[0], on);
    EXPECT_EQ(f.journal->calls, std::vector<std::string>{"speechToText.start"});

    // A running feature that stays wanted is neither rebuilt nor restarted, only reconfigured.
    f.host.apply(on);
    f.host.permissionsChanged(allGranted);
    EXPECT_EQ(f.speech->built, 1);
    EXPECT_EQ(f.journal->calls, (std::vector<std::string>{"speechToText.start", "speechToText.apply"}));
}

TEST(FeatureHost, FailedStartIsRetriedAtTheNextChange) {
    HostFixture f(configWith(true, false), allGranted);
    f.speech->startSucceeds = false;
    f.host.reconcile();
    EXPECT_EQ(f.host.runState(FeatureID::speechToText), FeatureRunState::failedToStart());
    EXPECT_EQ(f.journal->calls, (std::vector<std::string>{"speechToText.start", "speechToText.stop"}));

    f.speech->startSucceeds = true;
    f.host.permissionsChanged(allGranted);
    EXPECT_EQ(f.speech->built, 2);
    EXPECT_EQ(f.host.runState(FeatureID::speechToText), FeatureRunState::running());
}

TEST(FeatureHost, MissingPermissionsOfADisabledFeature) {
    HostFixture f(configWith(false, false), PermissionStatus({Permission::microphone}));
    EXPECT_EQ(f.host.missingPermissions(FeatureID::speechToText), PermissionSet{Permission::accessibility});
    EXPECT_EQ(f.host.missingPermissions(FeatureID::windowSearch),
              (PermissionSet{Permission::accessibility, Permission::screenRecording}));
    EXPECT_EQ(f.host.runState(FeatureID::speechToText), FeatureRunState::disabled());
    EXPECT_TRUE(f.host.missingPermissions(FeatureID::agent).empty());
}

TEST(FeatureHost, ShutdownStopsEverythingAndReconcileStartsAgain) {
    HostFixture f(configWith(true, true), allGranted);
    f.host.reconcile();
    f.journal->calls.clear();

    test::LogCapture log;
    f.host.shutdown();
    EXPECT_EQ(f.journal->calls, (std::vector<std::string>{"speechToText.stop", "windowSearch.stop"}));
    EXPECT_FALSE(f.host.isRunning(FeatureID::speechToText));
    EXPECT_FALSE(f.host.isRunning(FeatureID::windowSearch));
    EXPECT_TRUE(log.messages("features").empty());

    f.host.reconcile();
    EXPECT_TRUE(f.host.isRunning(FeatureID::speechToText));
    EXPECT_TRUE(f.host.isRunning(FeatureID::windowSearch));
    EXPECT_EQ(f.speech->built, 2);
}

// Closed at quit: the features stop and no later reconciliation, permission change or
// configuration starts one again.
TEST(FeatureHost, ClosedStartsNothingAgain) {
    HostFixture f(configWith(true, true), allGranted);
    f.host.reconcile();
    f.host.close();
    EXPECT_TRUE(f.host.closed());
    EXPECT_FALSE(f.host.isRunning(FeatureID::speechToText));
    f.journal->calls.clear();

    test::LogCapture log;
    f.host.reconcile();
    f.host.permissionsChanged(allGranted);
    f.host.apply(configWith(true, true));
    EXPECT_FALSE(f.host.isRunning(FeatureID::speechToText));
    EXPECT_FALSE(f.host.isRunning(FeatureID::windowSearch));
    EXPECT_EQ(f.speech->built, 1);
    EXPECT_TRUE(f.journal->calls.empty());
    EXPECT_TRUE(log.messages("features").empty());
}

TEST(FeatureHost, BuilderWithoutRuntimeCountsAsFailedStart) {
    FeatureDescriptor d;
    d.id = FeatureID::windowSearch;
    d.requiredPermissions = requiredPermissions(FeatureID::windowSearch);
    d.isEnabled = [](const Configuration&) { return true; };
    d.makeRuntime = [](const Configuration&) -> std::shared_ptr<FeatureRuntime> { return nullptr; };
    test::LogCapture log;
    FeatureHost host({d}, Configuration(), allGranted);
    host.reconcile();
    EXPECT_EQ(host.runState(FeatureID::windowSearch), FeatureRunState::failedToStart());
    EXPECT_EQ(log.messages("features"),
              std::vector<std::string>{"feature windowSearch: start FAILED (runtime/tap unavailable)"});
}

TEST(FeatureHost, RepeatedIdKeepsTheFirstDescriptor) {
    auto journal = std::make_shared<Journal>();
    auto first = std::make_shared<FakeFeature>();
    auto second = std::make_shared<FakeFeature>();
    FeatureHost host({descriptor(FeatureID::speechToText, first, journal),
                      descriptor(FeatureID::speechToText, second, journal)},
                     configWith(true, false), allGranted);
    host.reconcile();
    EXPECT_EQ(first->built, 1);
    EXPECT_EQ(second->built, 0);
    EXPECT_EQ(host.runStates().size(), 1u);
}

// A runtime that reaches back into the host while being stopped or reconfigured, as a runtime
// whose callbacks go through the coordinator may.
class ReentrantRuntime final : public FeatureRuntime {
public:
    explicit ReentrantRuntime(FeatureHost*& host) : host_(host) {}
    bool start() override { return true; }
    void stop() override {
        if (host_) host_->shutdown();
    }
    void apply(const Configuration&) override {
        if (host_) host_->shutdown();
    }

private:
    FeatureHost*& host_;
};

TEST(FeatureHost, RuntimeReachingBackIntoTheHostIsSafe) {
    FeatureHost* hostPointer = nullptr;
    std::vector<FeatureDescriptor> descriptors;
    for (const auto id : {FeatureID::speechToText, FeatureID::windowSearch}) {
        FeatureDescriptor d;
        d.id = id;
        d.requiredPermissions = requiredPermissions(id);
        d.isEnabled = [id](const Configuration& c) {
            return id == FeatureID::speechToText ? c.speechToText.enabled : c.windowSearch.enabled;
        };
        d.makeRuntime = [&hostPointer](const Configuration&) -> std::shared_ptr<FeatureRuntime> {
            return std::make_shared<ReentrantRuntime>(hostPointer);
        };
        descriptors.push_back(std::move(d));
    }
    FeatureHost host(std::move(descriptors), configWith(true, true), allGranted);
    hostPointer = &host;
    host.reconcile();
    host.apply(configWith(true, true));
    host.reconcile();
    host.shutdown();
    EXPECT_FALSE(host.isRunning(FeatureID::speechToText));
}

}  // namespace
using namespace appmodel_FeatureHostTests;
}  // namespace quorlane
