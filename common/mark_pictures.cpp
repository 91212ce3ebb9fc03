/*
 * Draws antialiased marks pixel by pixel. Each pixel centre's distance to the nearer of two
 * segments, less the half width, becomes a coverage from 0 to 1. That coverage blends the mark
 * colour over a transparent white ground. Coverage, Blend and SegmentDistance are the steps, and
 * TwoStrokeMark joins them for the tick and the cross.
 */
#include "common/mark_pictures.h"

#include <algorithm>
#include <cmath>

namespace draw {

// A pixel centre on the stroke edge (distance 0) is half covered; 0.5 inside is fully covered and
// 0.5 outside not at all.
double Coverage(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

uint32_t Blend(uint32_t under, uint32_t colour, double alpha) {
  auto channel = [&](int shift) {
    double a = (under >> shift) & 0xFF, b = (colour >> shift) & 0xFF;
    // Channels mix linearly: 0 under 255 at alpha 0.5 gives 127.5, which lround takes away from
    // zero to 128.
    return static_cast<uint32_t>(std::lround(a + (b - a) * alpha)) << shift;
  };
  uint32_t underAlpha = under >> 24;
  // Over a transparent ground underAlpha is 0, so the result's alpha is 255 times the coverage.
  uint32_t outAlpha = static_cast<uint32_t>(std::lround(underAlpha + (255 - underAlpha) * alpha));
  return (outAlpha << 24) | channel(16) | channel(8) | channel(0);
}

double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay;
  // t is the point's projection onto the segment, clamped so that points beyond either end measure
  // their distance to that end.
  double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

}  // namespace draw

namespace {

struct TStroke {
  double ax, ay, bx, by;
};

// A 16-pixel mark of two strokes of the given half width, on a transparent ground.
TPicture TwoStrokeMark(TStroke first, TStroke second, uint32_t colour, double halfWidth) {
  TPicture picture = TPicture::Filled(16, 16, 0x00FFFFFF);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Sampling at the pixel centre matches the stroke coordinates, which also lie on half
      // pixels.
      const double px = x + 0.5, py = y + 0.5;
      const double d = std::min(draw::SegmentDistance(px, py, first.ax, first.ay, first.bx, first.by),
                                draw::SegmentDistance(px, py, second.ax, second.ay, second.bx, second.by));
      uint32_t& pixel = picture.Pixels[static_cast<size_t>(y * 16 + x)];
      pixel = draw::Blend(pixel, colour, draw::Coverage(d - halfWidth));
    }
  return picture;
}

}  // namespace

TPicture OkImage() { return TwoStrokeMark({2.5, 8.5, 6.5, 12.5}, {6.5, 12.5, 13.5, 3.5}, 0xFF2E9E3E, 1.4); }

TPicture CancelImage() { return TwoStrokeMark({3.5, 3.5, 12.5, 12.5}, {12.5, 3.5, 3.5, 12.5}, 0xFFD03030, 1.3); }
