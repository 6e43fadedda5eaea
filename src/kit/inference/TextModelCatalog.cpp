/*
 * Holds the built-in text models and cleans a user's own list against them. An id is accepted when
 * it has the form owner/name, with both pieces passing the same character check. The cleaned list
 * never repeats a built-in id or one of its own, and keeps the order of the input.
 */
#include "kit/inference/TextModelCatalog.hpp"

#include <set>
#include <string>

#include "kit/support/Text.hpp"

namespace quorlane::TextModelCatalog {

namespace {

// Works on code points rather than bytes, so letters outside ASCII can pass. Dots are allowed
// inside a piece, which is why "." and ".." need their own refusal.
bool isRepoIDPiece(std::string_view piece) {
    if (piece.empty() || piece == "." || piece == "..") return false;
    // Ill-formed bytes read as U+FFFD, a symbol, so they are refused with the other symbols.
    for (const char32_t c : Text::codePoints(piece)) {
        if (c == '-' || c == '_' || c == '.') continue;
        if (!Text::isAlphanumeric(c)) return false;
    }
    return true;
}

}  // namespace

std::span<const TextModelSpec> known() {
    // Static, so the returned span stays valid after the call; the rows are built once, on first
    // use.
    static const std::vector<TextModelSpec> rows{
        {"mlx-community/Qwen3-1.7B-4bit", "Qwen3 1.7B (4-bit MLX)", 1'100'000'000, true, std::nullopt},
        {"mlx-community/Llama-3.2-3B-Instruct-4bit", "Llama 3.2 3B Instruct (4-bit MLX)", 2'000'000'000, true,
         std::nullopt},
        {"mlx-community/Qwen3-4B-4bit", "Qwen3 4B (4-bit MLX)", 2'500'000'000, true, std::nullopt},
        {"mlx-community/Qwen2.5-7B-Instruct-4bit", "Qwen2.5 7B Instruct (4-bit MLX)", 4'500'000'000, true,
         std::nullopt},
        {"mlx-community/Qwen3-8B-4bit", "Qwen3 8B (4-bit MLX)", 5'000'000'000, true, std::nullopt},
        {"mlx-community/gpt-oss-20b-MXFP4-Q8", "GPT-OSS 20B (MXFP4/Q8 MLX)", 12'000'000'000, true, std::nullopt},
    };
    return rows;
}

bool isValidRepoID(std::string_view id) {
    const auto slash = id.find('/');
    if (slash == std::string_view::npos) return false;
    const auto owner = id.substr(0, slash);
    const auto name = id.substr(slash + 1);
    // "a/b/c" splits at the first slash into "a" and "b/c", and the second slash refuses it. Empty
    // pieces, as in "/b", are left to the piece check.
    if (name.find('/') != std::string_view::npos) return false;
    return isRepoIDPiece(owner) && isRepoIDPiece(name);
}

std::vector<TextModelSpec> normalizedCustomModels(std::span<const TextModelSpec> models) {
    std::set<std::string, std::less<>> taken;
    // Seeding the set with the built-in ids lets one insert below catch both their copies and
    // repeats within the list.
    for (const auto& row : known()) taken.insert(row.repoID);
    std::vector<TextModelSpec> out;
    for (const auto& model : models) {
        std::string id = Text::trimWhitespaceAndNewlines(model.repoID);
        // The order matters: an invalid id never enters the set. Of "a/b" and " a/b " the first is
        // kept, as both trim to the same id; ids that differ in case count as different.
        if (!isValidRepoID(id) || !taken.insert(id).second) continue;
        TextModelSpec kept;
        kept.displayName = Text::trimWhitespaceAndNewlines(model.displayName);
        if (kept.displayName.empty()) kept.displayName = id;
        // Moved only after the name fallback above has copied the id.
        kept.repoID = std::move(id);
        kept.approxBytes = model.approxBytes < 0 ? 0 : model.approxBytes;
        kept.runtimeSupported = model.runtimeSupported;
        // A model type of blanks only is kept as an empty string, not turned into an absent one.
        if (model.modelType) kept.modelType = Text::trimWhitespaceAndNewlines(*model.modelType);
        out.push_back(std::move(kept));
    }
    return out;
}

}  // namespace quorlane::TextModelCatalog
