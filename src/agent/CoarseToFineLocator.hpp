#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "agent/ImageTiling.hpp"
#include "agent/PixelTransform.hpp"
#include "agent/RegionLocating.hpp"

namespace quorlane {

// A vision-language model that can pick a grid tile and point at a target.
class RegionVLM {
public:
    virtual ~RegionVLM() = default;
    // The tile holding the target, numbered as ImageTiling numbers them; below 1: not visible.
    virtual int chooseTile(const std::vector<std::uint8_t>& imageData, int grid, const std::string& target,
                           std::stop_token stop) = 0;
    // The target in the given image's pixels.
    virtual std::optional<Point> pinpoint(const std::vector<std::uint8_t>& imageData, const std::string& target,
                                          std::stop_token stop) = 0;
};

// A part of an image, cut out (and possibly scaled up) as PNG.
struct CroppedImage {
    std::vector<std::uint8_t> png;
    Size size;
    PixelTransform step;  // parent pixels to crop pixels
    bool operator==(const CroppedImage&) const = default;
};

class TileImaging {
public:
    virtual ~TileImaging() = default;
    // `longSide`: the longer side of the observation's screenshot, the same for every zoom.
    virtual std::optional<CroppedImage> cropTile(const std::vector<std::uint8_t>& imageData, const Rect& region,
                                                 double longSide, std::stop_token stop) = 0;
};

// Finds a target by zooming: the model names the grid tile that holds it, the tile becomes the
// new image, and after a few zooms the model points at it; the point goes back through every crop
// to the desktop.
class CoarseToFineLocator final : public RegionLocating {
public:
    using StepReport = std::function<void(const LocateStep&)>;

    // Grids below 2 give 2.
    CoarseToFineLocator(std::shared_ptr<RegionVLM> vlm, std::shared_ptr<TileImaging> tiler, int grid, StepReport onStep = {})
        : vlm_(std::move(vlm)), tiler_(std::move(tiler)), grid_(std::max(grid, 2)), onStep_(std::move(onStep)) {}

    int grid() const { return grid_; }
    std::optional<LocatedPoint> locate(const std::string& target, const AgentObservation& observation,
                                       const LocateBudget& budget, std::stop_token stop) override;

private:
    void report(LocateStep step) const {
        if (onStep_) onStep_(step);
    }

    std::shared_ptr<RegionVLM> vlm_;
    std::shared_ptr<TileImaging> tiler_;
    int grid_;
    StepReport onStep_;
};

}  // namespace quorlane
