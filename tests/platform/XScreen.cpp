#include "XScreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

std::array<uint8_t, 4> XScreen_ShownPixel(int width, int height, int x, int y) {
  std::array<uint8_t, 4> result = {};
  Display* display = XOpenDisplay(nullptr);
  if (!display) return result;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable || a.width != width ||
        a.height != height)
      continue;
    if (XImage* image = XGetImage(display, children[i], x, y, 1, 1, AllPlanes, ZPixmap)) {
      const unsigned long p = XGetPixel(image, 0, 0);
      result = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255};
      XDestroyImage(image);
    }
    break;
  }
  if (children) XFree(children);
  XCloseDisplay(display);
  return result;
}
