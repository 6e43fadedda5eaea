/*
 * Searches the Hub and turns the reply into judged candidates. search builds the URL, sends it,
 * decodes the records, passes each one to evaluate, lets attachRepositorySizes improve the sizes,
 * and finally moves the compatible candidates to the front. Failures up to the decoding end the
 * search with an error, whereas a failed details request only leaves that candidate's size as it
 * was. Details requests run on several threads at once over the one shared transport, so its data
 * method has to bear concurrent calls.
 */
#include "models/HuggingFaceTextModelDiscovery.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <thread>

#include "base/Json.hpp"
#include "base/ParsedURL.hpp"
#include "base/Text.hpp"
#include "models/HuggingFaceHub.hpp"
#include "models/ModelTechnicalDetails.hpp"
#include "models/TextModelCatalog.hpp"

namespace quorlane {

namespace {

using namespace std::chrono_literals;
using Candidate = HuggingFaceTextModelCandidate;
using Error = HuggingFaceTextModelDiscoveryError;

// Sizes come from the Hub: a sum never overflows, it stops at the largest count.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // An addition overflows only when both operands have the same sign, so the sign of `b` alone
    // tells which end was passed.
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// `all` includes the weight files, so `weights` is a part of it and the two must not be added
// together. Callers take 0 as no known size.
struct FileTotals {
    std::int64_t all = 0;
    std::int64_t weights = 0;
};

// Files without a size add to neither total, so a partly sized list gives a sum below the real
// download.
FileTotals fileTotals(const std::vector<HuggingFaceModelMetadata::Sibling>& siblings) {
    FileTotals totals;
    for (const auto& sibling : siblings) {
        if (!sibling.size) continue;
        totals.all = saturatingAdd(totals.all, *sibling.size);
        if (Text::lowercased(sibling.fileName).ends_with(".safetensors"))
            totals.weights = saturatingAdd(totals.weights, *sibling.size);
    }
    return totals;
}

// The caller picks the time-out: 20 seconds for the search, 12 for each details request.
HTTPRequest jsonGet(std::string url, std::chrono::duration<double> timeout) {
    HTTPRequest request;
    request.method = "GET";
    request.url = std::move(url);
    request.headers.set("Accept", "application/json");
    request.timeout = timeout;
    return request;
}

// 1.7b gives 1.7B and 350m gives 350M; anything else stays as it is.
std::string normalizedParameterCount(std::string token) {
    if (!token.empty() && (token.back() == 'b' || token.back() == 'm'))
        token.back() = static_cast<char>(token.back() - 'a' + 'A');
    return token;
}

// 125000, 350M, 1.7B, 7B, 12B, 10.0B.
std::string humanParameterCount(std::int64_t count) {
    if (count <= 999'999) return std::to_string(count);
    // Whole quotients and those from 10 up get no decimal, the others get one: 350000000 gives
    // "350M", 1700000000 gives "1.7B" and 12300000000 gives "12B". The precision is chosen before
    // rounding, so 9960000000 is 9.96, still gets one decimal and prints as "10.0B".
    const bool billions = count >= 1'000'000'000;
    const double quotient = static_cast<double>(count) / (billions ? 1e9 : 1e6);
    const int precision = (quotient == std::floor(quotient) || quotient >= 10) ? 0 : 1;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f%s", precision, quotient, billions ? "B" : "M");
    return text;
}

// Gathers lowercased facts about the record first, then returns the message of the first rule that
// fails, or nullopt when all hold. Only one reason is reported, so the order of the tests decides
// which: id and access come first, then the task, the MLX format, the model type and the files.
std::optional<std::string> incompatibility(const HuggingFaceModelMetadata& record, const std::string& repoID,
                                           const std::optional<std::string>& modelType) {
    const std::string lowerID = Text::lowercased(repoID);
    // The transparent comparator lets the look-ups below take string literals without building a
    // std::string each time.
    std::set<std::string, std::less<>> tags;
    for (const auto& tag : record.tags) tags.insert(Text::lowercased(tag));
    std::set<std::string, std::less<>> files;
    for (const auto& sibling : record.siblings) files.insert(Text::lowercased(sibling.fileName));
    const auto idHas = [&](std::string_view part) { return lowerID.find(part) != std::string::npos; };

    // One sign is enough: "mlx" anywhere in the id, the exact tag, or a tag that starts with
    // "library:mlx". An id such as "owner/name-MLX-4bit" passes with no tags at all.
    const bool declaresMLX = idHas("mlx") || tags.contains("mlx") ||
                             std::any_of(tags.begin(), tags.end(), [](const std::string& t) { return t.starts_with("library:mlx"); });
    const bool hasWeights =
        std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.ends_with(".safetensors"); });
    // These are compared with whole repository paths, so a tokenizer in a subfolder does not
    // count, while the weights test above looks at the ending and accepts any folder.
    const bool hasTokenizer =
        files.contains("tokenizer.json") || files.contains("tokenizer.model") || files.contains("tokenizer_config.json");
    const bool generatesText =
        (record.pipelineTag && Text::lowercased(*record.pipelineTag) == "text-generation") || tags.contains("text-generation");
    const bool embeds = idHas("embedding") || idHas("reranker") || tags.contains("feature-extraction") ||
                        tags.contains("sentence-transformers") || tags.contains("text-embeddings-inference");

    if (!TextModelCatalog::isValidRepoID(repoID)) return "Not a valid owner/repository id.";
    if (record.privateModel.value_or(false)) return "Private repositories cannot be downloaded without account credentials.";
    if (record.disabled.value_or(false)) return "This repository is disabled.";
    if (record.isGated) return "Gated repositories are not supported by the unauthenticated downloader.";
    if (!generatesText) return "The repository does not explicitly declare the text-generation task.";
    // Tested apart from the task, so a repository that declares text generation and also carries
    // an embedding tag is still refused.
    if (embeds) return "This repository is published for embeddings or reranking, not transcript generation.";
    if (!declaresMLX) return "No MLX conversion is declared in the repository id or tags.";
    if (!modelType) return "config.json does not expose a model_type.";
    // Depends on the test just above, which guarantees that `modelType` holds a value when it is
    // dereferenced here.
    if (!TextModelCatalog::supportedModelTypes().contains(*modelType))
        return "model_type \u201C" + *modelType + "\u201D is not supported by this Quorlane build.";
    if (!files.contains("config.json")) return "The repository manifest does not contain config.json.";
    if (!hasWeights) return "The repository manifest does not contain safetensors weights.";
    if (!hasTokenizer) return "The repository manifest does not contain tokenizer files.";
    return std::nullopt;
}

}  // namespace

// The Hub address is resolved once, at construction; a later change of the environment variable
// does not reach an existing instance.
HuggingFaceTextModelDiscovery::HuggingFaceTextModelDiscovery(std::shared_ptr<HTTPTransport> transport)
    : HuggingFaceTextModelDiscovery(std::move(transport), HuggingFaceHub::baseURL()) {}

HuggingFaceTextModelDiscovery::HuggingFaceTextModelDiscovery(std::shared_ptr<HTTPTransport> transport, std::string baseURL)
    : transport_(std::move(transport)), baseURL_(std::move(baseURL)) {}

std::optional<std::string> HuggingFaceTextModelDiscovery::searchURL(std::string_view baseURL, std::string_view query,
                                                                    HuggingFaceTextModelSort sort, std::int64_t limit) {
    std::string url(baseURL);
    url += "/api/models";
    // `first` lives inside the lambda, which is why it is mutable: the first call writes "?" and
    // later ones "&". Only values are encoded, so names must already be fit for a URL.
    auto add = [&url, first = true](std::string_view name, std::string_view value) mutable {
        url += first ? '?' : '&';
        first = false;
        url += name;
        url += '=';
        url += HuggingFaceHub::percentEncodedQueryValue(value);
    };
    add("search", query);
    add("filter", "text-generation");
    add("pipeline_tag", "text-generation");
    add("sort", queryValue(sort));
    add("direction", "-1");
    // A limit of 0 becomes 1 and one of 500 becomes 100.
    add("limit", std::to_string(std::clamp<std::int64_t>(limit, 1, 100)));
    // Each field gets its own "expand" parameter. "usedStorage" is not asked for here; the details
    // request reads it for the candidates that need it.
    for (const char* expand : {"config", "createdAt", "disabled", "downloads", "gated", "lastModified", "likes",
                               "pipeline_tag", "private", "safetensors", "siblings", "tags"})
        add("expand", expand);
    // Parsing serves only as a test of scheme and host; the text returned is the one built above.
    const auto parsed = ParsedURL::parse(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty()) return std::nullopt;
    return url;
}

std::expected<std::vector<Candidate>, Error> HuggingFaceTextModelDiscovery::search(std::string_view query,
                                                                                   HuggingFaceTextModelSort sort,
                                                                                   std::int64_t limit,
                                                                                   std::stop_token stop) const {
    const std::string trimmed = Text::trimWhitespaceAndNewlines(query);
    // Tested after trimming, so a query of blanks ends here without a request.
    if (trimmed.empty()) return std::unexpected(Error::invalidQuery());
    const auto url = searchURL(baseURL_, trimmed, sort, limit);
    // A base address that gives no usable URL is also reported as an invalid query.
    if (!url) return std::unexpected(Error::invalidQuery());

    const auto reply = transport_->data(jsonGet(*url, 20s), stop);
    if (!reply) return std::unexpected(Error::transport(reply.error()));
    if (reply->status < 200 || reply->status > 299) return std::unexpected(Error::httpStatus(reply->status));
    const auto json = parseJson(Text::sanitizeUtf8(reply->body));
    if (!json) return std::unexpected(Error::invalidResponse());
    const auto records = HuggingFaceModelMetadata::listFromJson(*json);
    if (!records) return std::unexpected(Error::invalidResponse());

    std::vector<Candidate> candidates;
    candidates.reserve(records->size());
    for (const auto& record : *records) candidates.push_back(evaluate(record));
    candidates = attachRepositorySizes(std::move(candidates), stop);
    // The stable form keeps the order the Hub sorted by within both groups; a plain partition
    // could shuffle it.
    std::stable_partition(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.isCompatible(); });
    return candidates;
}

// Works on positions in the list, so candidates keep their places and the results are written back
// where they belong. Look-ups go out in batches, and one batch finishes completely before the next
// starts.
std::vector<Candidate> HuggingFaceTextModelDiscovery::attachRepositorySizes(std::vector<Candidate> candidates,
                                                                             std::stop_token stop) const {
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& candidate = candidates[i];
        // Incompatible candidates cost no request, nor do those with a positive size that is not
        // marked as a storage figure.
        if (candidate.isCompatible() && (candidate.approxBytes <= 0 || candidate.sizeIsRepositoryStorage))
            positions.push_back(i);
    }
    // With 14 positions and a maximum of 6 the batches hold 6, 6 and 2; std::min cuts the last one
    // at the end of the list.
    for (std::size_t start = 0; start < positions.size(); start += maximumDetailRequestsInFlight) {
        // Leaving the loop keeps the sizes found so far, and the remaining candidates go back as
        // evaluate made them.
        if (stop.stop_requested()) break;
        const std::vector<std::size_t> batch(
            positions.begin() + static_cast<std::ptrdiff_t>(start),
            positions.begin() + static_cast<std::ptrdiff_t>(std::min(positions.size(), start + maximumDetailRequestsInFlight)));
        // Threads of their own: the requests block for up to their time-out, which the shared
        // pool's queues must not wait behind.
        std::vector<std::optional<HuggingFaceRepositoryDetails>> details(batch.size());
        {
            // Every call writes only its own slot of `details`, which is sized beforehand, and
            // only reads `candidates`, so the threads need no lock.
            const auto ask = [&](std::size_t i) { details[i] = repositoryDetails(candidates[batch[i]].repoID, stop); };
            // The jthread destructors join at the end of this block, so all slots are filled
            // before the loop below reads them. Declared after `ask`, the helpers are also gone
            // before the lambda they refer to.
            std::vector<std::jthread> helpers;
            for (std::size_t i = 1; i < batch.size(); ++i) helpers.emplace_back(ask, i);
            // The calling thread takes the first look-up itself, so a full batch of six needs five
            // helpers.
            ask(0);
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (!details[i]) continue;
            auto& candidate = candidates[batch[i]];
            const auto totals = fileTotals(details[i]->siblings);
            // A sum of file sizes is preferred; the storage figure steps in only when the files
            // give none, and the flag is set to match.
            if (totals.all > 0) {
                candidate.approxBytes = totals.all;
                candidate.sizeIsRepositoryStorage = false;
            } else if (details[i]->usedStorage && *details[i]->usedStorage > 0) {
                candidate.approxBytes = *details[i]->usedStorage;
                candidate.sizeIsRepositoryStorage = true;
            } else {
                // Neither figure is usable, so the candidate keeps the size and flag it came with.
                continue;
            }
            if (totals.weights > 0) candidate.weightBytes = totals.weights;
        }
    }
    return candidates;
}

// Folds every failure into nullopt: a bad id, a transport error, a stop request that fails the
// call, a status outside 200 to 299, or unreadable JSON. The caller then skips the candidate
// instead of failing the search.
std::optional<HuggingFaceRepositoryDetails> HuggingFaceTextModelDiscovery::repositoryDetails(std::string_view repoID,
                                                                                             std::stop_token stop) const {
    if (!TextModelCatalog::isValidRepoID(repoID)) return std::nullopt;
    // The path encoding leaves "/" alone, so owner and repository stay two separate path pieces.
    const std::string url = baseURL_ + "/api/models/" + HuggingFaceHub::percentEncodedPath(repoID) + "?blobs=true";
    if (!ParsedURL::parse(url)) return std::nullopt;
    const auto reply = transport_->data(jsonGet(url, 12s), stop);
    if (!reply || reply->status < 200 || reply->status > 299) return std::nullopt;
    const auto json = parseJson(Text::sanitizeUtf8(reply->body));
    if (!json) return std::nullopt;
    auto details = HuggingFaceRepositoryDetails::fromJson(*json);
    if (!details) return std::nullopt;
    return std::move(*details);
}

// Makes no request and reads nothing but the record, so the same record gives the same candidate
// as long as the catalogue's rules stay the same.
Candidate HuggingFaceTextModelDiscovery::evaluate(const HuggingFaceModelMetadata& record) {
    Candidate candidate;
    candidate.repoID = Text::trimWhitespaceAndNewlines(record.id);
    if (record.config && record.config->modelType) candidate.modelType = Text::lowercased(*record.config->modelType);

    // Each non-empty piece overwrites the one before, so the last one wins: "owner/name/" gives
    // "name". The whole id stays when no piece qualifies.
    candidate.displayName = candidate.repoID;
    for (const auto& piece : Text::split(candidate.repoID, "/"))
        if (!piece.empty()) candidate.displayName = piece;

    const auto totals = fileTotals(record.siblings);
    candidate.approxBytes = std::max<std::int64_t>(record.usedStorage.value_or(totals.all), 0);
    if (totals.weights > 0) candidate.weightBytes = totals.weights;
    candidate.sizeIsRepositoryStorage = record.usedStorage && *record.usedStorage > 0 && totals.all == 0;

    // "quantization_config" is asked first; "quantization" counts only when the former is absent
    // or has no bits.
    std::optional<std::int64_t> bits;
    if (record.config) {
        if (record.config->quantizationConfig && record.config->quantizationConfig->bits)
            bits = record.config->quantizationConfig->bits;
        else if (record.config->quantization && record.config->quantization->bits)
            bits = record.config->quantization->bits;
    }
    // The Hub's total is taken when present, otherwise the counts of all data types are summed:
    // 100 of one type and 20 of another give 120.
    std::optional<std::int64_t> safetensorsCount;
    if (record.safetensors) {
        if (record.safetensors->total) {
            safetensorsCount = record.safetensors->total;
        } else if (record.safetensors->parameters) {
            std::int64_t sum = 0;
            for (const auto& [type, count] : *record.safetensors->parameters) sum = saturatingAdd(sum, count);
            safetensorsCount = sum;
        }
    }
    const auto named = ModelTechnicalDetails::inferred(candidate.repoID);
    // A count found in the repository id wins. The safetensors count is used only when no bits are
    // declared, because quantized weights can pack several parameters into one stored element and
    // would then give too low a number.
    if (named.parameters) candidate.parameters = normalizedParameterCount(*named.parameters);
    else if (!bits && safetensorsCount) candidate.parameters = humanParameterCount(*safetensorsCount);
    // Bits declared in the configuration take precedence over a quantization read from the id.
    if (bits) candidate.quantization = std::to_string(*bits) + "-bit";
    else candidate.quantization = named.quantization;

    // The first listed architecture is shown; without one the model type stands in, which may
    // itself be absent.
    if (record.config && !record.config->architectures.empty()) candidate.architecture = record.config->architectures.front();
    else candidate.architecture = candidate.modelType;

    candidate.createdAt = record.createdAt;
    candidate.lastModified = record.lastModified;
    candidate.downloads = record.downloads;
    candidate.likes = record.likes;
    // Has to follow the lines that trim the id and lowercase the model type, since the rules are
    // tested on those forms.
    candidate.incompatibilityReason = incompatibility(record, candidate.repoID, candidate.modelType);
    return candidate;
}

}  // namespace quorlane
