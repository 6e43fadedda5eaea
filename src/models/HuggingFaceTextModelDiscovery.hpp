#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "models/HuggingFaceModelMetadata.hpp"
#include "models/HuggingFaceRepositoryDetails.hpp"
#include "models/HuggingFaceTextModelCandidate.hpp"
#include "models/HuggingFaceTextModelDiscoveryError.hpp"
#include "models/HuggingFaceTextModelSort.hpp"
#include "net/HTTPTransport.hpp"

namespace quorlane {

// Finds on-device text models on the Hugging Face Hub for the user's custom model list: one
// search request, a verdict on every repository, then file sizes for the compatible repositories
// that lack them (at most 6 details requests in flight). Replies are read with ill-formed UTF-8
// replaced, so one bad byte in one record costs nothing else. Keeps nothing between searches,
// retries nothing and logs nothing. Blocking; call it off the main thread.
class HuggingFaceTextModelDiscovery {
public:
    static constexpr std::size_t maximumDetailRequestsInFlight = 6;

    explicit HuggingFaceTextModelDiscovery(std::shared_ptr<HTTPTransport> transport);
    // Against another Hub address (a mirror or a test server), without trailing "/".
    HuggingFaceTextModelDiscovery(std::shared_ptr<HTTPTransport> transport, std::string baseURL);

    // Compatible candidates first, each group in reply order. The query is trimmed; the limit is
    // held to 1...100. A stop request during the search request fails it (as the transport's
    // error); after the reply it only skips the remaining size look-ups.
    [[nodiscard]] std::expected<std::vector<HuggingFaceTextModelCandidate>, HuggingFaceTextModelDiscoveryError> search(
        std::string_view query, HuggingFaceTextModelSort sort, std::int64_t limit, std::stop_token stop = {}) const;

    // "<base>/api/models?search=…&filter=text-generation&…" for an already trimmed query; none
    // when no URL can be formed.
    static std::optional<std::string> searchURL(std::string_view baseURL, std::string_view query,
                                                HuggingFaceTextModelSort sort, std::int64_t limit);

    // The candidate one record makes, with the first compatibility rule it breaks.
    static HuggingFaceTextModelCandidate evaluate(const HuggingFaceModelMetadata& record);

    const std::string& baseURL() const { return baseURL_; }

private:
    std::vector<HuggingFaceTextModelCandidate> attachRepositorySizes(std::vector<HuggingFaceTextModelCandidate> candidates,
                                                                     std::stop_token stop) const;
    std::optional<HuggingFaceRepositoryDetails> repositoryDetails(std::string_view repoID, std::stop_token stop) const;

    std::shared_ptr<HTTPTransport> transport_;
    std::string baseURL_;
};

}  // namespace quorlane
