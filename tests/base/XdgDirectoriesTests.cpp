#include <gtest/gtest.h>

#include <map>

#include "base/XdgDirectories.hpp"

namespace quorlane {
namespace base_XdgDirectoriesTests {

namespace fs = std::filesystem;

TEST(XdgDirectories, AbsoluteValuesWinThenTheHomeFolderThenNone) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::optional<fs::path> account;
        std::optional<fs::path> config;
        std::optional<fs::path> data;
    };
    const Case cases[] = {
        {"absolute values", {{"XDG_CONFIG_HOME", "/x/conf"}, {"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}},
         "/home/acct", "/x/conf", "/x/data"},
        {"relative values are ignored", {{"XDG_CONFIG_HOME", "conf"}, {"XDG_DATA_HOME", "./data"}, {"HOME", "/home/u"}},
         std::nullopt, "/home/u/.config", "/home/u/.local/share"},
        {"empty values are ignored", {{"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}},
         std::nullopt, "/home/u/.config", "/home/u/.local/share"},
        {"no HOME: the account's home", {}, "/home/acct", "/home/acct/.config", "/home/acct/.local/share"},
        {"empty HOME: the account's home", {{"HOME", ""}}, "/home/acct", "/home/acct/.config",
         "/home/acct/.local/share"},
        {"no home folder at all", {{"HOME", ""}, {"XDG_CONFIG_HOME", "conf"}}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto environment = [&c](const char* name) -> std::optional<std::string> {
            const auto found = c.environment.find(name);
            if (found == c.environment.end()) return std::nullopt;
            return found->second;
        };
        const auto account = [&c] { return c.account; };
        EXPECT_EQ(XdgDirectories::configHome(environment, account), c.config);
        EXPECT_EQ(XdgDirectories::dataHome(environment, account), c.data);
    }
}

}  // namespace
using namespace base_XdgDirectoriesTests;
}  // namespace quorlane
