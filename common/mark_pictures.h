#pragma once
// Small pictures drawn in code for the image lists of the forms, and the drawing steps they are
// made of (pixels are 0xAARRGGBB).

#include <cstdint>

#include "platform/ui/std_controls.h"

namespace draw {
// Coverage of a pixel by a shape given as a signed distance (negative inside), smoothed over
// one pixel so the edges are not jagged.
double Coverage(double distance);
// `colour` laid over `under` with the given opacity.
uint32_t Blend(uint32_t under, uint32_t colour, double alpha);
// Distance of the point (px, py) from the segment a-b.
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by);
}  // namespace draw

// The 16-pixel accept mark (a green tick) and cancel mark (a red cross).
TPicture OkImage();
TPicture CancelImage();
