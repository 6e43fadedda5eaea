/*
 * Gives coordinator tests a ready AppCoordinator whose surroundings are all under the test's
 * control. A test sets fields such as engineStarts or registerAgent, calls make() or running(),
 * and then acts on the returned coordinator. services() hands the coordinator the same fakes the
 * fixture holds, so the test can steer and inspect them while the coordinator uses them. Engines
 * and feature runtimes are the exception: factories build them on demand and leave a handle in the
 * fixture. Work posted to the main thread waits until the test drains it.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CoordinatorFakes.hpp"
#include "support/TestMainThread.hpp"

namespace quorlane::test {

// A coordinator over fakes, a main thread the test drains and a clock the test moves. Blocking
// work runs at once on the calling thread.
class CoordinatorHarness : public ::testing::Test {
protected:
    // Declared before the fakes because members are initialised in declaration order and most of
    // the fakes take this pointer. Sharing one journal puts their calls in a single record.
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<TestMainThread> mainThread = std::make_shared<TestMainThread>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>(journal);
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>(journal);
    std::shared_ptr<FakeMenu> menu = std::make_shared<FakeMenu>(journal);
    std::shared_ptr<FakeZonePreview> zonePreview = std::make_shared<FakeZonePreview>(journal);
    std::shared_ptr<FakeScreenInventory> inventoryPanel = std::make_shared<FakeScreenInventory>(journal);
    std::shared_ptr<FakeAlerts> alerts = std::make_shared<FakeAlerts>(journal);
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>(journal);
    std::shared_ptr<FakeMeter> meter = std::make_shared<FakeMeter>();
    std::shared_ptr<FakeModelInventory> modelInventory = std::make_shared<FakeModelInventory>(journal);
    std::shared_ptr<FakeModelCatalog> modelCatalog = std::make_shared<FakeModelCatalog>();
    std::shared_ptr<FakeModelDownloads> modelDownloads = std::make_shared<FakeModelDownloads>();
    std::shared_ptr<FakeModelFiles> modelFiles = std::make_shared<FakeModelFiles>(journal);
    std::shared_ptr<SpeechModelResourceRegistry> speechRegistry = std::make_shared<SpeechModelResourceRegistry>();

    // Read when makeEngine runs, so a change affects engines built afterwards, not those already
    // in the list.
    bool engineStarts = true;
    std::vector<std::shared_ptr<FakeEngine>> engines;
    // Null until the matching factory in descriptors() has run. A rebuilt runtime replaces the
    // handle, so read it afresh after a configuration change.
    std::shared_ptr<FakeDictation> dictation;
    std::shared_ptr<FakeWindowSearch> windowSearch;
    std::shared_ptr<FakeAgent> agent;
    // Read by descriptors() while make() is creating the coordinator, so changing it later has no
    // effect on that coordinator.
    bool registerAgent = true;

    AppCoordinator::Services services() {
        AppCoordinator::Services s;
        s.mainThread = mainThread;
        // One ManualClock is both the scheduler and the clock, so timed work and the time that is
        // read cannot drift apart.
        s.scheduler = clock;
        s.clock = clock;
        s.runInBackground = [](std::function<void()> work) { work(); };
        s.permissions = permissions;
        s.store = store;
        // The factories capture this, so the coordinator must not call them after the fixture is
        // gone.
        s.makeEngine = [this](const Configuration&) {
            auto engine = std::make_shared<FakeEngine>(journal, engineStarts);
            engines.push_back(engine);
            return engine;
        };
        s.ownApplicationIdentity = "quorlane";
        s.menu = menu;
        s.zonePreview = zonePreview;
        s.screenInventory = inventoryPanel;
        s.alerts = alerts;
        s.desktop = desktop;
        s.systemAudioActivityMeter = meter;
        s.modelInventory = modelInventory;
        s.modelCatalog = modelCatalog;
        s.modelDownloads = modelDownloads;
        s.modelFiles = modelFiles;
        s.speechModelRegistry = speechRegistry;
        s.featureDescriptors = descriptors();
        return s;
    }

    std::vector<FeatureDescriptor> descriptors() {
        std::vector<FeatureDescriptor> out;
        // Each descriptor pairs the permissions a feature needs with a test of its configuration
        // switch and a factory for its runtime.
        out.push_back({FeatureID::speechToText, requiredPermissions(FeatureID::speechToText),
                       [](const Configuration& c) { return c.speechToText.enabled; },
                       [this](const Configuration&) -> std::shared_ptr<FeatureRuntime> {
                           dictation = std::make_shared<FakeDictation>(journal);
                           return dictation;
                       }});
        out.push_back({FeatureID::windowSearch, requiredPermissions(FeatureID::windowSearch),
                       [](const Configuration& c) { return c.windowSearch.enabled; },
                       [this](const Configuration&) -> std::shared_ptr<FeatureRuntime> {
                           windowSearch = std::make_shared<FakeWindowSearch>();
                           return windowSearch;
                       }});
        if (registerAgent)
            out.push_back({FeatureID::agent, requiredPermissions(FeatureID::agent),
                           [](const Configuration& c) { return c.agent.enabled; },
                           [this](const Configuration&) -> std::shared_ptr<FeatureRuntime> {
                               agent = std::make_shared<FakeAgent>();
                               return agent;
                           }});
        return out;
    }

    std::shared_ptr<AppCoordinator> make(Configuration configuration = Configuration{}) {
        auto coordinator = AppCoordinator::create(std::move(configuration), services());
        // An EXPECT, since gtest's fatal ASSERT macros need a function that returns void.
        EXPECT_NE(coordinator, nullptr);
        return coordinator;
    }

    void grantAll() {
        permissions->granted = {Permission::accessibility, Permission::microphone, Permission::screenRecording};
    }

    // A coordinator with every permission, launched, with these features switched on and their
    // runtimes started.
    std::shared_ptr<AppCoordinator> running(bool speech, bool search, bool agentOn) {
        grantAll();
        Configuration c;
        c.speechToText.enabled = speech;
        c.windowSearch.enabled = search;
        c.agent.enabled = agentOn;
        auto coordinator = make(c);
        coordinator->send(AppStateMachine::Event::launched(true));
        coordinator->send(AppStateMachine::Event::configChanged(c));
        mainThread->drain();
        // Drops the calls made during startup, so journal counts in a test begin at zero. Only the
        // journal is cleared: store->saved and menu->renders keep whatever startup added, so
        // compare those relatively or by their last element.
        journal->calls.clear();
        return coordinator;
    }
};

}  // namespace quorlane::test
