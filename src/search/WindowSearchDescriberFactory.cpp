/*
 * Picks the describer for a configuration by trying an API endpoint, then an on-device model, and
 * falling through to text recognition. A branch whose requirements are not met is skipped without
 * an error, so the caller gets a working choice instead of a failure to handle.
 */
#include "search/WindowSearchDescriberFactory.hpp"

#include "inference/OpenAIInferenceTransport.hpp"
#include "inference/adapters/DescribeAdapter.hpp"
#include "net/OpenAICompatibleClient.hpp"
#include "search/OrchestratorDescriber.hpp"
#include "search/VurWindowDescriber.hpp"

namespace quorlane::WindowSearchDescriberFactory {

using Backend = WindowSearchConfiguration::DescribeBackend;

bool endpointUsable(const WindowSearchConfiguration& configuration) {
    const auto& api = configuration.api;
    if (!api.isConfigured()) return false;
    const auto url = api.url();
    if (!url || !APIEndpointConfig::schemeAllowsKey(*url)) return false;
    // Reached only when the scheme is acceptable. An https address on another host therefore
    // passes for the remote backend but fails for the local one.
    return configuration.describeBackend != Backend::localAPI || APIEndpointConfig::isLoopbackHost(*url);
}

std::shared_ptr<WindowDescribing> make(const WindowSearchConfiguration& configuration,
                                       std::shared_ptr<TextRecognizing> recognizer,
                                       const InferenceTransportFactory& transportFactory,
                                       std::shared_ptr<HTTPTransport> http) {
    const auto backend = configuration.describeBackend;
    // endpointUsable() has established that the URL exists, which is what allows it to be
    // dereferenced below.
    if ((backend == Backend::localAPI || backend == Backend::remoteAPI) && http && endpointUsable(configuration)) {
        const auto& api = configuration.api;
        OpenAICompatibleClient client(*api.url(),
                                      api.resolvedKey(backend == Backend::localAPI ? localKeyVariable : remoteKeyVariable),
                                      std::chrono::duration<double>(endpointTimeoutSeconds), std::move(http));
        auto transport = std::make_shared<OpenAIInferenceTransport>(std::move(client), api.model, "http-vlm");
        return std::make_shared<OrchestratorDescriber>(transport, std::make_shared<DescribeAdapter>(),
                                                       configuration.vlmMaxTokens, "http-vlm");
    }
    // The gguf runtime, an empty factory and a factory that returns no transport all end at the
    // recognition describer.
    if (backend == Backend::onDeviceVLM && configuration.vlmRuntime == WindowSearchConfiguration::VlmRuntime::mlx &&
        transportFactory)
        if (auto transport = transportFactory(configuration.vlmModel, ModelModality::vision))
            return std::make_shared<OrchestratorDescriber>(transport, std::make_shared<DescribeAdapter>(),
                                                           configuration.vlmMaxTokens, "mlx");
    // The recognizer is moved only here, so the earlier branches leave it unused.
    return std::make_shared<VurWindowDescriber>(std::move(recognizer));
}

}  // namespace quorlane::WindowSearchDescriberFactory
