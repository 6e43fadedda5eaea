#include <gtest/gtest.h>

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
    EXPECT_EQ(AppIdentity::bundledLicenses(), AppIdentity::bundledLicenses(AppIdentity::displayName()));
}

TEST(AppIdentity, EditionMarkerChoosesTheAcknowledgements) {
    namespace catalog = ThirdPartyLicenseCatalog;
    const auto asr = catalog::asr();
    auto all = asr;
    all.insert(all.end(), catalog::onDeviceInference().begin(), catalog::onDeviceInference().end());

    struct Case {
        std::string name;
        std::vector<ThirdPartyLicense> rows;
    };
    const Case cases[] = {
        {"Quorlane (Snap)", {}},
        // The window-management marker wins over any other.
        {"Quorlane (Snap) (Dictation)", {}},
        {"Quorlane (Dictation)", asr},
        {"Quorlane (OCR)", asr},
        {"Quorlane (Vision)", all},
        {"Quorlane (Agent)", all},
        {"Quorlane", all},
        {"", all},
    };
    for (const auto& c : cases) EXPECT_EQ(AppIdentity::bundledLicenses(c.name), c.rows) << c.name;
    EXPECT_EQ(all.size(), 5u);
}

TEST(ThirdPartyLicenseCatalog, RowsAndLicenses) {
    namespace catalog = ThirdPartyLicenseCatalog;
    EXPECT_EQ(catalog::asr(), (std::vector{catalog::speechEngine(), catalog::speechDiarizer()}));
    EXPECT_EQ(catalog::onDeviceInference(),
              (std::vector{catalog::inferenceRuntime(), catalog::inferenceHub(), catalog::inferenceTokenizers()}));
    EXPECT_EQ(catalog::speechEngine().license, "MIT");
    EXPECT_EQ(catalog::speechDiarizer().license, "Apache-2.0");
    EXPECT_EQ(catalog::inferenceRuntime().license, "MIT");
    EXPECT_EQ(catalog::inferenceHub().license, "Apache-2.0");
    EXPECT_EQ(catalog::inferenceTokenizers().license, "Apache-2.0");
    for (const auto& row : {catalog::speechEngine(), catalog::speechDiarizer(), catalog::inferenceRuntime(),
                            catalog::inferenceHub(), catalog::inferenceTokenizers()}) {
        EXPECT_FALSE(row.name.empty());
        EXPECT_TRUE(row.url.starts_with("https://")) << row.url;
    }
    EXPECT_NE(std::hash<ThirdPartyLicense>{}(catalog::speechEngine()),
              std::hash<ThirdPartyLicense>{}(catalog::inferenceRuntime()));
}

}  // namespace
using namespace appmodel_AppIdentityTests;
}  // namespace quorlane
