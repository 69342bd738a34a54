/*
 * Reads a pixel back from the server: it walks the root window's children and stops at the first
 * viewable one of the wanted size, leaving the result all zero if none matches or the connection
 * failed to open.
 */
#include "XScreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

XScreen::XScreen() : m_display(XOpenDisplay(nullptr)) {}

XScreen::~XScreen() {
  if (m_display) XCloseDisplay(m_display);
}

std::array<uint8_t, 4> XScreen::ShownPixel(int width, int height, int x, int y) {
  std::array<uint8_t, 4> result = {};
  if (!m_display) return result;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count);
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(m_display, children[i], &a) || a.map_state != IsViewable || a.width != width ||
        a.height != height)
      continue;
    if (XImage* image = XGetImage(m_display, children[i], x, y, 1, 1, AllPlanes, ZPixmap)) {
      // The shifts expect red in the high byte of a 24-bit value: 0x00FF00 gives {0, 255, 0, 255}.
      const unsigned long p = XGetPixel(image, 0, 0);
      result = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255};
      XDestroyImage(image);
    }
    break;
  }
  if (children) XFree(children);
  return result;
}
