/*
 * Narrows a screenshot down tile by tile until the model can point at the target, then turns that
 * point into desktop coordinates. Each crop replaces the working image and adds its step to the
 * coordinate chain; the two must change together, or the final point resolves to the wrong place.
 */
#include "agent/CoarseToFineLocator.hpp"

#include <algorithm>

#include "agent/CoordinateChain.hpp"

namespace quorlane {

std::optional<LocatedPoint> CoarseToFineLocator::locate(const std::string& target, const AgentObservation& observation,
                                                        const LocateBudget& budget, std::stop_token stop) {
    if (!observation.imageData) return std::nullopt;
    CoordinateChain chain =
        observation.chain ? *observation.chain
                          : CoordinateChain::forObservation(observation, ModelCoordinateSpace::imagePixels());
    std::vector<std::uint8_t> image = *observation.imageData;
    Size size = observation.pixelSize;
    const double longSide = std::max(size.width, size.height);
    int depth = 0;
    int calls = 0;

    if (budget.maxDepth > 0) {
        while (true) {
            if (std::min(size.width, size.height) / grid_ < budget.minTileSize) break;
            // Keeps one call back for pinpointing: with maxCalls 3, at most two tiles are chosen.
            if (depth == std::max(budget.maxCalls - 1, 0)) break;
            if (stop.stop_requested()) return std::nullopt;
            const int tile = vlm_->chooseTile(image, grid_, target, stop);
            ++calls;
            if (tile < 1) {
                report({LocateStep::NotVisible{depth}});
                return std::nullopt;
            }
            const auto tiles = ImageTiling::tiles(size, grid_);
            const auto found = std::find_if(tiles.begin(), tiles.end(), [&](const auto& t) { return t.label == tile; });
            // A number outside the grid, like a failed crop below, ends the zooming but not the
            // search: the model points in the image reached so far.
            if (found == tiles.end()) break;
            auto crop = tiler_->cropTile(image, found->rect, longSide, stop);
            if (!crop) break;
            report({LocateStep::Zoomed{depth, tile, found->rect}});
            chain = chain.appending(crop->step);
            image = std::move(crop->png);
            if (depth + 1 == budget.maxDepth) break;
            ++depth;
            size = crop->size;
        }
    }

    // The loop already spares a call, so the budget test only bites when maxCalls is zero or less.
    if (calls >= budget.maxCalls || stop.stop_requested()) return std::nullopt;
    const auto point = vlm_->pinpoint(image, target, stop);
    if (!point) return std::nullopt;
    const Point desktop = chain.resolveToDesktop(*point);
    const Rect& bounds = observation.displayBounds;
    // Points exactly on the display's edges count as inside.
    const bool inside = bounds.minX() <= desktop.x && desktop.x <= bounds.maxX() && bounds.minY() <= desktop.y &&
                        desktop.y <= bounds.maxY();
    if (!inside) {
        report({LocateStep::NotVisible{-1}});
        return std::nullopt;
    }
    report({LocateStep::Pinpointed{desktop}});
    return LocatedPoint{desktop, 1.0};
}

}  // namespace quorlane
