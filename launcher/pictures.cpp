#include <algorithm>
#include <cmath>

#include "launcher/form_main.h"

namespace {

// Coverage of a pixel by a shape given as a signed distance (negative inside), smoothed over
// one pixel so the edges are not jagged.
double Coverage(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

uint32_t Blend(uint32_t under, uint32_t colour, double alpha) {
  auto channel = [&](int shift) {
    double a = (under >> shift) & 0xFF, b = (colour >> shift) & 0xFF;
    return static_cast<uint32_t>(std::lround(a + (b - a) * alpha)) << shift;
  };
  uint32_t underAlpha = under >> 24;
  uint32_t outAlpha = static_cast<uint32_t>(std::lround(underAlpha + (255 - underAlpha) * alpha));
  return (outAlpha << 24) | channel(16) | channel(8) | channel(0);
}

double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay;
  double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

}  // namespace

TPicture LoginPicture() {
  TPicture picture = TPicture::Filled(50, 50, 0x00FFFFFF);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x) {
      double px = x + 0.5, py = y + 0.5;
      uint32_t& pixel = picture.Pixels[static_cast<size_t>(y * 50 + x)];
      // A round badge with a head and shoulders.
      pixel = Blend(pixel, 0xFF2F6FB5, Coverage(std::hypot(px - 25, py - 25) - 24));
      double head = std::hypot(px - 25, py - 19) - 8.5;
      double shoulders = std::max(std::hypot((px - 25) / 1.45, py - 44) - 12.5, 0.0 - 0.0);
      double body = std::max(shoulders, std::hypot(px - 25, py - 25) - 22.5);
      pixel = Blend(pixel, 0xFFFFFFFF, Coverage(head));
      pixel = Blend(pixel, 0xFFFFFFFF, Coverage(body));
    }
  return picture;
}

TPicture OkImage() {
  TPicture picture = TPicture::Filled(16, 16, 0x00FFFFFF);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      double px = x + 0.5, py = y + 0.5;
      double d = std::min(SegmentDistance(px, py, 2.5, 8.5, 6.5, 12.5), SegmentDistance(px, py, 6.5, 12.5, 13.5, 3.5));
      uint32_t& pixel = picture.Pixels[static_cast<size_t>(y * 16 + x)];
      pixel = Blend(pixel, 0xFF2E9E3E, Coverage(d - 1.4));
    }
  return picture;
}

TPicture CancelImage() {
  TPicture picture = TPicture::Filled(16, 16, 0x00FFFFFF);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      double px = x + 0.5, py = y + 0.5;
      double d = std::min(SegmentDistance(px, py, 3.5, 3.5, 12.5, 12.5), SegmentDistance(px, py, 12.5, 3.5, 3.5, 12.5));
      uint32_t& pixel = picture.Pixels[static_cast<size_t>(y * 16 + x)];
      pixel = Blend(pixel, 0xFFD03030, Coverage(d - 1.3));
    }
  return picture;
}
