/*
 * Turns model points into image pixels, paints them as cross-hairs on PNG screenshots, and saves
 * the turns of a run while the environment variable asks for it. One mutex guards the active
 * coordinate space, which setActiveSpace() replaces and the two-argument mapToImage() reads.
 * saveTurn() checks the level first, then hands the data to a single folder object built on
 * dumpDir(). Marks must already be in image pixels when they reach annotate(), so mapping comes
 * before saving.
 */
#include "agent/AgentVerbose.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "base/PngCodec.hpp"

namespace quorlane::AgentVerbose {

namespace {

std::mutex spaceMutex;
ModelCoordinateSpace space = ModelCoordinateSpace::imagePixels();

// Source-over of an opaque colour at `alpha` onto a straight-alpha RGBA pixel.
void blend(std::uint8_t* pixel, const std::uint8_t (&colour)[3], double alpha) {
    // Dividing by the combined alpha keeps the pixel straight-alpha. At alpha 0.9 an opaque green
    // value of 200 under red drops to 20, while a fully transparent pixel becomes pure red
    // whatever colour it held.
    const double below = pixel[3] / 255.0;
    const double out = alpha + below * (1.0 - alpha);
    for (int c = 0; c < 3; ++c) {
        const double value = (colour[c] * alpha + pixel[c] * below * (1.0 - alpha)) / out;
        pixel[c] = static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
    }
    pixel[3] = static_cast<std::uint8_t>(std::lround(out * 255.0));
}

// Pixel rows (or columns) whose centres lie within `half` of `centre`, clipped to [0, limit).
std::pair<int, int> band(double centre, double half, int limit) {
    // Pixel i has its centre at i + 0.5, hence the 0.5 shifts: centre 100 with half 1 gives 99 to
    // 100. A band wholly off the image comes out with first above last, so the callers' loops do
    // nothing.
    const int first = std::max(0, static_cast<int>(std::ceil(centre - half - 0.5)));
    const int last = std::min(limit - 1, static_cast<int>(std::floor(centre + half - 0.5)));
    return {first, last};
}

}  // namespace

int levelFor(const char* value) {
    // Matching is exact and case-sensitive, so "off" or "FULL" gives 1.
    if (value == nullptr || *value == '\0' || std::strcmp(value, "0") == 0) return 0;
    if (std::strcmp(value, "full") == 0 || std::strcmp(value, "2") == 0) return 2;
    return 1;
}

int level() { return levelFor(std::getenv("QUORLANE_AGENT_VERBOSE")); }

bool isOn() { return level() > 0; }

ModelCoordinateSpace activeSpace() {
    std::lock_guard lock(spaceMutex);
    return space;
}

void setActiveSpace(ModelCoordinateSpace newSpace) {
    std::lock_guard lock(spaceMutex);
    space = newSpace;
}

Point mapToImage(Point point, Size imageSize, ModelCoordinateSpace from) {
    switch (from.kind()) {
        case ModelCoordinateSpace::Kind::downsampledPixels: {
            const Size s = *from.downsampledSize();
            // With a 1000-wide model image and a 2000-wide screenshot, x 300 becomes 600. A zero
            // side leaves its coordinate unscaled instead of dividing by zero.
            return Point{s.width > 0 ? point.x * (imageSize.width / s.width) : point.x,
                         s.height > 0 ? point.y * (imageSize.height / s.height) : point.y};
        }
        case ModelCoordinateSpace::Kind::imagePixels: return point;
        case ModelCoordinateSpace::Kind::normalizedUnit: return Point{point.x * imageSize.width, point.y * imageSize.height};
    }
    std::unreachable();
}

Point mapToImage(Point point, Size imageSize) { return mapToImage(point, imageSize, activeSpace()); }

void emit(std::string_view line) {
    std::string text(line);
    if (text.empty() || text.back() != '\n') text += '\n';
    std::size_t written = 0;
    while (written < text.size()) {
        // A write may take only part of the text, so the loop goes on from the first unwritten
        // byte. An interrupted call is repeated; any other failure drops the rest silently.
        const auto n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

std::filesystem::path dumpDirFor(const char* runtimeDir, const std::filesystem::path& tempDir, uid_t uid) {
    if (runtimeDir != nullptr && *runtimeDir == '/') {
        std::error_code ec;
        if (std::filesystem::is_directory(runtimeDir, ec)) return std::filesystem::path(runtimeDir) / "quorlane-agent-turns";
    }
    // The temp folder may be shared between users, so the uid keeps their names apart.
    return tempDir / ("quorlane-agent-turns-" + std::to_string(uid));
}

const std::filesystem::path& dumpDir() {
    static const std::filesystem::path folder = [] {
        std::error_code ec;
        auto temp = std::filesystem::temp_directory_path(ec);
        if (ec) temp = "/tmp";
        return dumpDirFor(std::getenv("XDG_RUNTIME_DIR"), temp, ::geteuid());
    }();
    return folder;
}

std::optional<SavedAgentTurn> saveTurn(std::span<const std::uint8_t> png, const std::vector<Mark>& marks) {
    if (level() == 0 || png.empty()) return std::nullopt;
    // One object serves the whole process, since it holds the turn counter and the flag for the
    // first clearing.
    static AgentTurnDumpFolder folder(dumpDir());
    return folder.save(png, marks);
}

// Images up to 800 pixels wide get the minimum of 2.
double markLineWidth(int imageWidth) { return std::max(imageWidth / 400.0, 2.0); }

double markRadius(int imageWidth) { return std::max(imageWidth / 80.0, 8.0); }

std::optional<std::vector<std::uint8_t>> annotate(std::span<const std::uint8_t> png, const std::vector<Mark>& marks) {
    auto image = decodePng(png);
    if (!image) return std::nullopt;
    const int width = image->width;
    const int height = image->height;
    const double half = markLineWidth(width) / 2.0;
    const double radius = markRadius(width);
    constexpr std::uint8_t red[3] = {255, 0, 0};
    constexpr double alpha = 0.9;

    for (const auto& mark : marks) {
        const double x = mark.point.x;
        const double y = mark.point.y;
        // The two lines are one stroke: where they cross, the colour is laid once.
        const auto [top, bottom] = band(y, half, height);
        const auto [left, right] = band(x, half, width);
        for (int row = top; row <= bottom; ++row)
            for (int col = 0; col < width; ++col) blend(image->pixel(col, row), red, alpha);
        for (int row = 0; row < height; ++row) {
            // These rows were painted above; a second blend would darken the crossing.
            if (row >= top && row <= bottom) continue;
            for (int col = left; col <= right; ++col) blend(image->pixel(col, row), red, alpha);
        }

        // The circle's ring, a stroke of its own.
        const auto [ringTop, ringBottom] = band(y, radius + half, height);
        // The box reaches to the ring's outer edge. For a 1600-wide image the radius is 20 and
        // half is 2, so pixels at distances 18 to 22 are painted.
        const auto [ringLeft, ringRight] = band(x, radius + half, width);
        for (int row = ringTop; row <= ringBottom; ++row) {
            for (int col = ringLeft; col <= ringRight; ++col) {
                const double distance = std::hypot(col + 0.5 - x, row + 0.5 - y);
                if (std::abs(distance - radius) <= half) blend(image->pixel(col, row), red, alpha);
            }
        }
    }
    return encodePng(*image);
}

}  // namespace quorlane::AgentVerbose
