// Text recognition of dense 1280x800 windows as window search reads them: one worker, pixels
// handed over by the capturer, the engine loaded before timing. A light document window
// (toolbar, file sidebar, paragraphs of 14 px text), the same window captured at half size, a
// dark code editor (13 px monospace), a file list in an 11 px interface font, and a small dialog.
// Goal: under 1.5 s per dense window on one core. "found" is the share of the distinct words
// shown (three letters or more) that the reading contains; cpu_ms is the process's CPU time per
// reading, steadier than the wall time when others share the core. The images are drawn here with
// Qt (offscreen); the command-line row compares with the tesseract program when it is installed.
//
// taskset -c 7, Tesseract 5.3.0 with eng 4.1.0 (fast), load 9-14 from other work on the machine
// (the same code measured 970-1370 ms on the light window from one run to the next):
//   row                      before: every image under 1000x400 enlarged   after: enlarged when the
//                                                                          capture halved the window
//   light document           985-1005 ms, found 1.00                       970-1370 ms, found 1.00
//   light, half size         636-640 ms, found 0.12 (not enlarged)         1150-1450 ms, found 0.90
//   dark editor              580-590 ms, found 0.98                        560-770 ms, found 0.98
//   11 px file list          870-880 ms, found 1.00                        910-1220 ms, found 1.00
//   small dialog (360x110)   39-40 ms, found 1.00                          25-37 ms, found 1.00
// Tried on the light and dark windows without a measurable gain (within the noise above), so left
// at Tesseract's defaults: page segmentation 4, 6 and 11 instead of automatic (6 and 4 lost words
// of the sidebar, 11 of the editor), no inverted-line retry, no dictionaries, 70 dpi, no table
// search, larger malloc thresholds. The time is the LSTM's own; it grows with the text shown.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <sys/resource.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/PngCodec.hpp"
#include "platform/search/TesseractTextRecognizer.hpp"
#include "windows/WindowInfo.hpp"

namespace bench_WindowTextRecognitionBench {

using namespace quorlane;

// The process has one application object; the other Qt benchmarks may have made it already.
void ensureOffscreenApplication() {
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "quorlane_bench";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static auto* application = new QApplication(argc, argv);
    (void)application;
}

const char* const kParagraphs[] = {
    "The quarterly budget review covers travel, equipment and the new office lease. Marketing spent "
    "less than planned in October; the savings move to the customer research programme.",
    "Please check the attached spreadsheet before Thursday's meeting and send corrections to the "
    "finance team. Invoices from the Hamburg supplier arrive late every month.",
    "Warehouse inventory dropped after the spring promotion, so purchasing raised the reorder "
    "threshold for bicycles, helmets and replacement tyres.",
    "Recruiting opened two positions for backend engineers and one for a technical writer; "
    "interviews start in January with a short programming exercise.",
    "The migration of the billing database finished on Sunday night. Monitoring showed elevated "
    "latency for an hour while caches warmed, then everything returned to normal.",
    "Legal reviewed the vendor contract and asked for a clearer termination clause, a data "
    "protection annex and quarterly reports on service availability.",
};

const char* const kCode[] = {
    "#include <algorithm>",
    "#include \"inventory/WarehouseLedger.hpp\"",
    "",
    "namespace logistics {",
    "",
    "// Reorders stock when a shelf runs below its threshold.",
    "std::vector<PurchaseOrder> WarehouseLedger::pendingOrders(const Calendar& calendar) const {",
    "    std::vector<PurchaseOrder> orders;",
    "    for (const auto& [article, shelf] : shelves_) {",
    "        if (shelf.quantity >= shelf.reorderThreshold) continue;",
    "        const auto supplier = suppliers_.preferredFor(article);",
    "        if (!supplier) {",
    "            warnings_.push_back(\"no supplier for \" + article.name);",
    "            continue;",
    "        }",
    "        orders.push_back({article, supplier->id, shelf.reorderQuantity,",
    "                          calendar.nextDeliveryDay(supplier->deliveryDays)});",
    "    }",
    "    std::ranges::sort(orders, {}, &PurchaseOrder::deliveryDate);",
    "    return orders;",
    "}",
    "",
    "double WarehouseLedger::turnoverRate(Article article, Quarter quarter) const {",
    "    const auto sold = sales_.unitsSold(article, quarter);",
    "    const auto average = (openingStock(article, quarter) + closingStock(article, quarter)) / 2.0;",
    "    return average > 0 ? sold / average : 0.0;",
    "}",
    "",
    "void WarehouseLedger::recordDelivery(const DeliveryNote& note) {",
    "    auto& shelf = shelves_.at(note.article);",
    "    shelf.quantity += note.quantity;",
    "    history_.append({note.date, note.article, note.quantity, \"delivery\"});",
    "}",
    "",
    "}  // namespace logistics",
};

struct Window {
    std::vector<std::uint8_t> png;
    std::set<std::string> words;  // what a person can read in it
    Size onScreen{};               // the window's size when the capture reduced it
};

std::set<std::string> wordsOf(const std::string& text) {
    std::set<std::string> words;
    std::string word;
    for (const char c : text + " ") {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            if (word.size() >= 3) words.insert(word);
            word.clear();
        }
    }
    return words;
}

Window finished(const QImage& image, const QStringList& shown, Size onScreen = {}) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {std::vector<std::uint8_t>(bytes.begin(), bytes.end()), wordsOf(shown.join(' ').toStdString()), onScreen};
}

QFont font(const char* family, int pixels, bool bold = false) {
    QFont f(family);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

struct Drawn {
    QImage image;
    QStringList shown;
};

const Drawn& lightDocument() {
    static const Drawn drawn = [] {
        ensureOffscreenApplication();
        QImage image(1280, 800, QImage::Format_RGB32);
        image.fill(QColor(250, 250, 250));
        QPainter painter(&image);
        QStringList shown;
        painter.fillRect(0, 0, 1280, 34, QColor(232, 232, 232));
        painter.setPen(QColor(40, 40, 40));
        painter.setFont(font("DejaVu Sans", 12));
        int x = 12;
        for (const char* item : {"File", "Edit", "View", "Insert", "Format", "Tools", "Window", "Help"}) {
            painter.drawText(x, 22, item);
            shown << item;
            x += 70;
        }
        painter.fillRect(0, 34, 230, 766, QColor(240, 240, 240));
        painter.setFont(font("DejaVu Sans", 13));
        int y = 60;
        for (const char* file : {"Budget review.odt", "Supplier contracts", "Warehouse report", "Recruiting plan",
                                 "Billing migration", "Holiday calendar", "Office lease", "Travel expenses",
                                 "Customer research", "Board minutes", "Quarterly forecast", "Security audit"}) {
            painter.drawText(16, y, file);
            shown << file;
            y += 26;
        }
        painter.setPen(QColor(30, 30, 30));
        painter.setFont(font("DejaVu Sans", 20, true));
        painter.drawText(QRect(260, 48, 980, 30), Qt::AlignLeft, "Budget review — notes");
        shown << "Budget review notes";
        painter.setFont(font("DejaVu Sans", 14));
        y = 92;
        for (int i = 0; y < 780; ++i) {
            const auto text = QString::fromUtf8(kParagraphs[i % std::size(kParagraphs)]);
            QRect used;
            painter.drawText(QRect(260, y, 980, 800 - y), Qt::TextWordWrap, text, &used);
            if (used.bottom() < 790) shown << text;
            y += used.height() + 14;
        }
        painter.end();
        return Drawn{image, shown};
    }();
    return drawn;
}

const Window& lightDocumentWindow() {
    static const Window window = finished(lightDocument().image, lightDocument().shown);
    return window;
}

// The same window taken at half size (a capture scale of 0.25): its 14 px text arrives 7 px high.
const Window& lightDocumentWindowAtHalfSize() {
    static const Window window =
        finished(lightDocument().image.scaled(640, 400, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                 lightDocument().shown, Size{1280, 800});
    return window;
}

const Window& darkEditorWindow() {
    static const Window window = [] {
        ensureOffscreenApplication();
        QImage image(1280, 800, QImage::Format_RGB32);
        image.fill(QColor(30, 30, 30));
        QPainter painter(&image);
        QStringList shown;
        painter.fillRect(0, 0, 1280, 30, QColor(50, 50, 52));
        painter.setPen(QColor(200, 200, 200));
        painter.setFont(font("DejaVu Sans", 12));
        painter.drawText(12, 20, "WarehouseLedger.cpp — logistics — Code Editor");
        shown << "WarehouseLedger.cpp logistics Code Editor";
        painter.setFont(font("DejaVu Sans Mono", 13));
        int y = 52;
        int number = 1;
        for (int pass = 0; y < 790; ++pass)
            for (const char* line : kCode) {
                if (y >= 790) break;
                painter.setPen(QColor(110, 110, 110));
                painter.drawText(10, y, QString::number(number++).rightJustified(3));
                painter.setPen(QColor(212, 212, 212));
                painter.drawText(60, y, QString::fromUtf8(line));
                shown << QString::fromUtf8(line);
                y += 19;
            }
        painter.end();
        return finished(image, shown);
    }();
    return window;
}

double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The pixels are handed over as the capturer hands them over (no PNG to decode); a different
// alpha byte in each round keeps the recogniser's cache from answering.
void recognizeWindow(benchmark::State& state, const Window& window) {
    const auto decoded = decodePng(window.png);
    if (!decoded) {
        state.SkipWithError("the drawn window did not decode");
        return;
    }
    WindowInfo shownWindow;
    shownWindow.frame.size = window.onScreen;
    TesseractTextRecognizer recognizer({}, 1);
    std::uint8_t salt = 0;
    const auto reading = [&] {
        auto pixels = std::make_shared<RgbaImage>(*decoded);
        pixels->pixels[3] = ++salt;
        CapturedImage image{CapturedImage::ImageHandle::png({}), 1, shownWindow, {}, std::nullopt};
        image.pixels = std::move(pixels);
        return recognizer.recognizeText(image, {});
    };
    (void)reading();  // the worker's engine loads its model at the first reading and is kept
    std::vector<std::string> read;
    // The reading runs on the recogniser's worker: the process's CPU time counts it, and unlike
    // the wall time it does not grow when another program shares the core.
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        read = reading();
        benchmark::DoNotOptimize(read);
    }
    state.counters["cpu_ms"] = (processCpuSeconds() - cpuBefore) * 1000 / static_cast<double>(state.iterations());
    std::string all;
    for (const auto& line : read) all += line + "\n";
    const auto readWords = wordsOf(all);
    std::size_t found = 0;
    for (const auto& word : window.words) found += readWords.contains(word) ? 1 : 0;
    state.counters["lines"] = static_cast<double>(read.size());
    state.counters["shown"] = static_cast<double>(window.words.size());
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(window.words.size());
}

// A file manager's detail view in an 11 px interface font: the smallest text people read.
const Window& smallTextListWindow() {
    static const Window window = [] {
        ensureOffscreenApplication();
        QImage image(1280, 800, QImage::Format_RGB32);
        image.fill(QColor(255, 255, 255));
        QPainter painter(&image);
        QStringList shown;
        painter.setFont(font("DejaVu Sans", 11));
        const char* const names[] = {"contract", "invoice", "holiday", "warehouse", "forecast", "minutes",
                                     "lease", "payroll", "schedule", "inventory", "proposal", "receipt"};
        const char* const kinds[] = {"Spreadsheet", "Document", "Picture", "Archive", "Presentation"};
        const char* const months[] = {"January", "March", "April", "June", "August", "October", "November"};
        painter.setPen(QColor(90, 90, 90));
        painter.drawText(12, 20, "Name");
        painter.drawText(520, 20, "Size");
        painter.drawText(660, 20, "Modified");
        painter.drawText(900, 20, "Type");
        shown << "Name Size Modified Type";
        painter.setPen(QColor(20, 20, 20));
        int row = 0;
        for (int y = 44; y < 790; y += 18, ++row) {
            if (row % 2 == 1) painter.fillRect(0, y - 13, 1280, 18, QColor(244, 246, 250));
            const QString name = QString("%1 %2 %3")
                                     .arg(names[row % std::size(names)])
                                     .arg(names[(row * 5 + 3) % std::size(names)])
                                     .arg(2010 + row % 15);
            const QString kind = kinds[row % std::size(kinds)];
            const QString date = QString("%1 %2").arg(1 + row % 28).arg(months[row % std::size(months)]);
            painter.drawText(12, y, name);
            painter.drawText(520, y, QString("%1 kB").arg(12 + row * 37 % 900));
            painter.drawText(660, y, date);
            painter.drawText(900, y, kind);
            shown << name << date << kind;
        }
        painter.end();
        return finished(image, shown);
    }();
    return window;
}

// A small dialog at screen size, as xmessage or a confirmation box shows one.
const Window& smallDialogWindow() {
    static const Window window = [] {
        ensureOffscreenApplication();
        QImage image(360, 110, QImage::Format_RGB32);
        image.fill(QColor(236, 236, 236));
        QPainter painter(&image);
        painter.setPen(QColor(0, 0, 0));
        painter.setFont(font("DejaVu Sans", 12));
        const QString text = "Quarterly budget review, note 7: travel, equipment and the lease.";
        painter.drawText(QRect(12, 12, 336, 50), Qt::TextWordWrap, text);
        painter.drawRect(270, 74, 70, 24);
        painter.drawText(QRect(270, 74, 70, 24), Qt::AlignCenter, "Okay");
        painter.end();
        return finished(image, {text, "Okay"});
    }();
    return window;
}

void BM_RecognizeLightDocumentWindow(benchmark::State& state) { recognizeWindow(state, lightDocumentWindow()); }
BENCHMARK(BM_RecognizeLightDocumentWindow)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RecognizeLightDocumentWindowAtHalfSize(benchmark::State& state) {
    recognizeWindow(state, lightDocumentWindowAtHalfSize());
}
BENCHMARK(BM_RecognizeLightDocumentWindowAtHalfSize)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RecognizeDarkEditorWindow(benchmark::State& state) { recognizeWindow(state, darkEditorWindow()); }
BENCHMARK(BM_RecognizeDarkEditorWindow)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RecognizeSmallTextListWindow(benchmark::State& state) { recognizeWindow(state, smallTextListWindow()); }
BENCHMARK(BM_RecognizeSmallTextListWindow)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RecognizeSmallDialogWindow(benchmark::State& state) { recognizeWindow(state, smallDialogWindow()); }
BENCHMARK(BM_RecognizeSmallDialogWindow)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RecognizeLightDocumentWindowCommandLine(benchmark::State& state) {
    if (std::system("command -v tesseract >/dev/null 2>&1") != 0) {
        state.SkipWithError("the tesseract command line is not installed (package tesseract-ocr): no comparison");
        return;
    }
    const auto file = std::filesystem::temp_directory_path() / "quorlane-bench-window-text.png";
    const auto& png = lightDocumentWindow().png;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    const std::string command = "OMP_THREAD_LIMIT=1 tesseract '" + file.string() + "' - >/dev/null 2>&1";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(BM_RecognizeLightDocumentWindowCommandLine)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace bench_WindowTextRecognitionBench
