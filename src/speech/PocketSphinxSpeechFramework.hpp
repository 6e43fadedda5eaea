#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "speech/SpeechAnalyzerFramework.hpp"

namespace quorlane {

// The system recogniser of this platform: PocketSphinx with the models Debian installs under
// /usr/share/pocketsphinx/model/<locale> (package pocketsphinx-en-us for US English). A locale is
// supported when a model for it is installed, or when a Debian package is known to provide one; its
// assets are installed when the model folder holds an acoustic model, a language model and a
// dictionary. Nothing is downloaded: an installation request answers with the package to install.
//
// Loaded decoders are kept for reuse (at most two idle per locale), so only the first analyses of
// a locale pay for loading its model. An analysis cuts its audio into
// utterances at pauses and decodes them on up to decodeThreads() threads, each with a decoder of
// its own, publishing their texts in the order of the audio. Safe to use from any thread.
class PocketSphinxSpeechFramework final : public SpeechAnalyzerFramework {
public:
    static constexpr std::string_view defaultModelRoot = "/usr/share/pocketsphinx/model";
    // The one rate PocketSphinx's models are trained for.
    static constexpr double analysisSampleRate = 16000;
    // A decoder holds about 100 MB (measured with the en-US model), so one analysis decodes on at
    // most three threads.
    static constexpr std::size_t maximumDecodeThreads = 3;
    // The threads one analysis decodes on: the cores this process may use, up to the cap.
    static std::size_t decodeThreads();

    struct PackagedLocale {
        std::string locale;   // "en-US"
        std::string package;  // "pocketsphinx-en-us"
    };
    // The model files of an installed locale.
    struct LocaleModel {
        std::filesystem::path acousticModel;  // the folder with mdef, means, variances...
        std::filesystem::path languageModel;
        std::filesystem::path dictionary;
    };

    explicit PocketSphinxSpeechFramework(std::filesystem::path modelRoot = std::filesystem::path(defaultModelRoot),
                                         std::vector<PackagedLocale> packaged = {{"en-US", "pocketsphinx-en-us"}});
    ~PocketSphinxSpeechFramework() override;

    // One framework for the process, over the system's models.
    static std::shared_ptr<PocketSphinxSpeechFramework> shared();

    std::optional<std::string> supportedLocale(const std::string& equivalentTo) override;
    // The first packaged locale the recogniser knows, else the first installed one.
    std::optional<std::string> defaultLocale() override;
    SpeechAssetStatus assetStatus(const std::string& locale) override;
    [[nodiscard]]
    std::expected<std::shared_ptr<SpeechAssetInstallationRequest>, SpeechEngineError> assetInstallationRequest(
        const std::string& locale) override;
    std::shared_ptr<SpeechAnalyzer> makeAnalyzer(const std::string& locale) override;

    // The model of a locale when installed and complete. A folder is listed again only when its
    // modification time has changed since the last look.
    std::optional<LocaleModel> model(const std::string& locale) const;
    // The locales with an installed model, in folder-name order.
    std::vector<std::string> installedLocales() const;
    const std::filesystem::path& modelRoot() const { return modelRoot_; }

    // A BCP 47 identifier from a locale name in any of the usual spellings ("en_US.UTF-8",
    // "en-us", "en_US_POSIX", "zh-Hans-CN"): language in lower case, script in title case, region
    // in upper case; encodings, modifiers and variants dropped. None without a language.
    static std::optional<std::string> canonicalLocale(std::string_view identifier);

    class DecoderPool;

private:
    const std::filesystem::path modelRoot_;
    const std::vector<PackagedLocale> packaged_;
    const std::shared_ptr<DecoderPool> pool_;

    struct ListedFolder;
    std::optional<LocaleModel> listedModel(const std::filesystem::path& folder) const;
    mutable std::mutex listingMutex_;
    mutable std::map<std::filesystem::path, std::shared_ptr<const ListedFolder>> listings_;
    // The locales the root's folders name, with the root's modification time.
    mutable std::optional<std::pair<std::filesystem::file_time_type, std::vector<std::string>>> rootListing_;
};

}  // namespace quorlane
