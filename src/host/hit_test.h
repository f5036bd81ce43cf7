#pragma once

#include <Qt>
#include <QtGlobal>

#include <cstdint>
#include <optional>

namespace velorune::host {

// A rectangle in physical pixels of the main window's client area. It holds
// its left and top edges, not its right and bottom ones, so an empty
// rectangle holds nothing.
struct HitRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    bool contains(qint64 x, qint64 y) const { return left <= x && x < right && top <= y && y < bottom; }
    bool operator==(const HitRect&) const = default;
};

// Where the application draws its title bar and its three caption buttons.
struct HitTestBounds {
    HitRect titleBar;
    HitRect maximize;
    HitRect minimize;
    HitRect close;

    bool operator==(const HitTestBounds&) const = default;
};

// What a point of the frameless window acts as.
enum class HitRegion {
    Client,
    Caption,
    MinimizeButton,
    MaximizeButton,
    CloseButton,
    Left,
    Right,
    Top,
    Bottom,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
};

// A size in device-independent pixels at the given dots per inch (96 is one
// to one), rounded to the nearest pixel, halves away from zero.
int scaleToDpi(int value, int dpi);

// The window's own caption: the band at the top with three button slots at
// its right edge (close rightmost, then maximise, then minimise), then the
// application's buttons, then the resize borders (not while maximised), then
// the application's title bar; everything else is the application's.
// Point and client size are physical pixels; bounds are empty until the
// application has sent its rectangles.
HitRegion hitTestNonClient(qint64 x, qint64 y, qint64 clientWidth, qint64 clientHeight, int dpi, bool maximized,
                           const std::optional<HitTestBounds>& bounds);

// The window edges a resize region drags; none for the other regions.
Qt::Edges resizeEdges(HitRegion region);

} // namespace velorune::host
