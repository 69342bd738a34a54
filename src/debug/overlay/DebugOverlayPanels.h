// The overlay windows that look into other subsystems: memory and the collector, audio, the
// texture pages, the texture groups and the flex-panel tester; with the bits of their
// arithmetic that the tests check on their own. Plots are drawn on ImGui's draw list (the
// overlay has no plotting library).
#pragma once
#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

class KVDebugWindow;

// A full-width plot of `height` pixels over the given ranges: its lines, the legend at the top
// right laid out horizontally, and the axis labels (when given) at the bottom and top left.
struct PlotLine {
  const char* label;
  uint32_t colour;
  std::vector<ImVec2> points;
};
void DebugOverlay_DrawPlot(const char* id, float height, double xMin, double xMax, double yMin, double yMax,
                           const std::vector<PlotLine>& lines, const char* xLabel = nullptr,
                           const char* yLabel = nullptr);

KVDebugWindow* KVMemoryWindow_Create();
KVDebugWindow* KVAudioWindow_Create();
KVDebugWindow* KVTextureGroupWindow_Create();
KVDebugWindow* KVTextureView_Create();
KVDebugWindow* KVFlexPanelWindow_Create();

// A history of the newest values, at most `limit` (the memory window keeps 999 of each figure).
template <class T>
struct OverlayHistory {
  explicit OverlayHistory(size_t limit) : limit(limit) { values.reserve(limit + 1); }
  void Add(T v) {
    if (values.size() >= limit) values.erase(values.begin());
    values.push_back(v);
  }
  size_t limit;
  std::vector<T> values;
};
// The first frame the memory plots show: the last 1000 frames drawn.
int32_t KVMemoryWindow_PlotStart(int32_t framesDrawn);

// The audio window's signal plot: the range of samples seen so far only widens.
struct AudioPlotState {
  const float* samples = nullptr;
  int32_t frames = 0, channels = 0, channel = 0;
  double smallest = 0, largest = 0;
};
// Sample i of the plotted channel, widening the seen range.
double KVAudioWindow_Sample(int32_t i, AudioPlotState* state);
// The plot's y range: the seen range padded by half its size (0.5 when it is flat).
void KVAudioWindow_YRange(const AudioPlotState& state, double* low, double* high);
// The text colour (0xAABBGGRR) of a source row by its state; 0 for states that are not listed.
uint32_t KVAudioWindow_StateColour(int32_t state);

// The texture view's image: the largest power of two not above (available width - 1) wide, its
// height in the page's proportion.
void KVTextureView_ImageSize(float available, int32_t pageWidth, int32_t pageHeight, float* width, float* height);
// The zoom tooltip: the side of the region shown (display pixels) and of the tooltip image.
void KVTextureView_Zoom(int32_t zoom, float* region, float* side);

// The texture groups the group window lists: in use and not internal ("__QZ__" names).
std::vector<int32_t> KVTextureGroupWindow_Listed();
const char* KVTextureGroupWindow_StatusText(int32_t status);

// The flex-panel tester without its window: the sample layout, a parse of layout text (the
// message: json-c's or the flex panels' error, empty for a good layout, which then replaces the
// last good one), and the boxes of the last good layout in pre-order (absolute positions below
// the root, laid out for a 1920 x 1080 owner) with their colours.
extern const char kFlexPanelSample[];
struct FlexPanelBox {
  float x, y, width, height;
  uint32_t colour;
};
struct FlexPanelTester {
  ~FlexPanelTester();
  void Parse(const char* text);
  std::vector<FlexPanelBox> Boxes();
  int64_t root = -1;  // the node-table index of the last good layout's root
  std::string message;
};
