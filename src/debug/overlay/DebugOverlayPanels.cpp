/*
 * Draws five ImGui debug windows, for memory, audio, texture groups, texture pages and flex
 * layouts, and the line plot that the first two share. Each window is a KVDebugWindow whose Render
 * gathers its figures, draws them between Begin and End, and calls StoreCollapsed before End. The
 * window classes are private to this source, so other code gets them through the create functions
 * at the end. The sums behind the drawing, such as axis ranges, image sizes and status texts, sit
 * in plain functions that make no ImGui calls. The flex window hands its text to a
 * FlexPanelTester, which turns JSON into a node tree and gives back boxes to paint.
 */
#include "debug/overlay/DebugOverlayPanels.h"

#include <imgui.h>
#include <json-c/json.h>
#include <yoga/Yoga.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "debug/overlay/DebugOverlayWindows.h"
#include "debug/overlay/ImGui_KV.h"
#include "foundation/formats/JSON.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RValue.h"
#include "graphics/Batch.h"
#include "graphics/RenderState.h"
#include "graphics/TextureGroups.h"
#include "graphics/TextureLookup.h"
#include "qzal/QZAL_Engine.h"
#include "qzal/QZAL_Library.h"
#include "ui/FlexPanel.h"
#include "vm/VM_Exception.h"

namespace {

// ---- Plots ----

constexpr uint32_t kPlotColours[] = {IM_COL32(76, 114, 176, 255), IM_COL32(221, 132, 82, 255), IM_COL32(85, 168, 104, 255),
                                     IM_COL32(196, 78, 82, 255), IM_COL32(129, 114, 179, 255), IM_COL32(147, 120, 96, 255)};

}  // namespace

// Maps data to pixels in a box as wide as the space left: x grows from the left edge, and y is
// measured up from the bottom edge because screen y runs downwards. With xMin 0, xMax 1000 and a
// 500 pixel box, x = 250 lands 125 pixels from the left.
void DebugOverlay_DrawPlot(const char* id, float height, double xMin, double xMax, double yMin, double yMax,
                           const std::vector<PlotLine>& lines, const char* xLabel, const char* yLabel) {
  // ImGui asserts on an invisible button of zero width, so a window with no room left still gets
  // one pixel.
  const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, 1.0f), height);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // Drawing through the draw list does not move the layout cursor; this button reserves the area
  // so that later widgets land below the plot.
  ImGui::InvisibleButton(id, size);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 q(p.x + size.x, p.y + size.y);
  dl->AddRectFilled(p, q, ImGui::GetColorU32(ImVec4(0.2f, 0.2f, 0.2f, g_DebugOverlaySettings.alpha)));
  // Points outside the given range are cut off at the box instead of spilling over other widgets.
  // Passing true also keeps the clip inside the window's own one.
  dl->PushClipRect(p, q, true);
  // An empty or reversed range would divide by zero or flip the plot, so its span counts as 1.
  const double xSpan = xMax > xMin ? xMax - xMin : 1, ySpan = yMax > yMin ? yMax - yMin : 1;
  std::vector<ImVec2> mapped;
  for (const PlotLine& line : lines) {
    // The buffer is reused from line to line, so it must be emptied first.
    mapped.clear();
    for (const ImVec2& v : line.points)
      mapped.emplace_back(p.x + float((v.x - xMin) / xSpan) * size.x, q.y - float((v.y - yMin) / ySpan) * size.y);
    // A polyline needs two points; a series with one sample shows only its legend entry.
    if (mapped.size() >= 2) dl->AddPolyline(mapped.data(), int(mapped.size()), line.colour, 0, 1.0f);
  }
  float x = q.x - 4;
  const float square = ImGui::GetTextLineHeight() * 0.6f;
  // The legend is laid out from the right edge leftwards, so the lines are walked backwards to
  // read in their given order. With a 30 pixel label and an 8 pixel square, the text starts 34
  // pixels from the edge, the square 45, and the next label ends at 55. The test comes before the
  // decrement, which lets the unsigned index stop at zero.
  for (size_t i = lines.size(); i-- > 0;) {
    const float w = ImGui::CalcTextSize(lines[i].label).x;
    x -= w;
    dl->AddText(ImVec2(x, p.y + 2), IM_COL32_WHITE, lines[i].label);
    x -= square + 3;
    dl->AddRectFilled(ImVec2(x, p.y + 4), ImVec2(x + square, p.y + 4 + square), lines[i].colour);
    x -= 10;
  }
  if (xLabel) dl->AddText(ImVec2(p.x + size.x * 0.5f, q.y - ImGui::GetTextLineHeight() - 2), IM_COL32_WHITE, xLabel);
  if (yLabel) dl->AddText(ImVec2(p.x + 4, p.y + 2), IM_COL32_WHITE, yLabel);
  dl->PopClipRect();
}

namespace {

// Finds one y range that covers both series. Two empty series give 0 to 1, and a flat one is
// widened by half a unit each way, so values that are all 12 give 11.5 to 12.5 and run through the
// middle of the plot.
template <class T>
void FitRange(const std::vector<T>& a, const std::vector<T>& b, double* low, double* high) {
  *low = 0, *high = 1;
  // The first value replaces the defaults instead of being compared with them; otherwise 0 and 1
  // would always be inside the range.
  bool any = false;
  for (const std::vector<T>* v : {&a, &b})
    for (T x : *v) {
      *low = any ? std::min(*low, double(x)) : double(x);
      *high = any ? std::max(*high, double(x)) : double(x);
      any = true;
    }
  if (*high - *low < 1e-9) *low -= 0.5, *high += 0.5;
}

// Numbers the values one per frame from start, so the x axis counts frames and not positions in
// the history.
template <class T>
PlotLine LineOf(const char* label, uint32_t colour, const std::vector<T>& values, int32_t start) {
  PlotLine line{label, colour, {}};
  line.points.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) line.points.emplace_back(float(start + int32_t(i)), float(values[i]));
  return line;
}

// The attribute sits on a separate declaration because GCC does not take it in this place on a
// definition. It makes the compiler check the arguments against the format.
void Row(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Fills one name and value pair and steps past both cells, so the next call begins a new row. It
// needs a two column layout to be active.
void Row(const char* name, const char* format, ...) {
  ImGui::TextUnformatted(name);
  ImGui::NextColumn();
  va_list args;
  va_start(args, format);
  ImGui::TextV(format, args);
  va_end(args);
  ImGui::NextColumn();
}

// ---- Memory ----

class KVMemoryWindow : public KVDebugWindow {
 public:
  KVMemoryWindow() : KVDebugWindow("Memory", kOverlayMemoryBit) {}
  // Samples are added before Begin is asked whether the body is visible, so the histories keep
  // growing while the window is collapsed.
  void Render() override {
    uint64_t allocated = 0, free = 0, peak = 0;
    Debug_GetMemoryFigures(&allocated, &free, &peak);
    allocatedMB.Add(double(allocated) / 1048576.0);
    freeMB.Add(double(free) / 1048576.0);
    GCStats stats{};
    GC_GetStats(&stats);
    // The figures count only when the collected generation is 0 to 4. Otherwise zeros are
    // recorded, so that the collector histories still gain one value per call and stay in step
    // with the memory ones.
    const bool valid = stats.generationCollected >= 0 && stats.generationCollected < 5;
    touched.Add(valid ? stats.objectsTouched : 0);
    collected.Add(valid ? stats.objectsCollected : 0);

    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
    if (ImGui::Begin("Memory", &open)) {
      const int32_t start = KVMemoryWindow_PlotStart(framesDrawn);
      // Puts the newest sample at the right end of the 1000 frame axis: with start 0 and 300
      // samples the line covers 700 to 999. The length of allocatedMB stands for all four
      // histories, so each must gain exactly one value per Render.
      const int32_t first = start + 1000 - int32_t(allocatedMB.values.size());
      if (ImGui::CollapsingHeader("Memory##header", ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::Columns(2);
        Row("Allocated memory", "%lld (0x%08llx) bytes %.2fMB", (long long)allocated, (unsigned long long)allocated,
            double(allocated) / 1048576.0);
        Row("Free memory", "%lld (0x%08llx) bytes %.2fMB", (long long)free, (unsigned long long)free,
            double(free) / 1048576.0);
        // Going back to one column lets the plot use the full window width.
        ImGui::Columns(1);
        double low, high;
        FitRange(allocatedMB.values, freeMB.values, &low, &high);
        DebugOverlay_DrawPlot("Memory Graph", 200, start, start + 1000, low, high,
                 {LineOf("alloc", kPlotColours[0], allocatedMB.values, std::max(first, start)),
                  LineOf("free", kPlotColours[1], freeMB.values, std::max(first, start))},
                 "frames", "MB");
      }
      if (ImGui::CollapsingHeader("Garbage Collector##header", ImGuiTreeNodeFlags_DefaultOpen)) {
        if (ImGui::Button("Force Collection")) GC_RequestCollection();
        ImGui::SameLine();
        if (ImGui::Button("Toggle GC")) g_GCAutoCollect = !g_GCAutoCollect;
        ImGui::Columns(2);
        Row("GC Enabled", "%s", g_GCAutoCollect ? "true" : "false");
        Row("Objects Touched", "%d", valid ? stats.objectsTouched : 0);
        Row("Objects Collected", "%d", valid ? stats.objectsCollected : 0);
        Row("Traversal Time", "%lld", valid ? (long long)stats.traversalTime : 0ll);
        Row("Collection Time", "%lld", valid ? (long long)stats.collectionTime : 0ll);
        // These two are printed as they come, even when the figures above were zeroed, so an out
        // of range generation can be seen.
        Row("GC Frame", "%d", stats.gcFrame);
        Row("Generation Collected", "%d", stats.generationCollected);
        // Shows at most five generations, or fewer when GC_NUM_GENERATIONS is smaller.
        for (int g = 0; g < 5 && g < GC_NUM_GENERATIONS; ++g) {
          char name[32];
          std::snprintf(name, sizeof name, "Generation %d", g);
          Row(name, "%d", stats.numObjectsInGeneration[g]);
        }
        ImGui::Columns(1);
        double low, high;
        FitRange(touched.values, collected.values, &low, &high);
        DebugOverlay_DrawPlot("GC graph", 200, start, start + 1000, low, high,
                 {LineOf("touched", kPlotColours[0], touched.values, std::max(first, start)),
                  LineOf("collected", kPlotColours[1], collected.values, std::max(first, start))},
                 "frames", "num objects");
      }
    }
    StoreCollapsed();
    // ImGui wants End for every Begin, even one that returned false, so it stays outside the
    // condition.
    ImGui::End();
    // Counted after drawing, so the first frame is plotted with a count of 0.
    ++framesDrawn;
  }
  OverlayHistory<double> allocatedMB{999}, freeMB{999};
  OverlayHistory<int32_t> touched{999}, collected{999};
  int32_t framesDrawn = 0;
};

// ---- Audio ----

class KVAudioWindow : public KVDebugWindow {
 public:
  KVAudioWindow() : KVDebugWindow("Audio", kOverlayAudioBit) {}
  // Plots the captured mix, one line per channel, then lists the engine's sources in a table
  // coloured by their state.
  void Render() override {
    static AudioPlotState state;  // for the whole process, as the capture it plots
    ImGui::SetNextWindowPos(ImVec2(20, 40), ImGuiCond_Once);
    ImGui::SetNextWindowSize(ImVec2(520, 400), ImGuiCond_Once);
    if (ImGui::Begin("Audio", &open)) {
      ImGui::BeginChild("##Audio");
      if (ImGui::CollapsingHeader("Main Mix", ImGuiTreeNodeFlags_DefaultOpen)) {
        // The library's capture alone (the overlay's open word stays as it is); asked again while
        // it is off, so an audio engine started after the window opened is captured too.
        if (!QZALEngine_GetDebugMode()) QZALEngine_SetDebugMode(true);
        std::vector<PlotLine> lines;
        double low, high;
        // The range comes from the extremes met in earlier frames, since this frame's samples are
        // read only below. A new peak is therefore clipped once and widens the axis on the next
        // frame.
        KVAudioWindow_YRange(state, &low, &high);
        if (QZALEngine_GetDebugMode()) {
          // The sample pointer is borrowed between acquire and release. Everything needed is
          // copied into the lines in between, and the pointer is cleared afterwards so that the
          // static state does not keep it.
          AudioBuffer& signal = QZALEngine_AcquireDebugSignal();
          state.samples = signal.Samples();
          state.frames = signal.Rows();
          state.channels = signal.Columns();
          // The lines hold pointers to these labels and are drawn after this block has ended, so
          // the labels need static storage.
          static char labels[8][16];  // "ch" and any int
          for (int32_t c = 0; state.samples && c < state.channels && c < 8; ++c) {
            std::snprintf(labels[c], sizeof labels[c], "ch%d", c);
            // There are six colours for up to eight channels: channel 6 has the colour of channel
            // 0.
            PlotLine line{labels[c], kPlotColours[c % 6], {}};
            line.points.reserve(size_t(state.frames));
            // KVAudioWindow_Sample reads the channel from the state, so it must be set before the
            // loop over the frames.
            state.channel = c;
            for (int32_t i = 0; i < state.frames; ++i) line.points.emplace_back(float(i), float(KVAudioWindow_Sample(i, &state)));
            lines.push_back(std::move(line));
          }
          QZALEngine_ReleaseDebugSignal();
          state.samples = nullptr;
        }
        DebugOverlay_DrawPlot("##MainMix", 200, 0, state.frames, low, high, lines);
      }
      int32_t count = 0;
      std::vector<QZALDebugInfo> sources;
      // The second call takes no size, so the vector must first be sized from the count. If that
      // call fails the entries are dropped and the table stays empty.
      if (QZAL_EngineGetDebugInfoCount(&count) == QZAL_OK && count > 0) {
        sources.resize(size_t(count));
        if (QZAL_EngineGetDebugInfo(sources.data()) != QZAL_OK) sources.clear();
      }
      if (ImGui::BeginTable("Sources", 8)) {
        const char* headers[] = {"source", "buffer", "syncSource", "numQueued", "gain", "name", "pos"};
        const float widths[] = {45, 45, 70, 65, 40, 100, 80};
        for (int i = 0; i < 7; ++i) ImGui::TableSetupColumn(headers[i], ImGuiTableColumnFlags_WidthFixed, widths[i]);
        ImGui::TableHeadersRow();
        for (const QZALDebugInfo& s : sources) {
          const uint32_t colour = KVAudioWindow_StateColour(s.state);
          // A colour of 0 marks a state that gets no row. Skipping before the push keeps the style
          // stack balanced.
          if (!colour) continue;
          ImGui::PushStyleColor(ImGuiCol_Text, colour);
          ImGui::TableNextRow();
          ImGui::TableNextColumn();
          ImGui::Text("%d", s.source);
          ImGui::TableNextColumn();
          ImGui::Text("%d", s.buffer);
          ImGui::TableNextColumn();
          ImGui::Text("%d", s.linkedSource);
          ImGui::TableNextColumn();
          ImGui::Text("%d", s.buffersQueued);
          ImGui::TableNextColumn();
          ImGui::Text("%d", s.gain);
          ImGui::TableNextColumn();
          ImGui::Text("%-10s", s.bufferName ? s.bufferName : "");
          ImGui::TableNextColumn();
          ImGui::Text("%08x", uint32_t(s.sampleOffset));
          ImGui::PopStyleColor();
        }
        ImGui::EndTable();
      }
      // Like End, EndChild is needed whatever BeginChild returned.
      ImGui::EndChild();
    }
    StoreCollapsed();
    ImGui::End();
  }
};

// ---- Texture groups ----

class KVTextureGroupWindow : public KVDebugWindow {
 public:
  KVTextureGroupWindow() : KVDebugWindow("Texture Groups", kOverlayTextureGroupBit) {}
  void Render() override {
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
    TextureLoadManager* m = g_pTextureLoadManager;
    // Without a manager the window stays empty, yet the calls after this block still close it.
    if (ImGui::Begin("TextureGroup", &open) && m) {
      // The checkboxes work on bool copies; the manager's flags are written only in the frame of a
      // click.
      bool autoload = m->autoload != 0, async = m->async != 0;
      if (ImGui::Checkbox("Autoload textures", &autoload)) m->autoload = autoload ? 1 : 0;
      if (ImGui::Checkbox("Async textures", &async)) m->async = async ? 1 : 0;
      ImGui::Text("Default Sprite : %d", m->defaultSprite);
      const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Hideable |
                                    ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersInnerV |
                                    ImGuiTableFlags_BordersOuterV | ImGuiTableFlags_SizingFixedFit;
      if (ImGui::BeginTable("Texture Groups", 4, flags)) {
        ImGui::TableSetupColumn("Name  ");
        ImGui::TableSetupColumn("Status");
        ImGui::TableSetupColumn("");
        ImGui::TableSetupColumn("");
        ImGui::TableHeadersRow();
        // Grows with the group count and never shrinks, so each tick box keeps its setting by
        // group index. New entries start ticked: going from 3 groups to 5 adds two ones.
        if (prefetch.size() < size_t(std::max(g_TextureGroupCount, 0))) prefetch.resize(size_t(g_TextureGroupCount), 1);
        for (int32_t g : KVTextureGroupWindow_Listed()) {
          // Each row repeats the same checkbox and button labels, so the group index is pushed to
          // keep their ImGui ids apart.
          ImGui::PushID(g);
          ImGui::TableNextRow();
          ImGui::TableNextColumn();
          ImGui::TextUnformatted(g_TextureGroups[g].name);
          ImGui::TableNextColumn();
          const int32_t status = TextureGroup_GetStatus(g);
          ImGui::TextUnformatted(KVTextureGroupWindow_StatusText(status));
          ImGui::TableNextColumn();
          bool p = prefetch[size_t(g)] != 0;
          if (ImGui::Checkbox("prefetch", &p)) prefetch[size_t(g)] = p ? 1 : 0;
          ImGui::TableNextColumn();
          // The button depends on the status read above for the text, so both agree within the
          // frame. A group in any other state, such as loading, gets no button.
          if (status == kGroupLoaded || status == kGroupFetched) {
            if (ImGui::Button("Unload")) m->UnloadGroup(g);
          } else if (status == kGroupUnloaded) {
            if (ImGui::Button("Load")) m->LoadGroup(g, prefetch[size_t(g)] != 0, m->async != 0);
          }
          ImGui::PopID();
        }
        ImGui::EndTable();
      }
    }
    StoreCollapsed();
    ImGui::End();
  }
  std::vector<uint8_t> prefetch;
};

// ---- Texture pages ----

class KVTextureView : public KVDebugWindow {
 public:
  KVTextureView() : KVDebugWindow("Texture", kOverlayTextureBit) {}
  void Render() override {
    // Looking at a page must not load it.
    TextureLoadManager* m = g_pTextureLoadManager;
    // Body has early returns, but they all come back to Render, so the saved flag is still
    // restored after End.
    const uint8_t savedAutoload = m ? m->autoload : 0;
    if (m) m->autoload = 0;
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
    if (ImGui::Begin("Textures", &open)) Body();
    StoreCollapsed();
    ImGui::End();
    if (m) m->autoload = savedAutoload;
  }
  // Shows the details of the chosen page, then the page itself, and a magnified part of it in a
  // tooltip under the mouse.
  void Body() {
    ImGui::Columns(2);
    // The index can fall outside the range when the texture count drops or when a number is typed
    // into the slider, so it is checked before the lookup. The page is fetched before the slider
    // runs, so a new choice shows on the next frame.
    TexturePage* page = textureIndex >= 0 && textureIndex < g_TextureCount ? GR_Texture_GetEntry(textureIndex) : nullptr;
    ImGui::TextUnformatted("Texture Index");
    ImGui::NextColumn();
    ImGui::SliderInt("##1", &textureIndex, 0, std::max(g_TextureCount - 1, 0));
    ImGui::NextColumn();
    if (!page || !page->texture) {
      // The column layout must be closed on this path too, before the message and the return.
      ImGui::Columns(1);
      ImGui::TextUnformatted("texture is NULL");
      return;
    }
    Row("width", "%d", page->width);
    Row("height", "%d", page->height);
    // The range test comes first because the group number is used as an index right after it.
    const bool groupKnown = page->group >= 0 && page->group < g_TextureGroupCount && g_TextureGroups[page->group].inUse;
    Row("group", "%s", groupKnown && g_TextureGroups[page->group].name ? g_TextureGroups[page->group].name : "<unknown>");
    Row("index in group", "%d", page->indexInGroup);
    Row("num mips", "%d", page->mipLevels);
    ImGui::Columns(1);
    ImGui::Checkbox("Grid Enable", &grid);
    ImGui::SameLine();
    const ImGuiColorEditFlags colourFlags = ImGuiColorEditFlags_NoInputs;
    ImGui::ColorEdit3("dark", dark, colourFlags);
    ImGui::SameLine();
    ImGui::ColorEdit3("light", light, colourFlags);
    ImGui::SameLine();
    ImGui::Checkbox("Draw Alpha Enable", &drawAlpha);
    ImGui::SameLine();
    ImGui::Checkbox("Tooltip Zoom Enable", &tooltipZoom);
    ImGui::TextUnformatted("zoom");
    ImGui::SameLine();
    ImGui::SliderInt("##2", &zoom, 1, 5);

    float a = 0, b = 0;
    KVTextureView_ImageSize(ImGui::GetContentRegionAvail().x, page->width, page->height, &a, &b);
    // Stops before a and b are used as divisors for the texture coordinates below.
    if (a < 1 || b < 1) return;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    DrawPage(ImGui::GetWindowDrawList(), page, origin, ImVec2(a, b), 32, ImVec2(0, 0), ImVec2(1, 1));
    // The page was only recorded in the draw list. This item reserves its area and is what the
    // hover test on the next line refers to.
    ImGui::Dummy(ImVec2(a, b));
    if (tooltipZoom && ImGui::IsItemHovered()) {
      float k = 0, s = 0;
      KVTextureView_Zoom(zoom, &k, &s);
      const ImVec2 mouse = ImGui::GetIO().MousePos;
      // Centres the magnified square on the mouse and keeps it inside the image. On a 256 pixel
      // wide image with a 64 pixel square, a mouse at 250 gives 218, which is clamped to 192, so
      // the u coordinates run from 0.75 to 1. The inner max keeps the upper bound from dropping
      // below the lower one, which std::clamp does not allow.
      const float left = std::clamp(mouse.x - origin.x - k / 2, 0.0f, std::max(a - k, 0.0f));
      const float top = std::clamp(mouse.y - origin.y - k / 2, 0.0f, std::max(b - k, 0.0f));
      ImGui::BeginTooltip();
      const ImVec2 at = ImGui::GetCursorScreenPos();
      DrawPage(ImGui::GetWindowDrawList(), page, at, ImVec2(s, s), 16, ImVec2(left / a, top / b),
               ImVec2((left + k) / a, (top + k) / b));
      ImGui::Dummy(ImVec2(s, s));
      ImGui::EndTooltip();
    }
  }
  // The checkerboard, the alpha backdrop and the page, between the callbacks that switch the
  // sampling to point and, for the alpha view, the blend to multiply the white by the alpha.
  void DrawPage(ImDrawList* dl, TexturePage* page, ImVec2 at, ImVec2 size, float squareSide, ImVec2 uv0, ImVec2 uv1) {
    // Callbacks run when ImGui's draw lists are rendered, in the order they were added, and not at
    // this call. Setting the states directly here would miss the quads. The list keeps only the
    // pointer, so this window must still exist at that time.
    dl->AddCallback(SetNoTexFilter, this);
    dl->AddCallback(StoreDrawAlphaBlend, this);
    if (grid) {
      const ImU32 lightColour = ImGui::GetColorU32(ImVec4(light[0], light[1], light[2], 1));
      const ImU32 darkColour = ImGui::GetColorU32(ImVec4(dark[0], dark[1], dark[2], 1));
      int row = 0;
      // Squares in the last row and column are cut to the image: a height of 100 with 32 pixel
      // squares gives rows at 0, 32, 64 and 96, the last one 4 pixels high.
      for (float y = 0; y < size.y; y += squareSide, ++row) {
        int column = 0;
        for (float x = 0; x < size.x; x += squareSide, ++column)
          dl->AddRectFilled(ImVec2(at.x + x, at.y + y),
                            ImVec2(at.x + std::min(x + squareSide, size.x), at.y + std::min(y + squareSide, size.y)),
                            (row + column) % 2 == 0 ? lightColour : darkColour);
      }
    }
    if (drawAlpha) {
      dl->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), IM_COL32_WHITE);
      // Added after the white rectangle, so the white is laid down with the normal blend and only
      // the page is drawn with the changed one.
      dl->AddCallback(SetDrawAlphaBlend, this);
    }
    dl->AddImage(page->texture, at, ImVec2(at.x + size.x, at.y + size.y), uv0, uv1);
    // Added even when the alpha view is off; it then writes back the values stored at the start.
    dl->AddCallback(RestoreDrawAlphaBlend, this);
    dl->AddCallback(RestoreTexFilter, this);
  }
  // Valid because every callback here that reads its user data was added with this as that data.
  static KVTextureView* Self(const ImDrawCmd* cmd) { return static_cast<KVTextureView*>(cmd->UserCallbackData); }
  // Each callback flushes first: what is batched so far was drawn under the earlier states.
  static void SetNoTexFilter(const ImDrawList*, const ImDrawCmd* cmd) {
    GR_Batch_Flush();
    KVTextureView* v = Self(cmd);
    v->savedFilters[0] = g_RenderStateManager.GetSamplerState(0, 0);
    v->savedFilters[1] = g_RenderStateManager.GetSamplerState(0, 1);
    g_RenderStateManager.SetSamplerState(0, 0, 0);
    g_RenderStateManager.SetSamplerState(0, 1, 0);
  }
  // Only reads the states, so nothing has to be flushed first. The id list must keep the same
  // order as in RestoreDrawAlphaBlend, since the values are matched by position.
  static void StoreDrawAlphaBlend(const ImDrawList*, const ImDrawCmd* cmd) {
    KVTextureView* v = Self(cmd);
    const int states[] = {6, 34, 7, 35};
    for (int i = 0; i < 4; ++i) v->savedBlend[i] = g_RenderStateManager.GetRenderState(states[i]);
  }
  // Touches only the four states that StoreDrawAlphaBlend saves. Another state changed here would
  // also have to join both id lists and savedBlend.
  static void SetDrawAlphaBlend(const ImDrawList*, const ImDrawCmd*) {
    GR_Batch_Flush();
    g_RenderStateManager.SetRenderState(6, 1);
    g_RenderStateManager.SetRenderState(34, 1);
    g_RenderStateManager.SetRenderState(7, 5);
    g_RenderStateManager.SetRenderState(35, 2);
  }
  static void RestoreDrawAlphaBlend(const ImDrawList*, const ImDrawCmd* cmd) {
    GR_Batch_Flush();
    KVTextureView* v = Self(cmd);
    const int states[] = {6, 34, 7, 35};
    for (int i = 0; i < 4; ++i) g_RenderStateManager.SetRenderState(states[i], v->savedBlend[i]);
  }
  static void RestoreTexFilter(const ImDrawList*, const ImDrawCmd* cmd) {
    GR_Batch_Flush();
    KVTextureView* v = Self(cmd);
    g_RenderStateManager.SetSamplerState(0, 0, v->savedFilters[0]);
    g_RenderStateManager.SetSamplerState(0, 1, v->savedFilters[1]);
  }

  int32_t textureIndex = 0;
  bool grid = true, drawAlpha = false, tooltipZoom = true;
  // The page and its tooltip share this storage. That works because each saves and restores within
  // its own draw list, and the lists are rendered one after the other.
  int32_t savedBlend[4] = {}, savedFilters[2] = {};
  float dark[3] = {0.125f, 0.125f, 0.125f}, light[3] = {0.5f, 0.5f, 0.5f};
  // Used as an exponent by KVTextureView_Zoom, not as a factor.
  int32_t zoom = 1;
};

// ---- Flex panels ----

constexpr uint32_t kFlexColours[14] = {0xFF808080, 0xFF000080, 0xFF008000, 0xFF800000, 0xFF008080,
                                       0xFF808000, 0xFF800080, 0xFFC0C0C0, 0xFF0000C0, 0xFF00C000,
                                       0xFFC00000, 0xFF00C0C0, 0xFFC0C000, 0xFFC000C0};

// Edits a JSON layout on the left and paints the resulting boxes on the right. The text belongs to
// the window, while the tester owns the nodes made from it.
class KVFlexPanelWindow : public KVDebugWindow {
 public:
  KVFlexPanelWindow() : KVDebugWindow("FlexPanel", kOverlayFlexPanelBit) {
    std::snprintf(text, sizeof text, "%s", kFlexPanelSample);
  }
  void Render() override {
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
    if (ImGui::Begin("FlexPanel", &open)) {
      ImGui::Columns(2);
      // The node table is forgotten at the end of a run: the layout is then made again.
      if (needsParse || (tester.root >= 0 && !FlexPanel_NodeAt(tester.root))) {
        tester.Parse(text);
        needsParse = false;
      } else if (ImGui::InputTextMultiline("##flexpanelsource", text, sizeof text,
                                           ImVec2(ImGui::GetColumnWidth() - 16, ImGui::GetContentRegionAvail().y -
                                                                                    ImGui::GetFrameHeightWithSpacing()),
                                           ImGuiInputTextFlags_AllowTabInput)) {
        tester.Parse(text);
      }
      ImGui::TextUnformatted(tester.message.empty() ? "ok" : tester.message.c_str());
      ImGui::NextColumn();
      const std::vector<FlexPanelBox> boxes = tester.Boxes();
      if (!boxes.empty()) {
        float right = 0, bottom = 0;
        // Starts at 1 to leave out the root, so the scale follows the extent of the nodes inside
        // it. A layout with only a root keeps scale 1.
        for (size_t i = 1; i < boxes.size(); ++i) {
          right = std::max(right, boxes[i].x + boxes[i].width);
          bottom = std::max(bottom, boxes[i].y + boxes[i].height);
        }
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        float scale = 1;
        // Scaling only shrinks: content 300 wide in a 150 pixel column is halved, while content
        // that fits keeps its size.
        if (right > 0 && avail.x < right) scale *= avail.x / right;
        if (bottom > 0 && avail.y < bottom) scale *= avail.y / bottom;
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // Parents come before their children in the list, so children are painted on top.
        for (const FlexPanelBox& b : boxes) {
          const ImVec2 p(at.x + b.x * scale, at.y + b.y * scale);
          const ImVec2 q(p.x + b.width * scale, p.y + b.height * scale);
          dl->AddRectFilled(p, q, b.colour);
          dl->AddRect(p, q, 0xFF000000, 0, 0, 1.0f);
        }
      }
      ImGui::Columns(1);
    }
    StoreCollapsed();
    ImGui::End();
  }
  // ImGui edits this buffer in place, so its size, terminator included, limits the length of a
  // layout.
  char text[16384];
  bool needsParse = true;
  FlexPanelTester tester;
};

// Yoga gives each position relative to the parent, so offsets are added up on the way down: a
// child at left 10 in a parent at 10 is put at 20. The root is placed at 0, 0 whatever its own
// offset.
void CollectBoxes(YGNodeRef node, float x, float y, bool isRoot, std::vector<FlexPanelBox>* out) {
  const float left = isRoot ? 0 : x + YGNodeLayoutGetLeft(node), top = isRoot ? 0 : y + YGNodeLayoutGetTop(node);
  // The colour follows the place in the list, with the size read before the box is added: the root
  // gets colour 0 and the fifteenth box gets it again.
  out->push_back({left, top, YGNodeLayoutGetWidth(node), YGNodeLayoutGetHeight(node),
                  kFlexColours[out->size() % 14]});
  const uint32_t n = YGNodeGetChildCount(node);
  for (uint32_t i = 0; i < n; ++i) CollectBoxes(YGNodeGetChild(node, i), left, top, false, out);
}

}  // namespace

// The text the flex window starts with. It has to fit the window's text buffer, or snprintf would
// cut it and the JSON would no longer parse.
const char kFlexPanelSample[] = R"({
  "width": 250, "height": 475, "padding": 10,
  "nodes": [
    { "flex": 1, "rowGap": 10,
      "nodes": [
        { "height": 60 },
        { "flex": 1, "marginInline": 10 },
        { "flex": 2, "marginInline": 10 },
        { "position": "absolute", "width": "100%", "bottom": 0, "height": 64,
          "flexDirection": "row", "alignItems": "center", "justifyContent": "space-around",
          "nodes": [
            { "width": 40, "height": 40 },
            { "width": 40, "height": 40 },
            { "width": 40, "height": 40 },
            { "width": 40, "height": 40 }
          ] }
      ] }
  ]
}
)";

// The tester keeps an index and not a pointer, so a node already gone from the table is looked up
// as null and is not deleted twice.
FlexPanelTester::~FlexPanelTester() {
  if (YGNodeRef node = FlexPanel_NodeAt(root)) FlexPanel_DeleteNode(node, true);
}

// Turns the text into JSON, then into a script value, then into nodes. On failure message holds
// the reason and root is left alone, so the last good layout stays on screen while the text is
// being edited.
void FlexPanelTester::Parse(const char* source) {
  json_tokener_error error = json_tokener_success;
  json_object* doc = json_tokener_parse_verbose(source ? source : "", &error);
  if (!doc) {
    message = json_tokener_error_desc(error);
    return;
  }
  RValue value{{.v64 = 0}, 0, VALUE_UNDEFINED};
  JSONToRValue(&value, nullptr, doc);
  // The JSON tree is released once it has been converted; the steps below work on value alone.
  json_object_put(doc);
  // A fresh node takes the layout; it replaces the last good one only when the whole conversion
  // went through, so a half-applied layout is never drawn.
  YGNodeRef node = FlexPanel_CreateNode(nullptr);
  bool ok = false;
  message.clear();
  try {
    // The kind is tested first so that only an object reaches the conversion. A document such as 5
    // is valid JSON but ends here with the message about needing an object.
    ok = RValue_Kind(&value) == VALUE_OBJECT && FlexPanel_StructToNode(node, &value);
    if (!ok) message = RValue_Kind(&value) == VALUE_OBJECT ? FlexPanel_LastMessage() : "flexpanel layout must be an object";
  } catch (const QZKVLException& e) {
    // The conversion raises script errors for values it cannot take: their text is the message.
    const RValue* m = e.m_Value.kind == VALUE_OBJECT && e.m_Value.pObj ? e.m_Value.pObj->FindMember("message") : nullptr;
    const char* text = m ? RValue_GetString(m) : nullptr;
    // The text belongs to the exception's value, so it is copied into message while the exception
    // is still alive.
    message = text ? text : "flexpanel layout error";
  }
  // Placed after the handler so that the value, and the node of a failed layout, are released
  // after a script error as well.
  RValue_Free(&value);
  if (!ok) {
    FlexPanel_DeleteNode(node, true);
    return;
  }
  // The old tree must go before root is overwritten, as root is the only way to find it.
  if (YGNodeRef old = FlexPanel_NodeAt(root)) FlexPanel_DeleteNode(old, true);
  root = FlexPanel_GetNodeIndex(node);
}

// Works the layout out anew on each call, since Yoga positions mean nothing before the
// calculation. With no live root it returns an empty list, and the window paints nothing.
std::vector<FlexPanelBox> FlexPanelTester::Boxes() {
  std::vector<FlexPanelBox> boxes;
  YGNodeRef node = FlexPanel_NodeAt(root);
  if (!node) return boxes;
  YGNodeCalculateLayout(node, 1920, 1080, YGDirectionLTR);
  CollectBoxes(node, 0, 0, true, &boxes);
  return boxes;
}

// The plot stands still for the first 1000 frames and then scrolls: 800 gives 0 and 1250 gives
// 250.
int32_t KVMemoryWindow_PlotStart(int32_t framesDrawn) { return std::max(0, framesDrawn - 1000); }

// Samples are interleaved by channel: channel 1 of frame 3 in stereo is at 1 + 3 * 2 = 7. There is
// no bounds check, so i must be below the frame count and samples must be set. The extremes only
// widen, which keeps the plot's axis from jumping with every frame.
double KVAudioWindow_Sample(int32_t i, AudioPlotState* state) {
  const double sample = double(state->samples[state->channel + i * state->channels]);
  state->smallest = std::min(state->smallest, sample);
  state->largest = std::max(state->largest, sample);
  return sample;
}

// Adds half the span above and below: extremes of -1 and 1 give -2 to 2. A nearly flat signal gets
// a fixed half unit instead, so silence at 0 is shown on an axis from -0.5 to 0.5.
void KVAudioWindow_YRange(const AudioPlotState& state, double* low, double* high) {
  const double size = state.largest - state.smallest;
  const double pad = size > 0.000001 ? size / 2 : 0.5;
  *low = state.smallest - pad;
  *high = state.largest + pad;
}

// Returns 0 for any state not listed, which the source table takes as a sign to leave the row out,
// so no listed state may use 0 as its colour.
uint32_t KVAudioWindow_StateColour(int32_t state) {
  switch (state) {
    case 1: return 0xFFFF00FF;
    case 2: return 0xFFFFFFFF;
    case 3: return 0xFF00FFFF;
    case 4: return 0xFFFFFF00;
    case 5: return 0xFF0000FF;
    default: return 0;
  }
}

// The width is the largest power of two that fits in one pixel less than the space, and the height
// keeps the page's proportions. With 500 available, a 1024 by 512 page becomes 256 by 128. Less
// than 2 available, or a page without width, gives 0, which makes Body stop.
void KVTextureView_ImageSize(float available, int32_t pageWidth, int32_t pageHeight, float* width, float* height) {
  float a = 0;
  if (available - 1 >= 1) a = std::exp2(std::floor(std::log2(available - 1)));
  *width = a;
  *height = pageWidth > 0 ? a * float(pageHeight) / float(pageWidth) : 0;
}

// Each step halves the region looked at and doubles the tooltip, which is capped at 256. Zoom 1
// shows 64 pixels in 128, zoom 2 shows 32 in 256, and zoom 5 shows 4 in 256.
void KVTextureView_Zoom(int32_t zoom, float* region, float* side) {
  const float z = std::exp2(float(zoom));
  *region = 128.0f / z;
  *side = std::min(64.0f * z, 256.0f);
}

// Gives the indexes of the groups in use, in rising order, without those whose name starts with
// the six characters compared here. A group with no name is kept. Every index is below the group
// count, which the prefetch list relies on.
std::vector<int32_t> KVTextureGroupWindow_Listed() {
  std::vector<int32_t> listed;
  for (int32_t g = 0; g < g_TextureGroupCount; ++g) {
    const TextureGroup& t = g_TextureGroups[g];
    if (t.inUse && !(t.name && std::strncmp(t.name, "__QZ__", 6) == 0)) listed.push_back(g);
  }
  return listed;
}

// Render passes the same status that it compares with the kGroup constants to pick a button, so
// these numbers must stay in step with them.
const char* KVTextureGroupWindow_StatusText(int32_t status) {
  switch (status) {
    case 0: return "Unloaded";
    case 1: return "Loading";
    case 2: return "Loaded";
    case 3: return "Fetched";
    default: return "Unknown";
  }
}

// Each create function returns a new object that the caller has to own.
KVDebugWindow* KVMemoryWindow_Create() { return new KVMemoryWindow; }
KVDebugWindow* KVAudioWindow_Create() { return new KVAudioWindow; }
KVDebugWindow* KVTextureGroupWindow_Create() { return new KVTextureGroupWindow; }
KVDebugWindow* KVTextureView_Create() { return new KVTextureView; }
KVDebugWindow* KVFlexPanelWindow_Create() { return new KVFlexPanelWindow; }
