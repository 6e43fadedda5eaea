#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/PngCodec.hpp"
#include "geometry/Size.hpp"
#include "search/TextRecognizing.hpp"

namespace quorlane {

// Window text through Tesseract (LSTM). A few worker threads, min(4, cores - 1), each with its own
// engine kept for its life, read snapshots prepared for it: grey, inverted when the window is dark,
// enlarged when the capture shrank the window's text. The lines come from the result iterator,
// trimmed, empty ones dropped. Results are kept by the image's hash, so an unchanged window costs
// nothing the next time.
class TesseractTextRecognizer final : public TextRecognizing {
public:
    static constexpr std::size_t cacheCapacity = 256;

    // `language` empty: "eng".
    explicit TesseractTextRecognizer(std::string language = {}, std::size_t workers = defaultWorkerCount());
    ~TesseractTextRecognizer() override;
    TesseractTextRecognizer(const TesseractTextRecognizer&) = delete;
    TesseractTextRecognizer& operator=(const TesseractTextRecognizer&) = delete;

    std::vector<std::string> recognizeText(const CapturedImage& image, std::stop_token stop) override;
    void forgetCachedText() override;

    static std::size_t defaultWorkerCount();
    // How many images were actually read (not served from the cache); for tests and benchmarks.
    std::size_t recognitions() const;

private:
    void work(std::stop_token stop);
    std::vector<std::string> recognizeUncached(const RgbaImage& rgba, const Size& windowSize, std::stop_token stop);

    const std::string language_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::function<void()>> queue_;
    std::list<std::pair<std::size_t, std::vector<std::string>>> cache_;  // most recent first
    std::map<std::size_t, decltype(cache_)::iterator> cacheIndex_;
    std::size_t recognitions_ = 0;
    std::vector<std::jthread> workers_;
};

}  // namespace quorlane
