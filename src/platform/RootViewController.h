// RunnerViewController: the window's root view controller. It decides the orientations the
// game allows, turns pointer gestures (tap, hover, scroll) into input, keeps the edge
// deferral preferences and moves the view out of the way of an edited text field.
#pragma once
#include <cstdint>

struct ViewRect {
  double x, y, width, height;
};

class RunnerViewController {
 public:
  // Records itself as the root view controller, clears the edge deferral and posts the
  // safe-area event. (The message box object is the runner's; the host's events are the
  // gestures.)
  void ViewDidLoad();
  // The frame is laid out again: nothing is presented for this step.
  void ViewWillLayoutSubviews();
  // The window was shown or hidden.
  void ViewDidAppear();
  void ViewDidDisappear();

  uint32_t SupportedInterfaceOrientations() const;
  bool ShouldAutorotate(int deviceOrientation);
  bool ShouldAutorotateToInterfaceOrientation(int orientation) const;
  bool PrefersStatusBarHidden() const { return true; }
  bool PrefersHomeIndicatorAutoHidden() const;
  int PreferredScreenEdgesDeferringSystemGestures() const;

  // Gesture states: 1 began, 2 changed, 3 ended. Positions are view points.
  void RespondToTapGesture(double x, double y);
  void RespondToHoverGesture(int state, double x, double y);
  void RespondToScrollWheelGesture(int state, double translationY);

  void TextFieldDidBeginEditing(const ViewRect& fieldInWindow);
  void TextFieldAnimate();
  void TextFieldDidEndEditing();

  // The view's place and whether it is shown in a window (a minimised window is not).
  bool IsPortrait() const { return viewFrame.height >= viewFrame.width; }
  bool ViewHasWindow() const { return viewLoaded && hasWindow; }

  ViewRect viewFrame = {0, 0, 0, 0};
  bool viewLoaded = false, hasWindow = true;
  double animatedDistance = 0;
  ViewRect originalFrameTextField = {}, textFieldRect = {};
  bool inTextField = false;
};

extern RunnerViewController* g_RootViewController;

// Turns the status bar into an orientation the game allows.
void Orientation_ApplyLock();
// How far (in points) the view moves up for a field, from the field and the view's bounds,
// both in window coordinates.
double TextField_AnimatedDistance(const ViewRect& field, const ViewRect& view);
