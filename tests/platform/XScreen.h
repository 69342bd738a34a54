// What the X server of DISPLAY shows, read over a connection of the test's own (Xlib's names
// stay out of the tests). While the connection is open the server has a client, so it does not
// reset when a window host closes its own (a reset drops connections made meanwhile, such as
// the next window host's).
#pragma once
#include <array>
#include <cstdint>

struct _XDisplay;

class XScreen {
 public:
  XScreen();
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;
  bool Open() const { return m_display != nullptr; }
  // The RGB at (x, y) of the one mapped top-level window of width x height, with alpha 255; all
  // zero when there is no such window.
  std::array<uint8_t, 4> ShownPixel(int width, int height, int x, int y);

 private:
  _XDisplay* m_display;
};
