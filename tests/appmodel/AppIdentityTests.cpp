/*
 * Checks which name and version the application reports and which licence rows follow from that
 * name. The display name doubles as the selector: a marker in it picks how many of the catalog's
 * three lists are joined, and a name without a marker gets them all. The catalog test then
 * compares the lists themselves with the libraries expected in this build, so a change in linked
 * libraries has to be matched there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "appmodel/AppIdentity.hpp"

namespace quorlane {
namespace appmodel_AppIdentityTests {

TEST(AppIdentity, FallsBackWhenTheBuildGaveNoValue) {
    EXPECT_EQ(AppIdentity::version(AppBundleInfo{}), "dev");
    EXPECT_EQ(AppIdentity::displayName(AppBundleInfo{}), "Quorlane");
    AppBundleInfo info;
    info.shortVersion = "1.2.3";
    info.name = "Quorlane (Dictation)";
    EXPECT_EQ(AppIdentity::version(info), "1.2.3");
    EXPECT_EQ(AppIdentity::displayName(info), "Quorlane (Dictation)");
}

TEST(AppIdentity, ThisBuildsValues) {
    EXPECT_EQ(AppIdentity::version(), QUORLANE_VERSION);
    EXPECT_FALSE(AppIdentity::displayName().empty());
    // The form without an argument must give the same rows as passing this build's own display
    // name.
    EXPECT_EQ(AppIdentity::bundledLicenses(), AppIdentity::bundledLicenses(AppIdentity::displayName()));
}

TEST(AppIdentity, EditionMarkerChoosesTheAcknowledgements) {
    namespace catalog = ThirdPartyLicenseCatalog;
    // Joins the lists in the order given. The vectors are compared element by element, so the
    // order foundation, asr, onDeviceInference is part of what is checked.
    auto join = [](std::initializer_list<std::vector<ThirdPartyLicense>> lists) {
        std::vector<ThirdPartyLicense> out;
        for (const auto& list : lists) out.insert(out.end(), list.begin(), list.end());
        return out;
    };
    const auto base = catalog::foundation();
    const auto recognition = join({base, catalog::asr()});
    // While onDeviceInference() is empty, as the catalog test below expects, this equals
    // recognition; the two differ as soon as that list gains a row.
    const auto all = join({base, catalog::asr(), catalog::onDeviceInference()});

    struct Case {
        std::string name;
        std::vector<ThirdPartyLicense> rows;
    };
    const Case cases[] = {
        {"Quorlane (Snap)", base},
        // The window-management marker wins over any other.
        {"Quorlane (Snap) (Dictation)", base},
        {"Quorlane (Dictation)", recognition},
        {"Quorlane (OCR)", recognition},
        {"Quorlane (Vision)", all},
        {"Quorlane (Agent)", all},
        {"Quorlane", all},
        {"", all},
    };
    // The empty name is a valid input and counts as having no marker, so it gets the full set.
    for (const auto& c : cases) EXPECT_EQ(AppIdentity::bundledLicenses(c.name), c.rows) << c.name;
}

TEST(ThirdPartyLicenseCatalog, ListsThePackagesThisBuildLinksAndNoOthers) {
    namespace catalog = ThirdPartyLicenseCatalog;
    auto names = [](const std::vector<ThirdPartyLicense>& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows) out.push_back(row.name);
        return out;
    };
    // Entries are looked up by their exact name, so renaming a catalog row means changing the text
    // here too.
    const auto foundation = names(catalog::foundation());
    for (const char* linked : {"ICU", "curl", "OpenSSL", "JSON for Modern C++", "Asio", "{fmt}", "spdlog",
                               "libpng", "zlib", "libsystemd", "libxcb", "libxkbcommon", "PulseAudio client library",
                               "GLib"})
        EXPECT_NE(std::find(foundation.begin(), foundation.end(), linked), foundation.end()) << linked;
    // The accessibility client speaks D-Bus through GLib: neither libatspi nor libdbus is linked.
    for (const char* unlinked : {"AT-SPI (at-spi2-core)", "D-Bus"})
        EXPECT_EQ(std::find(foundation.begin(), foundation.end(), unlinked), foundation.end()) << unlinked;
    // A library that comes in through another one counts too (libarchive through Tesseract).
    EXPECT_EQ(names(catalog::asr()),
              (std::vector<std::string>{"PocketSphinx", "SphinxBase", "OpenBLAS", "Tesseract", "libarchive"}));
    // No runtime this build does not contain.
    EXPECT_TRUE(catalog::onDeviceInference().empty());
    // An empty name selects the full set, so this loop reaches the rows of all three lists.
    for (const auto& row : AppIdentity::bundledLicenses("")) {
        EXPECT_FALSE(row.license.empty()) << row.name;
        EXPECT_TRUE(row.url.starts_with("https://")) << row.url;
        for (const char* absent : {"whisper", "sherpa", "llama", "huggingface", "tokenizers"})
            EXPECT_EQ(row.name.find(absent), std::string::npos) << row.name;
    }
}

}  // namespace
using namespace appmodel_AppIdentityTests;
}  // namespace quorlane
