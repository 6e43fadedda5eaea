/*
 * Builds the fixed benchmark cases in code and looks a suite up by name.
 */
#include "inference/GroundingSuites.hpp"

#include <string>
#include <utility>

namespace quorlane {

const std::vector<GroundingCase>& GroundingSuites::calibrationGrid() {
    // Built on the first call and kept until the program ends, so the references and pointers
    // handed out stay valid; concurrent first calls build it once.
    static const std::vector<GroundingCase> cases = [] {
        const std::pair<char, double> rows[] = {{'T', 0.12}, {'M', 0.5}, {'B', 0.88}};
        const std::pair<char, double> columns[] = {{'L', 0.15}, {'C', 0.5}, {'R', 0.85}};
        std::vector<GroundingCase> out;
        // The first case, grid-TL, is centred on (0.15, 0.12), so its origin is (0.07, 0.06).
        for (const auto& [rowLetter, y] : rows)
            for (const auto& [columnLetter, x] : columns)
                out.push_back({std::string("grid-") + rowLetter + columnLetter,
                               "Click the single rectangular box on the screen.",
                               Rect{{x + -0.08, y + -0.06}, {0.16, 0.12}}});
        return out;
    }();
    return cases;
}

const std::vector<GroundingCase>* GroundingSuites::named(std::string_view name) {
    if (name == "calibration" || name == "grid" || name == "calibrationGrid") return &calibrationGrid();
    return nullptr;
}

}  // namespace quorlane
