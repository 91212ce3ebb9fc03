/*
 * Draws a 50 by 50 picture pixel by pixel: each pixel centre is measured against signed distances
 * to a disc, a head circle and a stretched shoulder circle, and each shape's colour is blended
 * over the pixel by its coverage.
 */
#include <algorithm>
#include <cmath>

#include "common/mark_pictures.h"
#include "launcher/form_main.h"

using draw::Blend;
using draw::Coverage;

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
      // The larger of two distances keeps only where both shapes cover, so the shoulders are cut
      // off at radius 22.5, inside the badge's 24.
      double body = std::max(shoulders, std::hypot(px - 25, py - 25) - 22.5);
      pixel = Blend(pixel, 0xFFFFFFFF, Coverage(head));
      pixel = Blend(pixel, 0xFFFFFFFF, Coverage(body));
    }
  return picture;
}
