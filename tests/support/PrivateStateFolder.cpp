// The settings store keeps what it holds in the program's state folder from the moment it is
// held. Stores the unit tests make without record folders of their own use the default one: for
// the run it is a folder of its own, never the home of whoever runs the tests. Linked into each
// executable that makes such stores (an object library: nothing calls it, it registers itself).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace quorlane {
namespace support_PrivateStateFolder {

class PrivateStateFolder final : public ::testing::Environment {
public:
    void SetUp() override {
        std::string folder = (std::filesystem::temp_directory_path() / "quorlane-state-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) return;
        folder_ = folder;
        ::setenv("XDG_STATE_HOME", folder_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }

private:
    std::filesystem::path folder_;
};

[[maybe_unused]] ::testing::Environment* const privateStateFolder =
    ::testing::AddGlobalTestEnvironment(new PrivateStateFolder);

}  // namespace support_PrivateStateFolder
}  // namespace quorlane
