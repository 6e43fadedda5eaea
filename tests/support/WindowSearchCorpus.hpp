#pragma once

#include <span>
#include <string_view>

namespace quorlane::test {

// A realistic desktop for measuring window search: about two hundred windows with their titles
// and recognised text, and everyday queries with the window each should find. Used by the
// ranking tests and the search benchmark.
struct CorpusWindow {
    std::string_view app;
    std::string_view title;
    std::string_view text;  // recognised lines, joined by line feeds
};

struct CorpusQuery {
    std::string_view query;
    std::string_view expectedTitle;
};

std::span<const CorpusWindow> windowSearchCorpus();
std::span<const CorpusQuery> windowSearchCorpusQueries();

}  // namespace quorlane::test
