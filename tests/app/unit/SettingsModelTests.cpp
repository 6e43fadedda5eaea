/*
 * Checks the logic behind the settings window without making a widget. SettingsModel holds a copy
 * of the configuration, and an edit leaves it as a function handed to onUpdate, so the tests stand
 * in for the receiver and run those functions on a Configuration of their own. The remaining tests
 * cover which panes exist for a set of registered features and how a stored model id maps to a row
 * of the model menu and back.
 */
#include <gtest/gtest.h>

#include "app/settings/CatalogModelChoice.hpp"
#include "app/settings/SettingsModel.hpp"
#include "app/settings/SettingsPane.hpp"

namespace quorlane {
namespace app_SettingsModelTests {

using M = Modifier;

TEST(SettingsModel, SideStateAndApplying) {
    struct Read {
        Modifier modifiers;
        Modifier kind;
        ModSide side;
    };
    // A side is read only when the kind's own bit is set. With both side bits present left wins,
    // and with neither the answer is either.
    const Read reads[] = {
        {M::leftControl, M::control, ModSide::off},  // a side bit without its kind
        {M::control | M::leftControl | M::rightControl, M::control, ModSide::left},
        {M::control, M::control, ModSide::either},
        {M::command | M::rightCommand, M::command, ModSide::right},
        {M::fn, M::fn, ModSide::either},
    };
    for (const auto& r : reads) EXPECT_EQ(SettingsModel::sideState(r.modifiers, r.kind), r.side) << r.modifiers.rawValue();

    // Turning a kind off clears its side bits too: command, rightCommand and shift come out as
    // shift alone. A side bit left behind would come back the next time the kind is required.
    EXPECT_EQ(SettingsModel::applying(ModSide::off, M::command, M::command | M::rightCommand | M::shift), M::shift);
    // Choosing a side replaces the other one, so leftShift goes when rightShift comes, and the
    // unrelated option bit passes through.
    EXPECT_EQ(SettingsModel::applying(ModSide::right, M::shift, M::shift | M::leftShift | M::option),
              M::shift | M::rightShift | M::option);
    // Fn has no side bits, so asking for its left side sets plain fn, which then reads back as
    // either.
    EXPECT_EQ(SettingsModel::applying(ModSide::left, M::fn, M::control), M::control | M::fn);
    EXPECT_EQ(SettingsModel::sideState(SettingsModel::applying(ModSide::left, M::fn, {}), M::fn), ModSide::either);
}

TEST(SettingsModel, EditsLeaveAsMutationsAndNeverChangeTheCopy) {
    SettingsModel model(Configuration::defaultValue());
    auto move = model.bind<bool>([](Configuration& c) -> bool& { return c.moveEnabled; });
    move.set(false);  // no onUpdate: nothing happens
    EXPECT_TRUE(model.config().moveEnabled);

    std::vector<SettingsModel::Mutation> sent;
    model.onUpdate = [&](SettingsModel::Mutation m) { sent.push_back(std::move(m)); };
    move.set(false);
    auto zone = model.contains<ZoneKind>([](Configuration& c) -> std::set<ZoneKind>& { return c.snap.zones; },
                                         ZoneKind::maximize);
    zone.set(false);
    model.chordModifierSide([](Configuration& c) -> Chord& { return c.moveChord; }, M::shift).set(ModSide::left);
    EXPECT_TRUE(model.config().moveEnabled);
    EXPECT_TRUE(zone.get());
    // Three, not four: the first set(false) came before onUpdate was connected and is not kept for
    // later.
    ASSERT_EQ(sent.size(), 3u);

    // The target differs from the model's copy by an added center zone. The zone edit removes only
    // maximize from whatever set it is given, so center survives; an edit that carried the whole
    // set would have wiped it.
    Configuration target = Configuration::defaultValue();
    target.snap.zones.insert(ZoneKind::center);
    for (const auto& m : sent) m(target);
    EXPECT_FALSE(target.moveEnabled);
    EXPECT_EQ(target.snap.zones, (std::set<ZoneKind>{ZoneKind::halves, ZoneKind::quarters, ZoneKind::center}));
    EXPECT_EQ(target.moveChord.modifiers, Configuration::defaultValue().moveChord.modifiers | M::shift | M::leftShift);
}

TEST(SettingsModel, DenylistEdits) {
    SettingsModel model(Configuration::defaultValue());
    Configuration target = Configuration::defaultValue();
    // The doubled "a" shows that a removal takes out each equal entry. Of the additions, the blank
    // one is dropped, the padded one is trimmed and found to be present already, and the one in
    // other letter case counts as a new entry.
    target.windowSearch.sensitiveBundleDenylist = {"org.keepassxc.KeePassXC", "a", "a"};
    model.onUpdate = [&](SettingsModel::Mutation m) { m(target); };
    model.addVisionDenylist(" \t ");
    model.addVisionDenylist("\torg.keepassxc.KeePassXC ");
    model.addVisionDenylist("Org.KeePassXC.KeePassXC");
    model.removeVisionDenylist("a");
    EXPECT_EQ(target.windowSearch.sensitiveBundleDenylist,
              (std::vector<std::string>{"org.keepassxc.KeePassXC", "Org.KeePassXC.KeePassXC"}));
}

TEST(SettingsModel, OnlyTheOwnerOrNoOwnerEndsAPracticeTake) {
    SettingsModel model(Configuration::defaultValue());
    int cancels = 0;
    model.onCancelPractice = [&] { ++cancels; };
    // With no take running there is nothing to end, so the cancel callback must stay silent.
    model.finishPractice(std::nullopt);
    EXPECT_EQ(cancels, 0);
    const UUID owner = UUID::random();
    model.practiceID = owner;
    model.setPracticeActive(true);
    // A foreign id leaves the take running. The owner's id then cancels it once and clears both
    // the active flag and practiceID.
    model.finishPractice(UUID::random());
    EXPECT_TRUE(model.practiceActive());
    model.finishPractice(owner);
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(model.practiceActive());
    EXPECT_FALSE(model.practiceID);
}

TEST(SettingsPanes, VisibleForTheRegisteredFeaturesInSidebarOrder) {
    using P = SettingsPane;
    using F = FeatureID;
    struct Case {
        std::set<FeatureID> registered;
        std::vector<SettingsPane> panes;
    };
    // General and gestures are there even with nothing registered, and windowManager adds no pane.
    // Models comes once with the features that use models, however many of them are registered.
    const Case cases[] = {
        {{}, {P::general, P::gestures}},
        {{F::windowManager}, {P::general, P::gestures}},
        {{F::agent}, {P::general, P::gestures, P::agent, P::models}},
        {{F::windowSearch, F::speechToText}, {P::general, P::gestures, P::dictation, P::vision, P::models}},
    };
    for (const auto& c : cases) EXPECT_EQ(SettingsPanes::visible(c.registered), c.panes);
    // A remembered pane whose feature is not registered falls back to general, as does having no
    // remembered pane.
    EXPECT_EQ(SettingsPanes::shown(P::agent, {F::speechToText}), P::general);
    EXPECT_EQ(SettingsPanes::shown(std::nullopt, {F::speechToText}), P::general);
    EXPECT_EQ(SettingsPanes::shown(P::dictation, {F::speechToText}), P::dictation);
    EXPECT_EQ(SettingsPanes::title(P::vision), "Search");
}

TEST(CatalogModelChoice, CatalogueRowsThenCustom) {
    const auto vision = CatalogModelChoice::catalog(ModelModality::vision);
    ASSERT_FALSE(vision.empty());
    int comingSoon = 0;
    for (const auto& option : vision) {
        if (!option.runtimeSupported) {
            ++comingSoon;
            EXPECT_TRUE(option.menuText().ends_with(" — coming soon")) << option.menuText();
        } else {
            EXPECT_EQ(option.menuText(), option.displayName);
        }
    }
    // This count is tied to the catalogue: adding a vision model the runtime can't run, or
    // beginning to support one, means changing it here.
    EXPECT_EQ(comingSoon, 2);
    const std::string first = vision.front().repoID;
    EXPECT_EQ(CatalogModelChoice::selection(vision, first), first);
    EXPECT_EQ(CatalogModelChoice::selection(vision, ""), CatalogModelChoice::customTag);
    // Only ASCII letters are raised. The first id needs at least one lower-case letter, or the
    // raised copy would equal it and count as a catalogue row.
    std::string upper = first;
    for (char& ch : upper)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    EXPECT_TRUE(CatalogModelChoice::isCustom(vision, upper));  // ids compare exactly
    // Custom stores an empty id, and an empty id selects Custom, so the menu stays on that row
    // until an id is typed.
    EXPECT_EQ(CatalogModelChoice::repoIDFor(CatalogModelChoice::customTag), "");
    EXPECT_EQ(CatalogModelChoice::repoIDFor(first), first);
    EXPECT_TRUE(CatalogModelChoice::catalog(ModelModality::speechToText).empty());
    EXPECT_FALSE(CatalogModelChoice::catalog(ModelModality::transcriptProcessing).empty());
}

}  // namespace app_SettingsModelTests
using namespace app_SettingsModelTests;
}  // namespace quorlane
