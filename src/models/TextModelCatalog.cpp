/*
 * Joins the built-in text models with the user's own list and picks out those that can be used
 * now. Custom entries pass through normalizedCustomModels each time they are read, so callers may
 * hand over the raw list. selectableModels filters the joined list through a downloaded test, and
 * downloadedModels supplies that test from the models directory. The only state is the constant
 * tables, built on first use.
 */
#include "models/TextModelCatalog.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "base/Text.hpp"
#include "models/ModelCatalog.hpp"
#include "models/ModelDiskLocating.hpp"

namespace quorlane::TextModelCatalog {

namespace {

bool isRepoIDPiece(std::string_view piece) {
    // Only the exact names "." and ".." are refused here; dots inside a longer piece, as in
    // "Qwen3-1.7B-4bit", pass the loop below.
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
    // Static because the returned span points into it; the rows must outlive every caller. Order
    // matters too, since lists and lookups follow it.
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

const std::set<std::string, std::less<>>& supportedModelTypes() {
    static const std::set<std::string, std::less<>> types{
        "acereason", "afmoe", "apertus", "baichuan_m1", "bailing_moe", "bitnet", "cohere", "deepseek_v3",
        "ernie4_5", "exaone4", "falcon_h1", "gemma", "gemma2", "gemma3", "gemma3_text", "gemma3n", "gemma4",
        "gemma4_text", "glm4", "glm4_moe", "glm4_moe_lite", "gpt_oss", "granite", "granitemoehybrid", "internlm2",
        "jamba_3b", "lfm2", "lfm2_moe", "lille-130m", "llama", "mimo", "mimo_v2_flash", "minicpm", "minimax",
        "mistral", "mistral3", "nanochat", "nemotron_h", "olmo2", "olmo3", "olmoe", "openelm", "phi", "phi3",
        "phimoe", "qwen2", "qwen3", "qwen3_5", "qwen3_5_moe", "qwen3_5_text", "qwen3_moe", "qwen3_next", "smollm3",
        "starcoder2",
    };
    return types;
}

std::vector<TextModelSpec> all(std::span<const TextModelSpec> customModels) {
    std::vector<TextModelSpec> out(known().begin(), known().end());
    // Normalising drops ids of built-in rows and repeats, so the joined list holds each id once.
    // The loop variable is a non-const reference to a temporary list, which lets the specs be
    // moved out.
    for (auto& model : normalizedCustomModels(customModels)) out.push_back(std::move(model));
    return out;
}

// Searches in the order of all() without building the joined list; the custom list is cleaned only
// when no built-in row matches.
std::optional<TextModelSpec> spec(std::string_view repoID, std::span<const TextModelSpec> customModels) {
    for (const auto& row : known())
        if (row.repoID == repoID) return row;
    for (auto& model : normalizedCustomModels(customModels))
        if (model.repoID == repoID) return std::move(model);
    return std::nullopt;
}

std::int64_t approxBytes(std::string_view repoID, std::span<const TextModelSpec> customModels,
                         std::int64_t fallback) {
    // A spec that is found wins even when its size is 0, so the fallback serves unknown ids only.
    if (auto found = spec(repoID, customModels)) return found->approxBytes;
    return fallback;
}

std::vector<TextModelSpec> selectableModels(std::string_view selected, std::span<const TextModelSpec> customModels,
                                            const TextModelDownloadedTest& isDownloaded) {
    std::vector<TextModelSpec> candidates;
    for (auto& model : all(customModels))
        if (model.runtimeSupported) candidates.push_back(std::move(model));
    const std::string trimmed = Text::trimWhitespaceAndNewlines(selected);
    if (!trimmed.empty()) {
        const bool listed = std::ranges::any_of(candidates, [&](const auto& c) { return c.repoID == trimmed; });
        // The placeholder has size 0, meaning unknown, and is marked runnable. It goes in before
        // the downloaded test below, so it must pass that test like the others.
        if (!listed) candidates.insert(candidates.begin(), TextModelSpec{trimmed, trimmed, 0, true, std::nullopt});
    }
    std::vector<TextModelSpec> out;
    for (auto& candidate : candidates)
        if (isDownloaded && isDownloaded(candidate)) out.push_back(std::move(candidate));
    return out;
}

std::vector<TextModelSpec> downloadedModels(const ModelDiskLocating& disk, std::string_view selected,
                                            std::span<const TextModelSpec> customModels, std::stop_token stop) {
    // The lambda captures by reference, which holds because selectableModels calls it only before
    // returning.
    return selectableModels(selected, customModels, [&](const TextModelSpec& model) {
        const auto key = ModelCatalog::repoDiskKey(model.repoID);
        // After a stop request the remaining models count as not downloaded, so a cancelled call
        // can return a shortened list. A caller that passes a token should check it before relying
        // on the result.
        if (!key || stop.stop_requested()) return false;
        if (disk.hasIncompleteBlob(*key, stop)) return false;
        return meetsDownloadedRule(disk.sizeBytes(*key, stop), false, model.approxBytes);
    });
}

bool isValidRepoID(std::string_view id) {
    const auto slash = id.find('/');
    if (slash == std::string_view::npos) return false;
    const auto owner = id.substr(0, slash);
    const auto name = id.substr(slash + 1);
    // Refuses a second slash: "a/b/c" splits into "a" and "b/c". An empty side, as in "owner/", is
    // left to isRepoIDPiece.
    if (name.find('/') != std::string_view::npos) return false;
    return isRepoIDPiece(owner) && isRepoIDPiece(name);
}

std::vector<TextModelSpec> normalizedCustomModels(std::span<const TextModelSpec> models) {
    std::set<std::string, std::less<>> taken;
    // Seeding with the built-in ids lets one set catch both clashes with built-in rows and repeats
    // in the user's list.
    for (const auto& row : known()) taken.insert(row.repoID);
    std::vector<TextModelSpec> out;
    for (const auto& model : models) {
        std::string id = Text::trimWhitespaceAndNewlines(model.repoID);
        // Validity comes first, so an invalid id is never recorded. Of two entries " a/b" and
        // "a/b" the first is kept, because both trim to the same id and the second insert fails.
        if (!isValidRepoID(id) || !taken.insert(id).second) continue;
        TextModelSpec kept;
        kept.displayName = Text::trimWhitespaceAndNewlines(model.displayName);
        if (kept.displayName.empty()) kept.displayName = id;
        // Moved only now, since the blank-name fallback above still reads id.
        kept.repoID = std::move(id);
        kept.approxBytes = model.approxBytes < 0 ? 0 : model.approxBytes;
        kept.runtimeSupported = model.runtimeSupported;
        // A model type of blanks stays present as an empty string; it does not become absent.
        if (model.modelType) kept.modelType = Text::trimWhitespaceAndNewlines(*model.modelType);
        out.push_back(std::move(kept));
    }
    return out;
}

}  // namespace quorlane::TextModelCatalog
