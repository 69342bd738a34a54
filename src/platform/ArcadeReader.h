// The arcade-controller key reader: the hidden key input of the game view. An arcade controller
// of this kind is a keyboard to the system: each of its twelve inputs types one letter when it
// goes down and another when it comes up. The reader keeps the controller's state bits and
// reports each change to its delegate (the game view, which hands it to the runner as pad 0).
//
// The key map (letter down / letter up -> state bit):
//   stick up W/E 0x1, right D/C 0x2, down X/Z 0x4, left A/Q 0x8,
//   buttons Y/T 0x10, H/R 0x20, U/F 0x40, J/N 0x80, I/M 0x100, K/P 0x200, O/G 0x400, L/V 0x800.
// Keys are read by their key codes (HID usages, the places of those letters on a US keyboard),
// as the controller sends them, whatever layout the system's keyboard has.
//
// The reader takes keys only while active. It is made on the game's first running frame and
// activated when the host's --arcade-reader option or the configuration key "QZArcadeReader"
// (Info.plist, or [iOS] in options.ini) asks for it; otherwise every key stays a key.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>

class ArcadeReader {
 public:
  using ButtonFn = std::function<void(int bit, bool down)>;
  explicit ArcadeReader(ButtonFn delegate) : m_delegate(std::move(delegate)) {}

  void Activate() { m_active = true; }
  bool Active() const { return m_active; }
  // A key went down: true when the reader took it (a letter of the map, while active); a change
  // of state goes to the delegate.
  bool KeyDown(int usage);
  // A key came up: true when it is one the reader takes (its release is the reader's too, so the
  // game sees neither half of the press).
  bool KeyUp(int usage) const;
  uint32_t State() const { return m_state; }

  // The map: the state bit the key of a letter sets (`down`) or clears; 0 when it is not in it.
  static int BitOf(int usage, bool* down);

 private:
  ButtonFn m_delegate;
  bool m_active = false;
  uint32_t m_state = 0;
};

// Whether the configuration asks for the reader: "QZArcadeReader" is 1, true or yes (any case).
bool ArcadeReader_Requested();
