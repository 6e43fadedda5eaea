#pragma once

#include <memory>

#include "inference/InferenceTransport.hpp"
#include "search/WindowSearchConfiguration.hpp"

namespace quorlane {

class HTTPTransport;
class TextRecognizing;
class WindowDescribing;

// Which describer a window-search configuration gets: a model behind an OpenAI-compatible
// endpoint ("http-vlm") for the API backends, an on-device model ("mlx") when the build has a
// runtime for it, and the text-recognition describer ("vur") in every other case. An endpoint
// serves only over https or plain http to this machine, and the local backend only on this
// machine; otherwise the recognition describer stands in, so a key never goes out in the clear.
namespace WindowSearchDescriberFactory {

inline constexpr double endpointTimeoutSeconds = 30;
inline constexpr std::string_view localKeyVariable = "QUORLANE_VLM_API_KEY";
inline constexpr std::string_view remoteKeyVariable = "OPENAI_API_KEY";

// Whether the configuration's endpoint may serve its backend.
bool endpointUsable(const WindowSearchConfiguration& configuration);

std::shared_ptr<WindowDescribing> make(const WindowSearchConfiguration& configuration,
                                       std::shared_ptr<TextRecognizing> recognizer,
                                       const InferenceTransportFactory& transportFactory,
                                       std::shared_ptr<HTTPTransport> http);

}  // namespace WindowSearchDescriberFactory

}  // namespace quorlane
