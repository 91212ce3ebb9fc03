#pragma once
// The process-wide screen object: the pixels per inch that forms scale by, and the cursor shown
// over every form of the application.

#include <cstdint>

enum TCursor : int32_t {
  crDefault = 0,
  crArrow = -2,
  crHourGlass = -11,
  crSQLWait = -17,
};

class TScreen {
 public:
  // Read from the back-end's primary screen when one is installed; 96 headless.
  int32_t PixelsPerInch() const { return pixelsPerInch_; }
  void SetPixelsPerInch(int32_t value) { pixelsPerInch_ = value; }

  TCursor Cursor() const { return cursor_; }
  // Tells the back-end, which shows the cursor over the whole application.
  void SetCursor(TCursor value);

 private:
  int32_t pixelsPerInch_ = 96;
  TCursor cursor_ = crDefault;
};

TScreen& Screen();
