#include "platform/search/TesseractTextRecognizer.hpp"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <algorithm>
#include <future>
#include <string_view>

#include "base/Log.hpp"
#include "base/PngCodec.hpp"
#include "base/Text.hpp"
#include "base/ThreadName.hpp"

namespace quorlane {

namespace {

// Below this share of the window's own size the capture shrank its text past what Tesseract
// segments well; such images are read enlarged twice. At screen size even 11 px interface text
// reads in full, and enlarging only slows the reading (by half on a dense window).
constexpr double reducedCaptureShare = 0.75;

struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

bool captureWasReduced(const RgbaImage& rgba, const Size& window) {
    return window.width > 0 && rgba.width < window.width * reducedCaptureShare;
}

GreyImage preparedForRecognition(const RgbaImage& rgba, bool enlarge) {
    GreyImage grey{rgba.width, rgba.height, std::vector<std::uint8_t>(static_cast<std::size_t>(rgba.width) * rgba.height)};
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < grey.pixels.size(); ++i) {
        const std::uint8_t* p = rgba.pixels.data() + i * 4;
        const auto luminance = static_cast<std::uint8_t>((p[0] * 299u + p[1] * 587u + p[2] * 114u) / 1000u);
        grey.pixels[i] = luminance;
        total += luminance;
    }
    // Tesseract reads dark text on a light ground best.
    if (!grey.pixels.empty() && total / grey.pixels.size() < 128)
        for (auto& v : grey.pixels) v = static_cast<std::uint8_t>(255 - v);
    if (enlarge) {
        GreyImage big{grey.width * 2, grey.height * 2, std::vector<std::uint8_t>(grey.pixels.size() * 4)};
        for (int y = 0; y < big.height; ++y)
            for (int x = 0; x < big.width; ++x)
                big.pixels[static_cast<std::size_t>(y) * big.width + x] =
                    grey.pixels[static_cast<std::size_t>(y / 2) * grey.width + x / 2];
        return big;
    }
    return grey;
}

std::size_t bytesHash(const std::vector<std::uint8_t>& bytes) {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The size goes in too: the same bytes in another shape are another picture. Distinct from the
// PNG keys in practice, since those hash a PNG signature first.
std::size_t pixelsHash(const RgbaImage& image) {
    std::size_t hash = bytesHash(image.pixels);
    hash ^= std::hash<long long>{}((static_cast<long long>(image.width) << 32) | image.height) + 0x9e3779b97f4a7c15ull +
            (hash << 6) + (hash >> 2);
    return hash;
}

// OMP_THREAD_LIMIT is read once, when libgomp loads with Tesseract, so setting it later does
// nothing, and Tesseract asks for its thread counts explicitly. No nesting level allowed makes
// every parallel region of this thread run on it alone. Looked up at run time, since libgomp
// comes only as Tesseract's dependency; Tesseract is the process's one OpenMP user.
void limitOpenMpToTheCallingThread() {
    using SetMaxActiveLevels = void (*)(int);
    if (const auto set = reinterpret_cast<SetMaxActiveLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels")))
        set(0);
}

bool recognitionCancelled(void* stop, int) { return static_cast<std::stop_token*>(stop)->stop_requested(); }

// One engine per worker thread: an engine is not safe to share.
tesseract::TessBaseAPI* threadEngine(const std::string& language) {
    thread_local std::unique_ptr<tesseract::TessBaseAPI> engine;
    thread_local bool failed = false;
    if (!engine && !failed) {
        auto made = std::make_unique<tesseract::TessBaseAPI>();
        if (made->Init(nullptr, language.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
            Log::category("windowsearch.vur").error("text recognition failed: no Tesseract data for \"{}\"", language);
            failed = true;
            return nullptr;
        }
        made->SetPageSegMode(tesseract::PSM_AUTO);
        made->SetVariable("debug_file", "/dev/null");
        made->SetVariable("user_defined_dpi", "96");
        engine = std::move(made);
    }
    return engine.get();
}


}  // namespace

TesseractTextRecognizer::TesseractTextRecognizer(std::string language, std::size_t workers)
    : language_(language.empty() ? "eng" : std::move(language)) {
    workers = std::max<std::size_t>(1, workers);
    for (std::size_t i = 0; i < workers; ++i)
        workers_.emplace_back([this](std::stop_token stop) { work(stop); });
}

TesseractTextRecognizer::~TesseractTextRecognizer() {
    for (auto& worker : workers_) worker.request_stop();
    wake_.notify_all();
    workers_.clear();
}

std::size_t TesseractTextRecognizer::defaultWorkerCount() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(cores - 1, 1, 4);
}

void TesseractTextRecognizer::forgetCachedText() {
    std::lock_guard lock(mutex_);
    cache_.clear();
    cacheIndex_.clear();
}

std::size_t TesseractTextRecognizer::recognitions() const {
    std::lock_guard lock(mutex_);
    return recognitions_;
}

void TesseractTextRecognizer::work(std::stop_token stop) {
    setCurrentThreadName("q.ocr");
    lowerCurrentThreadPriority();
    limitOpenMpToTheCallingThread();
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();
    }
}

std::vector<std::string> TesseractTextRecognizer::recognizeText(const CapturedImage& image, std::stop_token stop) {
    const auto* png = image.handle.asPng();
    if (png == nullptr && !image.pixels) {
        Log::category("windowsearch.vur").debug("deferred image handle but no resolver wired; skipping VUR");
        return {};
    }
    // Pixels in hand are read as they are and keyed by their own hash: no PNG decode at all.
    const auto pixels = image.pixels;
    const auto key = pixels ? pixelsHash(*pixels) : bytesHash(png->bytes);
    {
        std::lock_guard lock(mutex_);
        if (auto hit = cacheIndex_.find(key); hit != cacheIndex_.end()) {
            cache_.splice(cache_.begin(), cache_, hit->second);
            return hit->second->second;
        }
    }
    const Size windowSize = image.windowRef.frame.size;
    std::packaged_task<std::vector<std::string>()> task([this, png, pixels, windowSize, stop]() -> std::vector<std::string> {
        if (pixels) return recognizeUncached(*pixels, windowSize, stop);
        if (stop.stop_requested()) return {};
        const auto rgba = decodePng(png->bytes);
        if (!rgba) return {};
        return recognizeUncached(*rgba, windowSize, stop);
    });
    auto result = task.get_future();
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back([&task] { task(); });
    }
    wake_.notify_one();
    auto lines = result.get();
    if (stop.stop_requested()) return {};  // a cut-short reading is not the window's text
    std::lock_guard lock(mutex_);
    if (!cacheIndex_.contains(key)) {
        cache_.emplace_front(key, lines);
        cacheIndex_[key] = cache_.begin();
        if (cache_.size() > cacheCapacity) {
            cacheIndex_.erase(cache_.back().first);
            cache_.pop_back();
        }
    }
    return lines;
}

std::vector<std::string> TesseractTextRecognizer::recognizeUncached(const RgbaImage& rgba, const Size& windowSize,
                                                                   std::stop_token stop) {
    if (stop.stop_requested()) return {};
    if (rgba.width <= 0 || rgba.height <= 0 ||
        rgba.pixels.size() < static_cast<std::size_t>(rgba.width) * static_cast<std::size_t>(rgba.height) * 4)
        return {};
    const auto grey = preparedForRecognition(rgba, captureWasReduced(rgba, windowSize));
    auto* engine = threadEngine(language_);
    if (engine == nullptr) return {};
    {
        std::lock_guard lock(mutex_);
        ++recognitions_;
    }
    engine->SetImage(grey.pixels.data(), grey.width, grey.height, 1, grey.width);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &recognitionCancelled;
    monitor.cancel_this = &stop;
    std::vector<std::string> lines;
    if (engine->Recognize(&monitor) != 0) {
        if (!stop.stop_requested()) Log::category("windowsearch.vur").error("text recognition failed: Tesseract could not read the image");
        engine->Clear();
        return {};
    }
    std::unique_ptr<tesseract::ResultIterator> iterator(engine->GetIterator());
    if (iterator) {
        do {
            std::unique_ptr<char[]> text(iterator->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text) continue;
            auto line = Text::trimWhitespaceAndNewlines(text.get());
            if (!line.empty()) lines.push_back(std::move(line));
        } while (iterator->Next(tesseract::RIL_TEXTLINE));
    }
    engine->Clear();
    return lines;
}

}  // namespace quorlane
