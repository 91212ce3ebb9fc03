#pragma once
// Small PE images for tests: one ".rsrc" section holding a version resource, or none.

#include <cstdint>
#include <string>

struct TestPeImageOptions {
  bool pe32Plus = false;
  bool withVersionResource = true;
  bool badFixedInfoSignature = false;
  uint16_t resourceType = 16;  // RT_VERSION
};

std::string BuildTestPeImage(uint32_t fileVersionMS, uint32_t fileVersionLS, const TestPeImageOptions& options = {});
