/*
 * Maps a point in the window to the region it acts as, and a resize region to the edges it drags.
 * hitTestNonClient tries the fixed caption buttons, the supplied button bounds, the resize border
 * and the title bar in that order, and the first match wins. Sizes are given for 96 dpi and scaled
 * first.
 */
#include "host/hit_test.h"

namespace velorune::host {
namespace {

constexpr int kCaptionBandDip = 36;
constexpr int kCaptionButtonDip = 46;
// A resize border as wide as the padded frame of a system window (4 + 4).
constexpr int kPaddedBorderDip = 4;
constexpr int kFrameDip = 4;

} // namespace

// Rounds to nearest, halves away from zero: 46 at 120 dpi is (5520 + 48) / 96 = 58. The 64-bit
// product cannot overflow.
int scaleToDpi(int value, int dpi)
{
    const qint64 product = qint64(value) * dpi;
    const qint64 half = product >= 0 ? 48 : -48;
    return int((product + half) / 96);
}

HitRegion hitTestNonClient(qint64 x, qint64 y, qint64 clientWidth, qint64 clientHeight, int dpi, bool maximized,
                           const std::optional<HitTestBounds>& bounds)
{
    const qint64 band = scaleToDpi(kCaptionBandDip, dpi);
    const qint64 button = scaleToDpi(kCaptionButtonDip, dpi);

    // The button test also keeps the division below from dividing by zero.
    if (y >= 0 && y < band && button > 0) {
        const qint64 fromRight = clientWidth - x;
        // In an 800 pixel wide window at 96 dpi, x from 754 to 799 is close, 708 to 753 maximize
        // and 662 to 707 minimize.
        if (fromRight <= 3 * button) {
            // Division toward zero: the rightmost pixel column is close.
            switch ((fromRight - 1) / button) {
            case 0:
                return HitRegion::CloseButton;
            case 1:
                return HitRegion::MaximizeButton;
            case 2:
                return HitRegion::MinimizeButton;
            default:
                break;
            }
        }
    }

    if (bounds) {
        if (bounds->maximize.contains(x, y))
            return HitRegion::MaximizeButton;
        if (bounds->minimize.contains(x, y))
            return HitRegion::MinimizeButton;
        if (bounds->close.contains(x, y))
            return HitRegion::CloseButton;
    }

    // A maximized window has no resize border. Corners are tested before sides, which would
    // otherwise claim them.
    if (!maximized) {
        const qint64 border = scaleToDpi(kPaddedBorderDip, dpi) + scaleToDpi(kFrameDip, dpi);
        const bool left = x < border;
        const bool right = x >= clientWidth - border;
        const bool top = y < border;
        const bool bottom = y >= clientHeight - border;
        if (top && left)
            return HitRegion::TopLeft;
        if (top && right)
            return HitRegion::TopRight;
        if (bottom && left)
            return HitRegion::BottomLeft;
        if (bottom && right)
            return HitRegion::BottomRight;
        if (left)
            return HitRegion::Left;
        if (right)
            return HitRegion::Right;
        if (top)
            return HitRegion::Top;
        if (bottom)
            return HitRegion::Bottom;
    }

    // Tested after the border, so the title bar's outer pixels still resize.
    if (bounds && bounds->titleBar.contains(x, y))
        return HitRegion::Caption;
    return HitRegion::Client;
}

Qt::Edges resizeEdges(HitRegion region)
{
    switch (region) {
    case HitRegion::Left:
        return Qt::LeftEdge;
    case HitRegion::Right:
        return Qt::RightEdge;
    case HitRegion::Top:
        return Qt::TopEdge;
    case HitRegion::Bottom:
        return Qt::BottomEdge;
    case HitRegion::TopLeft:
        return Qt::TopEdge | Qt::LeftEdge;
    case HitRegion::TopRight:
        return Qt::TopEdge | Qt::RightEdge;
    case HitRegion::BottomLeft:
        return Qt::BottomEdge | Qt::LeftEdge;
    case HitRegion::BottomRight:
        return Qt::BottomEdge | Qt::RightEdge;
    // The caption, the buttons and the client area have no edges to drag.
    default:
        return {};
    }
}

} // namespace velorune::host
