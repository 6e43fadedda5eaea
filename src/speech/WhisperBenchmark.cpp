/*
 * Times a Whisper runtime under different compute splits and decoding options and turns the
 * timings into comparable rows. Control goes from run to runVariant, which builds a pipeline and
 * hands it to measure, and comes back as a Result for format to print. Errors travel as
 * std::expected values up to runVariant, where they become the error text of that Result, so one
 * failing variant does not end the matrix. Variants share no pipeline, only the request, the
 * environment and the language code.
 */
#include "speech/WhisperBenchmark.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/Clock.hpp"
#include "base/Json.hpp"
#include "base/Text.hpp"
#include "speech/WhisperRuntimeOptions.hpp"

namespace quorlane::WhisperBenchmark {

namespace {

using enum WhisperComputeUnits;

struct Measurement {
    std::vector<double> warmups;
    std::vector<double> runs;
    double audioSeconds = 0;
    double windows = 0;
    double fallbacks = 0;
    std::string transcript;
};

// These words go into labels, and so into rows and JSON. A new enumerator needs a case here, since
// falling out of the switch is undefined behaviour.
std::string unitWord(WhisperComputeUnits units) {
    switch (units) {
        case cpuOnly: return "cpu";
        case cpuAndGPU: return "cpu+gpu";
        case all: return "all";
        case cpuAndNeuralEngine: return "cpu+ane";
    }
    std::unreachable();
}

ComputeProfile profile(WhisperComputeUnits mel, WhisperComputeUnits encoder, WhisperComputeUnits decoder) {
    return {computeLabel(mel, encoder, decoder), mel, encoder, decoder};
}

std::string fixed(double value, int decimals) { return fmt::format("{:.{}f}", value, decimals); }

// A missing value becomes an empty string, which keeps it distinct from a measured 0.000 in both
// output forms.
std::string optionalFixed(const std::optional<double>& value, int decimals) {
    return value ? fixed(*value, decimals) : std::string();
}

// Keeps a result on one output line: a line feed in the transcript would split a table row, or
// spread a quoted CSV cell over two lines.
std::string withoutNewlines(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Cut to `width` characters and padded with spaces to exactly that width.
std::string cell(const std::string& text, std::size_t width) {
    // Lengths are counted in graphemes, not bytes, so accented letters do not shift the columns.
    // At width 7, 1.234 gets two spaces.
    std::string out = Text::prefixGraphemes(text, width);
    const std::size_t length = Text::graphemeCount(out);
    if (length < width) out.append(width - length, ' ');
    return out;
}

// Quotes are doubled first and the later search still finds them, so a cell holding a quote is
// wrapped too: say "hi" becomes "say ""hi""".
std::string csvCell(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"') out += "\"\"";
        else out += c;
    }
    if (out.find_first_of(",\"\n") != std::string::npos) return "\"" + out + "\"";
    return out;
}

// Widths of the table columns, in the order of the names in columnHeader. With nine separating
// spaces they make 117 characters, after which the free text begins. The compute column's 23 hold
// the mel and encoder parts of a label such as mel:cpu+gpu enc:cpu+ane dec:cpu+ane; CSV rows carry
// it whole.
constexpr std::size_t widths[] = {28, 23, 14, 7, 7, 7, 7, 6, 5, 4};

// Takes at most ten cells: each is paired with the width at its index without a bounds check, so a
// new column needs an entry in widths too.
std::string tableRow(const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += ' ';
        out += cell(cells[i], widths[i]);
    }
    return out;
}

// Rows show one warm-up time, the last: warm-ups of 2.5 and 1.1 seconds appear as 1.1, while the
// JSON keeps both.
std::optional<double> lastOf(const std::vector<double>& values) {
    if (values.empty()) return std::nullopt;
    return values.back();
}

// One transcription can come back as several results. Their texts are joined with single spaces,
// and white space is trimmed only at the two ends of the whole.
std::string joinedTexts(const std::vector<WhisperTranscriptionResult>& results) {
    std::string text;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i > 0) text += ' ';
        text += results[i].text;
    }
    return Text::trimWhitespaceAndNewlines(text);
}

[[nodiscard]]
std::expected<std::vector<WhisperTranscriptionResult>, SpeechEngineError> transcribe(
    WhisperPipeline& pipe, const Request& request, const std::optional<WhisperDecodingOptions>& options,
    std::stop_token stop) {
    if (request.audioSamples) return pipe.transcribe(*request.audioSamples, options, stop);
    if (request.audioPath) return pipe.transcribe(std::filesystem::path(*request.audioPath), options, stop);
    return std::unexpected(SpeechEngineFailure{"WhisperBenchmark", -1, "missing benchmark audio"});
}

// Warm-ups and measured runs use the same pipeline and options, warm-ups first. The first failing
// transcription ends the measurement and drops the times gathered so far, so a variant yields all
// its runs or an error.
[[nodiscard]]
std::expected<Measurement, SpeechEngineError> measure(WhisperPipeline& pipe, const Variant& variant,
                                                      const Request& request, const std::optional<std::string>& code,
                                                      int maximumTokenContext, const Clock& clock,
                                                      std::stop_token stop) {
    const auto options = decodingOptions(variant.decode, code, maximumTokenContext);
    Measurement out;
    out.audioSeconds = request.knownAudioDuration.value_or(0);
    for (int i = 0; i < request.warmups; ++i) {
        const auto start = clock.now();
        auto results = transcribe(pipe, request, options, stop);
        if (!results) return std::unexpected(std::move(results.error()));
        out.warmups.push_back(secondsBetween(start, clock.now()));
    }
    for (int i = 0; i < request.runs; ++i) {
        const auto start = clock.now();
        auto results = transcribe(pipe, request, options, stop);
        if (!results) return std::unexpected(std::move(results.error()));
        out.runs.push_back(secondsBetween(start, clock.now()));
        // A known duration above zero wins; otherwise the first run that reports a length settles
        // it. The negated comparison also treats NaN as unknown. The longest value counts, not the
        // sum: three results that each report 30 seconds give 30, not 90.
        if (!(out.audioSeconds > 0)) {
            double longest = 0;
            for (const auto& result : *results) longest = std::max(longest, result.timings.inputAudioSeconds);
            out.audioSeconds = longest;
        }
        // Set back to zero in each run so that the sums cover this run's results only: three runs
        // of 4 windows each report 4, not 12.
        out.windows = 0;
        out.fallbacks = 0;
        for (const auto& result : *results) {
            out.windows += result.timings.totalDecodingWindows;
            out.fallbacks += result.timings.totalDecodingFallbacks;
        }
        out.transcript = joinedTexts(*results);
    }
    return out;
}

Result runVariant(const Variant& variant, const Request& request, const std::optional<std::string>& code,
                  const Environment& environment, std::stop_token stop) {
    const Clock& clock = *environment.clock;
    // Started before the configuration is filled in, so the load time takes in the folder lookup
    // and whatever makePipeline does, including any download.
    const auto start = clock.now();
    const std::string compute = variant.compute ? variant.compute->label : std::string("library");
    // Worked out before the pipeline is built, so a variant that fails to load still carries the
    // list. The library variant has no options and leaves it empty.
    std::vector<std::string> unhonoured;
    if (const auto options = decodingOptions(variant.decode, code, environment.runtime->maximumTokenContext()))
        unhonoured = environment.runtime->unhonouredOptions(*options);
    // Copies unhonoured through a reference, so it must not be called once the successful path
    // below has moved that list out.
    const auto failed = [&](const SpeechEngineError& error) {
        Result result;
        result.variant = variant.name;
        result.compute = compute;
        result.decoding = decodeLabel(variant.decode);
        result.loadSeconds = secondsBetween(start, clock.now());
        result.audioSeconds = request.knownAudioDuration.value_or(0);
        result.error = describe(error);
        result.unhonoured = unhonoured;
        return result;
    };

    WhisperPipelineConfiguration configuration;
    configuration.model = request.model;
    configuration.downloadBase = environment.modelsDirectory;
    // Stays unset when the model is not found on disk; download, switched on below, is there for
    // that case.
    configuration.modelFolder = WhisperRuntimeOptions::localModelFolder(request.model, environment.modelsDirectory);
    if (variant.compute)
        configuration.computeOptions =
            WhisperComputeOptions{variant.compute->mel, variant.compute->encoder, variant.compute->decoder};
    configuration.verbose = false;
    configuration.logLevel = WhisperPipelineConfiguration::LogLevel::info;
    configuration.prewarm = variant.prewarm;
    configuration.load = true;
    configuration.download = true;
    configuration.useBackgroundDownloadSession = false;
    auto pipe = environment.runtime->makePipeline(configuration, {}, stop);
    if (!pipe) return failed(pipe.error());
    const double loadSeconds = secondsBetween(start, clock.now());

    // The models are unloaded before the outcome is checked, so a failed measurement also gives
    // them up before the next variant loads its own.
    auto measurement =
        measure(**pipe, variant, request, code, environment.runtime->maximumTokenContext(), clock, stop);
    (*pipe)->unloadModels();
    if (!measurement) return failed(measurement.error());
    Result result;
    result.variant = variant.name;
    result.compute = compute;
    result.decoding = decodeLabel(variant.decode);
    result.loadSeconds = loadSeconds;
    result.warmupSeconds = std::move(measurement->warmups);
    result.runSeconds = std::move(measurement->runs);
    result.audioSeconds = measurement->audioSeconds;
    result.windows = measurement->windows;
    result.fallbacks = measurement->fallbacks;
    result.transcript = std::move(measurement->transcript);
    result.unhonoured = std::move(unhonoured);
    return result;
}

}  // namespace

// Members are initialised in the order the struct declares them, audioPath before audioLabel, so
// the path is copied before it is moved from. Swapping those declarations would leave audioPath
// with a moved-from string. Counts are raised to their minimum: 0 runs become 1, and -3 warm-ups
// become 0.
Request::Request(std::string path, std::string model, std::optional<std::string> language, int runs, int warmups,
                 bool fullMatrix, bool includeCPU, bool csv, std::optional<double> knownAudioDuration)
    : audioPath(path),
      audioLabel(std::move(path)),
      model(std::move(model)),
      language(std::move(language)),
      runs(std::max(runs, 1)),
      warmups(std::max(warmups, 0)),
      fullMatrix(fullMatrix),
      includeCPU(includeCPU),
      csv(csv),
      knownAudioDuration(knownAudioDuration) {}

Request::Request(std::vector<float> samples, std::string label, std::string model, std::optional<std::string> language,
                 int runs, int warmups, bool fullMatrix, bool includeCPU, bool csv,
                 std::optional<double> knownAudioDuration)
    : audioSamples(std::move(samples)),
      audioLabel(std::move(label)),
      model(std::move(model)),
      language(std::move(language)),
      runs(std::max(runs, 1)),
      warmups(std::max(warmups, 0)),
      fullMatrix(fullMatrix),
      includeCPU(includeCPU),
      csv(csv),
      knownAudioDuration(knownAudioDuration) {}

std::optional<double> Result::bestSeconds() const {
    if (runSeconds.empty()) return std::nullopt;
    return *std::min_element(runSeconds.begin(), runSeconds.end());
}

// Sorts a copy, so runSeconds keeps the order of the runs. An even count averages the middle two:
// 10, 1, 4, 2 sorts to 1, 2, 4, 10 and gives (2 + 4) / 2 = 3.
std::optional<double> Result::medianSeconds() const {
    if (runSeconds.empty()) return std::nullopt;
    auto sorted = runSeconds;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    if (n % 2 == 1) return sorted[n / 2];
    return (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

// Below 1 means faster than real time: a median of 1.5 seconds for 30 seconds of audio gives 0.05.
std::optional<double> Result::realTimeFactor() const {
    const auto median = medianSeconds();
    if (!median || !(audioSeconds > 0)) return std::nullopt;
    return *median / audioSeconds;
}

// The key names must match those in fromJson. Both time lists start as explicit arrays, because a
// default-constructed JSON value is null and an empty list has to come out as [].
nlohmann::ordered_json Result::toJson() const {
    nlohmann::ordered_json out;
    out["variant"] = variant;
    out["compute"] = compute;
    out["decoding"] = decoding;
    out["loadSeconds"] = jsonNumber(loadSeconds);
    nlohmann::ordered_json warm = nlohmann::ordered_json::array();
    for (double s : warmupSeconds) warm.push_back(nlohmann::ordered_json(jsonNumber(s)));
    out["warmupSeconds"] = std::move(warm);
    nlohmann::ordered_json measured = nlohmann::ordered_json::array();
    for (double s : runSeconds) measured.push_back(nlohmann::ordered_json(jsonNumber(s)));
    out["runSeconds"] = std::move(measured);
    out["audioSeconds"] = jsonNumber(audioSeconds);
    out["windows"] = jsonNumber(windows);
    out["fallbacks"] = jsonNumber(fallbacks);
    out["transcript"] = transcript;
    if (error) out["error"] = *error;
    if (!unhonoured.empty()) out["unhonoured"] = unhonoured;
    return out;
}

// The single reads are not checked here; finish decides whether the caller gets the filled Result
// or an error.
std::expected<Result, JsonDecodeError> Result::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    Result out;
    reader->required("variant", out.variant);
    reader->required("compute", out.compute);
    reader->required("decoding", out.decoding);
    reader->required("loadSeconds", out.loadSeconds);
    reader->required("warmupSeconds", out.warmupSeconds);
    reader->required("runSeconds", out.runSeconds);
    reader->required("audioSeconds", out.audioSeconds);
    reader->required("windows", out.windows);
    reader->required("fallbacks", out.fallbacks);
    reader->required("transcript", out.transcript);
    readOptional(*reader, "error", out.error);
    if (reader->has("unhonoured")) reader->required("unhonoured", out.unhonoured);
    return reader->finish(std::move(out));
}

std::string computeLabel(WhisperComputeUnits mel, WhisperComputeUnits encoder, WhisperComputeUnits decoder) {
    return "mel:" + unitWord(mel) + " enc:" + unitWord(encoder) + " dec:" + unitWord(decoder);
}

std::string decodeLabel(DecodeProfile profile) {
    switch (profile) {
        case DecodeProfile::libraryDefault: return "library";
        case DecodeProfile::dictation: return "production";
        case DecodeProfile::whisperVAD: return "whisper-vad";
        case DecodeProfile::timestamps: return "timestamps";
        case DecodeProfile::languageDetect: return "lang-detect";
    }
    std::unreachable();
}

std::vector<Variant> benchmarkVariants(bool fullMatrix, bool includeCPU) {
    // The same split as WhisperRuntimeOptions::productionComputeOptions, written out a second
    // time: a change there has to be made here too, or the production rows stop describing
    // production.
    const auto ane = profile(cpuAndGPU, cpuAndNeuralEngine, cpuAndNeuralEngine);
    std::vector<Variant> out{
        {"library-default", std::nullopt, DecodeProfile::libraryDefault, false},
        {"production-ane", ane, DecodeProfile::dictation, false},
        {"production-gpu", profile(cpuAndGPU, cpuAndGPU, cpuAndGPU), DecodeProfile::dictation, false},
        {"production-all", profile(all, all, all), DecodeProfile::dictation, false},
        {"production-enc-ane-dec-gpu", profile(cpuAndGPU, cpuAndNeuralEngine, cpuAndGPU), DecodeProfile::dictation, false},
        {"production-enc-gpu-dec-ane", profile(cpuAndGPU, cpuAndGPU, cpuAndNeuralEngine), DecodeProfile::dictation, false},
    };
    // Each of these keeps the split of production-ane and changes one thing, so that row is the
    // baseline to compare them with.
    if (fullMatrix) {
        out.push_back({"production-whisper-vad", ane, DecodeProfile::whisperVAD, false});
        out.push_back({"production-timestamps", ane, DecodeProfile::timestamps, false});
        out.push_back({"production-lang-detect", ane, DecodeProfile::languageDetect, false});
        out.push_back({"production-ane-prewarm", ane, DecodeProfile::dictation, true});
    }
    if (includeCPU) out.push_back({"production-cpu", profile(cpuOnly, cpuOnly, cpuOnly), DecodeProfile::dictation, false});
    return out;
}

std::optional<WhisperDecodingOptions> decodingOptions(DecodeProfile profile, const std::optional<std::string>& languageCode,
                                                      int maximumTokenContext) {
    // Answers none rather than a default-constructed options object, whose members carry values of
    // their own and would override the runtime's defaults.
    if (profile == DecodeProfile::libraryDefault) return std::nullopt;
    auto options = WhisperRuntimeOptions::dictationDecodingOptions(languageCode, maximumTokenContext);
    switch (profile) {
        case DecodeProfile::whisperVAD:
            options.chunkingStrategy = WhisperDecodingOptions::ChunkingStrategy::voiceActivity;
            break;
        case DecodeProfile::timestamps: options.withoutTimestamps = false; break;
        case DecodeProfile::languageDetect:
            // Drops even a language the request named, since a fixed one would leave nothing to
            // detect.
            options.language = std::nullopt;
            options.usePrefillPrompt = false;
            options.detectLanguage = true;
            break;
        case DecodeProfile::libraryDefault:
        case DecodeProfile::dictation: break;
    }
    return options;
}

std::string columnHeader(bool csv) {
    // Columns added later go at the end, so that readers of the earlier files keep working.
    if (csv) return "variant,compute,decode,load_s,warmup_s,best_s,median_s,rtf,audio_s,windows,fallbacks,error,"
                   "transcript,not_honoured";
    return tableRow({"variant", "compute", "decode", "load", "warm", "best", "median", "rtf", "win", "fb"}) + " text";
}

std::string format(const Result& result, bool csv) {
    if (csv) {
        // The order must follow the CSV names in columnHeader, fourteen in each. Line feeds are
        // replaced before the transcript is cut to 120 characters, and csvCell then quotes where
        // needed.
        const std::vector<std::string> cells{
            result.variant,
            result.compute,
            result.decoding,
            fixed(result.loadSeconds, 3),
            optionalFixed(lastOf(result.warmupSeconds), 3),
            optionalFixed(result.bestSeconds(), 3),
            optionalFixed(result.medianSeconds(), 3),
            optionalFixed(result.realTimeFactor(), 2),
            fixed(result.audioSeconds, 3),
            fixed(result.windows, 2),
            fixed(result.fallbacks, 2),
            result.error.value_or(""),
            Text::prefixGraphemes(withoutNewlines(result.transcript), 120),
            fmt::format("{}", fmt::join(result.unhonoured, " ")),
        };
        std::string out;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) out += ',';
            out += csvCell(cells[i]);
        }
        return out;
    }
    const std::string unhonoured =
        result.unhonoured.empty() ? "" : fmt::format(" [not honoured: {}]", fmt::join(result.unhonoured, ", "));
    // The note ends a measured row, after the text such rows have always had there; a failed
    // variant measured nothing the note could qualify.
    if (result.error)
        return tableRow({result.variant, result.compute, result.decoding, fixed(result.loadSeconds, 3), "-", "-", "-",
                         "-", "-", "-"}) +
               " ERROR: " + *result.error;
    return tableRow({result.variant, result.compute, result.decoding, fixed(result.loadSeconds, 3),
                     optionalFixed(lastOf(result.warmupSeconds), 3), optionalFixed(result.bestSeconds(), 3),
                     optionalFixed(result.medianSeconds(), 3), optionalFixed(result.realTimeFactor(), 2),
                     fixed(result.windows, 2), fixed(result.fallbacks, 2)}) +
           " " + Text::prefixGraphemes(withoutNewlines(result.transcript), 80) + unhonoured;
}

std::vector<Result> run(const Request& request, const std::function<void(const std::string&)>& emit,
                        const Environment& environment, std::stop_token stop) {
    // A missing, blank or auto language gives no code, and the header line then says default.
    const auto code = WhisperRuntimeOptions::whisperLanguageCode(request.language);
    const auto variants = benchmarkVariants(request.fullMatrix, request.includeCPU);
    const auto say = [&](const std::string& line) {
        if (emit) emit(line);
    };
    // This line and the next two go out in CSV mode as well, so a CSV reader has to skip them to
    // reach the column names.
    say(fmt::format("[sttbench] Whisper matrix: model={} language={} runs={} warmups={} variants={}", request.model,
                    code.value_or("default"), request.runs, request.warmups, variants.size()));
    say("[sttbench] audio=" + request.audioLabel);
    say("[sttbench] device=" + environment.runtime->deviceName());
    say(columnHeader(request.csv));
    std::vector<Result> results;
    // The loop does not test stop itself but passes it on to the runtime, so the list holds one
    // result per variant even after a stop request.
    for (const auto& variant : variants) {
        results.push_back(runVariant(variant, request, code, environment, stop));
        say(format(results.back(), request.csv));
    }
    return results;
}

}  // namespace quorlane::WhisperBenchmark
