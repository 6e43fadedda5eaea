/*
 * Runs the lookup of the configuration, data and state folders on a table of made-up environments.
 * The environment and the account's home folder are both passed in as callables, so the expected
 * paths do not depend on the machine or the user running the tests.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/XdgDirectories.hpp"

namespace quorlane {
namespace base_XdgDirectoriesTests {

namespace fs = std::filesystem;

TEST(XdgDirectories, AbsoluteValuesWinThenTheHomeFolderThenNone) {
    // A variable missing from the map is unset, while one mapped to an empty string is set but
    // empty; the rows cover both for HOME. A nullopt among the last three fields means that no
    // folder may be returned.
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::optional<fs::path> account;
        std::optional<fs::path> config;
        std::optional<fs::path> data;
        std::optional<fs::path> state;
    };
    const Case cases[] = {
        {"absolute values",
         {{"XDG_CONFIG_HOME", "/x/conf"}, {"XDG_DATA_HOME", "/x/data"}, {"XDG_STATE_HOME", "/x/state"}, {"HOME", "/home/u"}},
         "/home/acct", "/x/conf", "/x/data", "/x/state"},
        {"relative values are ignored",
         {{"XDG_CONFIG_HOME", "conf"}, {"XDG_DATA_HOME", "./data"}, {"XDG_STATE_HOME", "state"}, {"HOME", "/home/u"}},
         std::nullopt, "/home/u/.config", "/home/u/.local/share", "/home/u/.local/state"},
        {"empty values are ignored",
         {{"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", ""}, {"HOME", "/home/u"}}, std::nullopt,
         "/home/u/.config", "/home/u/.local/share", "/home/u/.local/state"},
        {"no HOME: the account's home", {}, "/home/acct", "/home/acct/.config", "/home/acct/.local/share",
         "/home/acct/.local/state"},
        {"empty HOME: the account's home", {{"HOME", ""}}, "/home/acct", "/home/acct/.config",
         "/home/acct/.local/share", "/home/acct/.local/state"},
        {"no home folder at all", {{"HOME", ""}, {"XDG_CONFIG_HOME", "conf"}}, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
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
        EXPECT_EQ(XdgDirectories::stateHome(environment, account), c.state);
        // The program's folder lies inside the state folder, /x/state/quorlane in the first row.
        // Without a state folder there must be none, rather than a relative "quorlane".
        EXPECT_EQ(XdgDirectories::programStateFolder(environment, account),
                  c.state ? std::optional(*c.state / "quorlane") : std::nullopt);
    }
}

}  // namespace
using namespace base_XdgDirectoriesTests;
}  // namespace quorlane
