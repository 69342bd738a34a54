/*
 * Answers the window's questions about orientation and edges from global runner state, and passes
 * gestures on to the game view or the input state. ViewDidLoad publishes the controller. A text
 * field being edited shifts viewFrame upwards: beginning saves the frame, TextFieldAnimate places
 * it, and ending puts the saved frame back.
 */
#include "platform/RootViewController.h"

#include <algorithm>
#include <cmath>

#include "foundation/system/DebugConsole.h"
#include "platform/GameView.h"
#include "runner/HostState.h"
#include "runner/RunnerSeam.h"

RunnerViewController* g_RootViewController = nullptr;

namespace {
constexpr int kDeviceFaceUp = 5, kDeviceFaceDown = 6;
}

void RunnerViewController::ViewDidLoad() {
  g_RootViewController = this;
  viewLoaded = true;
  g_EdgeDeferral = 0;
  if (g_GameView) g_GameView->Renderer()->SafeArea_PostEvent();
}

void RunnerViewController::ViewWillLayoutSubviews() { g_PresentFlag = 0; }
void RunnerViewController::ViewDidAppear() { KV_LOG("View did appear\n"); }
void RunnerViewController::ViewDidDisappear() { KV_LOG("View did disappear\n"); }

uint32_t RunnerViewController::SupportedInterfaceOrientations() const { return Orientation_PlatformMask(g_OrientationMask); }

bool RunnerViewController::ShouldAutorotate(int deviceOrientation) {
  if (inTextField) TextFieldAnimate();
  const int s = g_StatusBarOrientation;
  // With a known status bar orientation the mask alone decides, and the device's own orientation
  // is not consulted.
  if (s >= kStatusPortrait && s <= kStatusLandscapeLeft) return Orientation_Allows(g_OrientationMask, s);
  return deviceOrientation != kDeviceFaceUp && deviceOrientation != kDeviceFaceDown;
}

bool RunnerViewController::ShouldAutorotateToInterfaceOrientation(int orientation) const {
  return Orientation_Allows(g_OrientationMask, orientation);
}

bool RunnerViewController::PrefersHomeIndicatorAutoHidden() const { return g_EdgeDeferral == 0; }
int RunnerViewController::PreferredScreenEdgesDeferringSystemGestures() const { return g_EdgeDeferral ? 15 : 0; }

void RunnerViewController::RespondToTapGesture(double x, double y) {
  if (g_GameView) g_GameView->RecordTapGesture(x, y);
}

void RunnerViewController::RespondToHoverGesture(int state, double x, double y) {
  if (g_GameView && state >= 1 && state <= 3)
    g_GameView->UpdateMousePos(0, int(x * g_DisplayScale), int(y * g_DisplayScale));
}

void RunnerViewController::RespondToScrollWheelGesture(int state, double translationY) {
  // The sign is turned round: a translation of -3 adds 3 to the wheel. Movement accumulates here.
  if (state >= 1 && state <= 3) g_IOInputState.wheel -= float(translationY);
}

// A field centred in the top fifth of the view moves it by 0, one in the bottom fifth by 162, with
// a linear rise between. For a view at 0 of height 1000 and a field at 480 of height 40, the
// centre is 500, the fraction (500 - 200) / 600 = 0.5 and the result 81.
double TextField_AnimatedDistance(const ViewRect& field, const ViewRect& view) {
  double fraction = (field.y + 0.5 * field.height - view.y - 0.2 * view.height) / (0.6 * view.height);
  fraction = std::clamp(fraction, 0.0, 1.0);
  return std::floor(fraction * 162.0);
}

void RunnerViewController::TextFieldDidBeginEditing(const ViewRect& fieldInWindow) {
  originalFrameTextField = viewFrame;
  textFieldRect = fieldInWindow;
  inTextField = true;
  TextFieldAnimate();
}

void RunnerViewController::TextFieldAnimate() {
  animatedDistance = TextField_AnimatedDistance(textFieldRect, viewFrame);
  // The shift is applied to the saved frame, so a repeated call replaces the earlier shift instead
  // of adding to it.
  viewFrame = originalFrameTextField;
  viewFrame.y -= animatedDistance;
}

void RunnerViewController::TextFieldDidEndEditing() {
  inTextField = false;
  viewFrame = originalFrameTextField;
}

void Orientation_ApplyLock() {
  const int s = g_StatusBarOrientation;
  if (Orientation_Allows(g_OrientationMask, s)) return;
  g_StatusBarOrientation = Orientation_LockTarget(s, g_OrientationMask);
}
