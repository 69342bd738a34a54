/*
 * Draws the debug overlay: a menu bar, a linked list of tool windows and the log text behind the
 * console. DebugOverlay_CreateWindows must build the list first; DebugOverlay_DrawWindows then
 * runs once per ImGui frame, copying the open bits into the windows, drawing the menus, and
 * calling PreBegin, Render and PostRender on whichever windows are open. A typed line goes from
 * the log window through KVLogWindow_SplitArgs to KVLogWindow_Execute, which runs a function or
 * prints a built-in variable. Log text can arrive from other threads, so one mutex guards it,
 * while the window list and the bit masks have no lock.
 */
#include "debug/overlay/DebugOverlayWindows.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "debug/DebugOverlay.h"
#include "debug/overlay/DebugOverlayPanels.h"
#include "debug/overlay/DebugViews.h"
#include "debug/overlay/ImGui_KV.h"
#include "debug/overlay/LogConsole.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/threads/Mutex.h"
#include "foundation/values/RValue.h"
#include "graphics/Batch.h"
#include "graphics/GPUTexture.h"
#include "runner/Option_Main.h"
#include "runner/Run_Command.h"
#include "runner/Runner_Form.h"
#include "vm/Code_Function.h"
#include "vm/Script_Main.h"
#include "vm/VM_Exception.h"
#include "foundation/values/GC.h"
#include "vm/StringBuilder.h"
#include "vm/VM_Args.h"
#include "vm/Variable_BuiltIn.h"
#include "vm/Variable_Services.h"

uint32_t g_DebugOverlayCollapsed = 0;

uint32_t DebugOverlay_OpenMask() { return g_ConsoleDebugWords; }
void DebugOverlay_SetOpenMask(uint32_t mask) { g_ConsoleDebugWords = mask; }

namespace {

Mutex g_ImGuiTextMutex(MutexName::ImGuiText);
ImGuiTextBuffer* g_LogText = nullptr;  // made on first use, never freed (any thread may append)
KVDebugWindow* g_Windows = nullptr;

// Call with g_ImGuiTextMutex held: both the creation on first use and the buffer's storage are
// shared between threads.
ImGuiTextBuffer& LogText() {
  if (!g_LogText) g_LogText = new ImGuiTextBuffer;
  return *g_LogText;
}

class KVFPSWindow : public KVDebugWindow {
 public:
  KVFPSWindow() : KVDebugWindow("FPS", kOverlayFpsBit) {}
  // A ring of the newest points, its storage reserved up front so adding never allocates.
  struct Ring {
    Ring() { points.reserve(kFpsHistory); }
    // Until the ring is full, points are appended and offset stays 0. From then on offset marks
    // the oldest point, which is the next one overwritten: after point 2001 the newest sits at 0,
    // offset is 1 and the oldest is at 1.
    void Add(float x, float y) {
      if (int32_t(points.size()) < kFpsHistory) {
        points.emplace_back(x, y);
      } else {
        points[size_t(offset)] = ImVec2(x, y);
        offset = (offset + 1) % kFpsHistory;
      }
    }
    // Oldest first.
    std::vector<ImVec2> Ordered() const {
      // Joins the part from offset to the end with the part before offset. While the ring is still
      // filling, offset is 0 and the second part is empty.
      std::vector<ImVec2> out(points.begin() + offset, points.end());
      out.insert(out.end(), points.begin(), points.begin() + offset);
      return out;
    }
    int32_t offset = 0;
    std::vector<ImVec2> points;
  };

  void Render() override {
    // The first frames measure start-up, not the game: the window shows from the sixth.
    if (countdown > 0) {
      --countdown;
      return;
    }
    int32_t count = 0;
    const DebugTimer* bars = DebugOverlay_GetTimers(&count);
    // Ring k belongs to bar k, so a changed number of timers makes the old histories meaningless
    // and all of them are dropped.
    if (count != barCount) {
      buffers = std::vector<Ring>(size_t(count));  // each made anew, its room reserved
      barCount = count;
    }
    total += ImGui::GetIO().DeltaTime;
    float sum = 0;
    for (int32_t k = 0; k < count; ++k) {
      const float seconds = float(bars[k].end - bars[k].start) / 1e6f;
      // Bar 0 is plotted on its own as the FrameTime line and stays out of the sum, which would
      // otherwise count the same time twice.
      if (k == 0) {
        buffers[0].Add(total, seconds);
        continue;
      }
      // Each ring stores the running sum, so the curves lie on top of one another. Bars of 2 ms
      // and 3 ms are stored as 0.002 and 0.005.
      sum += seconds;
      buffers[size_t(k)].Add(total, sum);
    }
    maximum = DebugOverlay_FpsGraphMaximum(maximum, sum);

    const std::string title = DebugOverlay_FpsTitle(name.c_str());
    // A height of 0 lets ImGui fit the window to its contents; the width is 80% of the display
    // until the user has sized the window.
    ImGui::SetNextWindowSize(ImVec2(0.8f * ImGui::GetIO().DisplaySize.x, 0), ImGuiCond_FirstUseEver);
    const bool visible = ImGui::Begin(title.c_str(), &open);
    // Drawn even when Begin returns false, because a collapsed window still shows its title bar
    // and the bars live there.
    DrawBars(title.c_str(), bars, count);
    if (visible) {
      ImGui::Checkbox("Stacked", &stacked);
      ImGui::SameLine();
      ImGui::TextUnformatted("       ");
      ImGui::SameLine();
      ImGui::SliderFloat("History", &historyLength, 1, 30, "%.1f s");
      std::vector<PlotLine> lines;
      if (stacked)
        for (int32_t k = 1; k < count; ++k)
          lines.push_back({bars[k].label ? bars[k].label : "", bars[k].colour, buffers[size_t(k)].Ordered()});
      if (count > 0) lines.push_back({"FrameTime", 0xFFFFFFFF, buffers[0].Ordered()});
      // The x range slides with the accumulated time: at total 42 with a history of 10 the plot
      // covers 32 to 42 seconds, and older points fall off to the left.
      DebugOverlay_DrawPlot("##Scrolling", 200, total - historyLength, total, 0, maximum, lines);
    }
    StoreCollapsed();
    ImGui::End();
  }

  // This frame's bars across the title bar, after the title, against 1/15 s; with tick lines at
  // each quarter (1/60 s).
  void DrawBars(const char* title, const DebugTimer* bars, int32_t count) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    ImDrawList* dl = w->DrawList;
    // After Begin the clip rectangle covers the contents area, not the title bar. Passing false
    // replaces it with the whole window instead of intersecting the two; the matching pop comes at
    // the end.
    dl->PushClipRect(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y), false);
    // The last argument leaves out the "###" part of the title, which is not displayed.
    const ImVec2 text = ImGui::CalcTextSize(title, nullptr, true);
    const float top = w->Pos.y + ImGui::GetStyle().FramePadding.y;
    // Rounds the start up to a step of 75 pixels past the title, so the bars do not jitter as the
    // title's digits change. A text 160 wide gives 75 * (2 + 1) = 225; in a window 1000 wide that
    // leaves 1000 - 75 - 225 = 700 for the bars.
    const int32_t o = 75 * (int32_t(text.x) / 75 + 1);
    const float left = w->Pos.x + float(o);
    const int32_t width = int32_t(w->Size.x) - 75 - o;
    const int64_t frameStart = count > 0 ? bars[0].start : 0;
    for (int32_t k = 1; k < count; ++k)
      dl->AddRectFilled(ImVec2(DebugOverlay_FpsBarX(left, width, bars[k].start - frameStart), top),
                        ImVec2(DebugOverlay_FpsBarX(left, width, bars[k].end - frameStart), top + text.y), bars[k].colour);
    for (int32_t j = 0; j <= 4; ++j) {
      // The division is on integers, so a width of 700 puts the ticks at 0, 175, 350, 525 and 700.
      const float x = left + float(j * (width / 4));
      dl->AddLine(ImVec2(x, top), ImVec2(x, top + text.y), 0xFFFFFFFF, 1.0f);
    }
    dl->PopClipRect();
  }

  int32_t countdown = 5;
  std::vector<Ring> buffers;
  int32_t barCount = 0;
  float maximum = 0, total = 0, historyLength = 10;
  bool stacked = false;
};

// The console: log text on top, an input line below it, and a completion list that is a separate
// window under the line. Tab opens the list, the arrows move in it, and Enter or a click picks a
// row. Without the list, the arrows browse the history and Enter runs the line.
class KVLogWindow : public KVDebugWindow {
 public:
  KVLogWindow() : KVDebugWindow("Log", kOverlayLogBit) {}
  void Render() override {
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
    bool consoleFocused = false;
    ImVec2 lineMin, lineMax;
    if (ImGui::Begin("console", &open)) {
      const ImGuiStyle& style = ImGui::GetStyle();
      const float footer = style.ItemSpacing.y + ImGui::GetFrameHeightWithSpacing();
      {
        // Held while the text is drawn, since an append from another thread could reallocate the
        // buffer under TextUnformatted. It is released before the footer, whose Clear button takes
        // the same mutex.
        g_ImGuiTextMutex.Lock();
        ImGui::BeginChild("scrolling", ImVec2(0, -footer), false, ImGuiWindowFlags_HorizontalScrollbar);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 1));
        ImGuiTextBuffer& t = LogText();
        ImGui::TextUnformatted(t.begin(), t.end());
        ImGui::SetScrollHereY(1.0f);
        ImGui::PopStyleVar();
        ImGui::EndChild();
        g_ImGuiTextMutex.Unlock();
      }
      ImGui::Separator();
      // The flag is a one-shot request set after a command, a new candidate list or Escape.
      // Without resetting it, the line would grab the keyboard each frame.
      if (ImGui::IsWindowAppearing() || reclaimFocus) {
        ImGui::SetKeyboardFocusHere();
        reclaimFocus = false;
      }
      ImGui::PushItemWidth(-12 * style.ItemSpacing.x);
      ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCompletion |
                                  ImGuiInputTextFlags_CallbackHistory | ImGuiInputTextFlags_CallbackAlways;
      if (listShown) flags |= ImGuiInputTextFlags_AlwaysOverwrite;
      // With the list open, Enter only marks the selected row. The text itself is changed later by
      // the callback, because ImGui edits its own copy of an active input line.
      if (ImGui::InputText("##Console", line, sizeof line, flags, &KVLogWindow::Callback, this)) {
        if (listShown)
          chosen = selected;
        else
          EnterLine();
      }
      lineMin = ImGui::GetItemRectMin();
      lineMax = ImGui::GetItemRectMax();
      // Enter or a click takes the focus from the input line. An offset of -1 gives it back to the
      // item just submitted, so that the callback runs again and can insert the chosen word.
      if (chosen >= 0) ImGui::SetKeyboardFocusHere(-1);
      ImGui::PopItemWidth();
      consoleFocused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
      // Escape clears the line only when no item is active and no popup is open, so an Escape
      // meant for one of those does not also wipe the text.
      if (consoleFocused && !ImGui::IsAnyItemActive() && !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId) &&
          ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
        line[0] = 0;
        HideList();
        reclaimFocus = true;
      }
      ImGui::SameLine();
      if (ImGui::Button("Clear")) DebugOverlay_LogClear();
      ImGui::SameLine();
      if (ImGui::Button("Copy")) ImGui::LogToClipboard();
    }
    StoreCollapsed();
    ImGui::End();
    if (listShown) {
      const float height = 4 * ImGui::GetFrameHeight();
      // The list hangs from the line's bottom left corner, 60 pixels narrower than the line but at
      // least 60 wide: a line of 300 gives 240, a line of 100 gives 60.
      const bool listFocused = DrawList(ImVec2(lineMin.x, lineMax.y), ImVec2(std::max(lineMax.x - lineMin.x - 60, 60.0f), height));
      // Clicking the list moves the focus out of the console window, so both must have lost it
      // before the list closes; otherwise a click would hide the list before it chose anything.
      if (!consoleFocused && !listFocused) HideList();
    }
  }

  // The candidates under the input line; a click chooses one. True when the list has focus.
  bool DrawList(ImVec2 position, ImVec2 size) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::SetNextWindowPos(position);
    ImGui::SetNextWindowSize(size);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_HorizontalScrollbar |
                                   ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
    ImGui::Begin("input_popup", nullptr, flags);
    ImGui::PushAllowKeyboardFocus(false);
    for (int i = 0; i < int(candidates.size()); ++i) {
      // The row number is the ID, which keeps candidates with equal text apart.
      ImGui::PushID(i);
      const bool isSelected = i == selected;
      if (isSelected) ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1, 0, 0, 1));
      if (ImGui::Selectable(candidates[size_t(i)], isSelected)) chosen = i;
      if (isSelected) {
        ImGui::PopStyleColor();
        if (scrollToSelected) ImGui::SetScrollHereY(0.5f);
      }
      ImGui::PopID();
    }
    // Cleared after one frame so that the user can scroll the list freely until the selection
    // moves again.
    scrollToSelected = false;
    ImGui::PopAllowKeyboardFocus();
    const bool focused = ImGui::IsWindowFocused();
    ImGui::End();
    ImGui::PopStyleVar();
    return focused;
  }

  // Resetting the word length matters: UpdateCompletion skips a word of unchanged length, so a
  // stale value would keep the list from reopening on it.
  void HideList() {
    listShown = false;
    chosen = selected = -1;
    lastWordLength = 0;
  }

  void EnterLine() {
    char copy[1024];
    // Splitting writes zeros into its input, while the history and the echo below need the whole
    // line. The words point into this copy and are valid only until the method returns.
    std::memcpy(copy, line, sizeof copy);
    char* words[1024];
    // 1024 slots are ample: a line of at most 1023 characters holds no more than 512 words
    // separated by blanks.
    const int32_t n = KVLogWindow_SplitArgs(copy, words, 1024);
    if (n > 0) {
      history.Add(line);
      g_pConsole->Output(">%s\n", line);
      KVLogWindow_Execute(n, words, false);
    }
    reclaimFocus = true;
    line[0] = 0;
    history.StopBrowsing();
    HideList();
  }

  // The word before the cursor: from just after the last blank before it.
  static int WordStart(const ImGuiInputTextCallbackData* data) {
    int start = data->CursorPos;
    while (start > 0 && data->Buf[start - 1] != ' ' && data->Buf[start - 1] != '\t') --start;
    return start;
  }

  // Rebuilds the candidates when the word's length changed; shows the list when there are any.
  void UpdateCompletion(ImGuiInputTextCallbackData* data) {
    const int start = WordStart(data);
    const int length = data->CursorPos - start;
    // The list calls this each frame while it is open, so the length check avoids needless
    // rebuilds and keeps the user's selection from jumping back to the first row.
    if (length == 0 || length == lastWordLength) return;
    lastWordLength = length;
    const std::string word(data->Buf + start, data->Buf + data->CursorPos);
    candidates = KVLogWindow_BuildCandidates(word.c_str());
    if (candidates.empty()) {
      listShown = false;
      selected = -1;
      return;
    }
    listShown = true;
    selected = 0;
    scrollToSelected = true;
    reclaimFocus = true;
  }

  static int Callback(ImGuiInputTextCallbackData* data) {
    KVLogWindow* self = static_cast<KVLogWindow*>(data->UserData);
    switch (data->EventFlag) {
      case ImGuiInputTextFlags_CallbackCompletion:
        self->UpdateCompletion(data);
        break;
      case ImGuiInputTextFlags_CallbackHistory:
        if (self->listShown && !self->candidates.empty()) {
          const int n = int(self->candidates.size());
          // Adding n - 1 steps back without going negative: with 5 candidates, Up from row 0 gives
          // (0 + 4) % 5 = 4, and Down from row 4 gives 0.
          self->selected = (self->selected + (data->EventKey == ImGuiKey_DownArrow ? 1 : n - 1)) % n;
          self->scrollToSelected = true;
        } else if (const char* text = self->history.Browse(data->EventKey == ImGuiKey_UpArrow)) {
          data->DeleteChars(0, data->BufTextLen);
          data->InsertChars(0, text);
        }
        break;
      case ImGuiInputTextFlags_CallbackAlways:
        // With nothing chosen the list follows the typing; once a row is chosen, this is where its
        // text reaches the line and the list closes.
        if (self->listShown && self->chosen < 0) {
          self->UpdateCompletion(data);
        } else if (self->listShown && self->chosen < int(self->candidates.size())) {
          // The word is replaced in place: the blank before it stays.
          const int start = WordStart(data);
          data->DeleteChars(start, data->CursorPos - start);
          data->InsertChars(start, self->candidates[size_t(self->chosen)]);
          // Regaining the focus can select the whole line, and the next key would then replace it.
          // An empty selection at the cursor prevents that.
          data->SelectionStart = data->SelectionEnd = data->CursorPos;
          self->HideList();
        }
        break;
      default:
        break;
    }
    return 0;
  }

  LogHistory history;
  bool reclaimFocus = true;
  char line[1024] = {};
  // The completion list.
  std::vector<const char*> candidates;
  bool listShown = false, scrollToSelected = false;
  // selected is the highlighted row; chosen is a row confirmed by Enter or a click that has not
  // yet been written into the line. In both, -1 means none.
  int selected = -1, chosen = -1, lastWordLength = 0;
};

// Each script view is its own ImGui window; this entry only switches them all on and off.
class KVDebugViewWindow : public KVDebugWindow {
 public:
  KVDebugViewWindow() : KVDebugWindow("DebugView", kOverlayDebugViewBit) {}
  // Left empty on purpose: this entry begins no window of its own, so the base's next-window
  // settings would land on whichever window happened to begin next.
  void PreBegin() override {}
  void Render() override {
    for (DbgView* v = DbgView_First(); v; v = v->next) v->Draw();
  }
};

}  // namespace

// Masks out kOverlayOpenBit, which says nothing about a single window. A window whose bit is 0
// keeps its own open flag.
void KVDebugWindow::SyncOpenFromMask() {
  if (bit) open = (bit & DebugOverlay_OpenMask() & ~kOverlayOpenBit) != 0;
}
// Must run right before the window's Begin, as both settings apply to the next window begun. The
// collapsed state comes from what StoreCollapsed recorded.
void KVDebugWindow::PreBegin() {
  ImGui::SetNextWindowCollapsed((bit & g_DebugOverlayCollapsed & ~kOverlayOpenBit) != 0, ImGuiCond_Always);
  ImGui::SetNextWindowBgAlpha(g_DebugOverlaySettings.alpha);
}
// Call between Begin and End, because the question goes to ImGui's current window. Forgetting the
// call would make PreBegin force the old state back on the next frame.
void KVDebugWindow::StoreCollapsed() {
  if (ImGui::IsWindowCollapsed())
    g_DebugOverlayCollapsed |= bit;
  else
    g_DebugOverlayCollapsed &= ~bit;
}
// Changes this window's bit alone; the rest of the word belongs to other windows and switches.
void KVDebugWindow::SyncMaskFromOpen() {
  if (!bit) return;
  const uint32_t mask = DebugOverlay_OpenMask();
  DebugOverlay_SetOpenMask(open ? mask | bit : mask & ~bit);
}

KVDebugWindow* DebugOverlay_Windows() { return g_Windows; }
KVDebugWindow* KVFPSWindow_Create() { return new KVFPSWindow; }

void DebugOverlay_CreateWindows() {
  if (g_Windows) return;
  KVDebugWindow* list[] = {
      new KVFPSWindow,
      new KVLogWindow,
      KVAudioWindow_Create(),
      KVMemoryWindow_Create(),
      KVTextureGroupWindow_Create(),
      KVTextureView_Create(),
      KVFlexPanelWindow_Create(),
      new KVDebugViewWindow,
  };
  // Each window is pushed at the front, so walking the array backwards leaves the list in the
  // array's order. The start index 7 must follow the number of entries when a window is added.
  for (int i = 7; i >= 0; --i) {
    list[i]->next = g_Windows;
    g_Windows = list[i];
  }
}

std::string DebugOverlay_VersionText() {
  char text[64];
  std::snprintf(text, sizeof text, "Kelvane v%d.%d.%d.%d", 2024, 0, 0, 32908);
  return text;
}

std::string DebugOverlay_GameVersionText() {
  if (!g_HeaderLoaded) return "";
  const int32_t* v = g_Options.version;  // major, minor, build, revision
  char text[256];
  std::snprintf(text, sizeof text, " - v%d.%d.%d.%d %s", v[0], v[1], v[3], v[2],
                g_GameHeader.displayName ? g_GameHeader.displayName : "");
  return text;
}

void DebugOverlay_DrawWindows() {
  ImGui::GetIO().DisplayFramebufferScale = ImVec2(g_DebugOverlaySettings.scale, g_DebugOverlaySettings.scale);
  // Done before the menu so that its ticks match the mask. The drawing loop comes after the menu
  // and therefore already sees a window toggled in this frame.
  for (KVDebugWindow* w = g_Windows; w; w = w->next) w->SyncOpenFromMask();
  if (ImGui::BeginMainMenuBar()) {
    if (ImGui::BeginMenu("Debug")) {
      for (KVDebugWindow* w = g_Windows; w; w = w->next) ImGui::MenuItem(w->name.c_str(), nullptr, &w->open);
      ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Views")) {
      for (DbgView* v = DbgView_First(); v; v = v->next) {
        // The view's id keeps two views with the same name from sharing one menu item ID.
        ImGui::PushID(v->id);
        ImGui::MenuItem(v->name.c_str(), nullptr, &v->visible);
        ImGui::PopID();
      }
      ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("System")) {
      DebugOverlaySettings& s = g_DebugOverlaySettings;
      if (ImGui::BeginMenu("Scale")) {
        if (ImGui::MenuItem("x0.5", nullptr, s.scale <= 0.5f)) s.scale = 0.5f;
        const float scales[] = {1, 2, 3, 4};
        const char* labels[] = {"x1", "x2", "x3", "x4"};
        for (int i = 0; i < 4; ++i)
          if (ImGui::MenuItem(labels[i], nullptr, s.scale == scales[i])) s.scale = scales[i];
        ImGui::EndMenu();
      }
      if (ImGui::BeginMenu("Alpha")) {
        if (ImGui::MenuItem("0.5", nullptr, s.alpha <= 0.5f)) s.alpha = 0.5f;
        if (ImGui::MenuItem("0.8", nullptr, s.alpha == 0.8f)) s.alpha = 0.8f;
        if (ImGui::MenuItem("1.0", nullptr, s.alpha == 1.0f)) s.alpha = 1.0f;
        ImGui::EndMenu();
      }
      ImGui::EndMenu();
    }
    // Starts the version text 400 pixels from the right edge of the display.
    ImGui::SameLine(ImGui::GetIO().DisplaySize.x - 400);
    ImGui::TextUnformatted(DebugOverlay_VersionText().c_str());
    const std::string game = DebugOverlay_GameVersionText();
    if (!game.empty()) {
      ImGui::SameLine();
      ImGui::TextUnformatted(game.c_str());
    }
    ImGui::EndMainMenuBar();
  }
  for (KVDebugWindow* w = g_Windows; w; w = w->next) {
    if (!w->open) continue;
    w->PreBegin();
    w->Render();
    w->PostRender();
  }
}

// Safe order for the trim: append first, then cut whole lines from the front while still holding
// the lock, so no reader sees a text over the limit in between.
void DebugOverlay_LogAppend(const char* text) {
  g_ImGuiTextMutex.Lock();
  ImGuiTextBuffer& t = LogText();
  t.append(text);
  const size_t length = size_t(t.size());
  if (length > kLogTextMax) {
    const size_t excess = length - kLogTextMax;
    const char* s = t.begin();
    // The first line end (a CR/LF pair counting as one) that ends past the excess.
    for (size_t i = 0; i < length; ++i) {
      if (s[i] != '\n' && s[i] != '\r') continue;
      size_t end = i + 1;
      if (end < length && (s[end] == '\n' || s[end] == '\r') && s[end] != s[i]) ++end;
      // With 10300 characters the excess is 60. A line ending at 60 is passed over; one whose end
      // is at 71 is taken, and 10229 characters remain. The buffer's closing zero stays, since
      // only the front is erased.
      if (end > excess) {
        t.Buf.erase(t.Buf.begin(), t.Buf.begin() + int(end));
        break;
      }
      // Resumes after a two-character line end, so its second half is not taken for another line.
      i = end - 1;
    }
  }
  g_ImGuiTextMutex.Unlock();
}

std::string DebugOverlay_LogText() {
  g_ImGuiTextMutex.Lock();
  // Copies under the lock; a pointer into the buffer could be invalidated by the next append.
  std::string s(LogText().c_str());
  g_ImGuiTextMutex.Unlock();
  return s;
}

void DebugOverlay_LogClear() {
  g_ImGuiTextMutex.Lock();
  LogText().clear();
  g_ImGuiTextMutex.Unlock();
}

// Works in place: each word is ended by a zero written over the blank after it, and words points
// into line. The input show "a b" 3 gives three words, the second still with its quotes. An
// unclosed quote runs to the end of the line, and words beyond maximum are dropped.
int32_t KVLogWindow_SplitArgs(char* line, char** words, int32_t maximum) {
  int32_t n = 0;
  char* p = line;
  while (*p && n < maximum) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    if (!*p) break;
    words[n++] = p;
    bool quoted = false;
    while (*p && (quoted || !(*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))) {
      if (*p == '"') quoted = !quoted;
      ++p;
    }
    if (*p) *p++ = 0;
  }
  return n;
}

// The order of the tests decides the type. Quotes come first, so "12" in quotes stays a string;
// asset names come before true, false and numbers. The result may own a string, so the caller
// frees it.
void KVLogWindow_ParseArg(const char* word, RValue* out) {
  *out = RValue{};
  out->kind = VALUE_UNDEFINED;
  if (!word) return;
  const size_t len = std::strlen(word);
  if (word[0] == '"') {
    // The text between the first and the last character; a lone quote has none.
    RValue_SetString(out, len >= 2 ? std::string(word + 1, len - 2).c_str() : "");
    return;
  }
  double d = 0;
  if (std::strcmp(word, "global") == 0 && g_GlobalObject) {
    out->pObj = g_GlobalObject;
    out->kind = VALUE_OBJECT;
  } else if (RValue ref{{.v64 = 0}, 0, VALUE_UNDEFINED}; Asset_RefFromName(word, &ref)) {
    *out = ref;
  } else if (std::strcmp(word, "true") == 0 || std::strcmp(word, "false") == 0) {
    out->val = word[0] == 't' ? 1.0 : 0.0;
    out->kind = VALUE_BOOL;
  } else if (ParseNumberString(word, &d)) {
    out->val = d;
    out->kind = VALUE_REAL;
  } else {
    RValue_SetString(out, word);
  }
}

// Needs at least one word. The name is looked up among functions, then scripts, then built-in
// variables, and the first match wins. With quiet set, results and raised errors are not printed,
// but an unknown command still is.
void KVLogWindow_Execute(int32_t count, char** words, bool quiet) {
  int32_t index = -1;
  if (!Function_Find(words[0], &index)) {
    if (const int32_t id = Script_FindId(words[0]); id >= 0) index = id + 100000;
  }
  if (index < 0) {
    const int32_t v = Variable_BuiltIn_Find(words[0]);
    if (v < 0) {
      g_pConsole->Output("ERROR : unknown command \"%s\"\n", words[0]);
      return;
    }
    RValue value{};
    value.kind = VALUE_UNDEFINED;
    // Reads the variable without an instance. Further words on the line are ignored here.
    g_BuiltinVariables[v].getter(nullptr, -1, &value);
    StringBuilder sb;
    StringBuilder_AppendValue(&sb, &value);
    if (!quiet) g_pConsole->Output("%s\n", sb.text ? sb.text : "");
    StringBuilder_Free(&sb);
    RValue_Free(&value);
    return;
  }
  // script_execute takes the function index first and runs a built-in, a script or an extension
  // function alike, with the global object as self and other.
  int32_t executeIndex = -1;
  const char* name = nullptr;
  TRoutine execute = nullptr;
  int32_t argCount = 0;
  if (Function_Find("script_execute", &executeIndex)) Function_GetByIndex(executeIndex, &name, &execute, &argCount);
  if (!execute) {
    g_pConsole->Output("ERROR : unknown command \"%s\"\n", words[0]);
    return;
  }
  // The command word's slot is reused for the function index, so "foo 1 2" becomes {index, 1, 2}
  // and the argument count stays 3.
  std::vector<RValue> args(size_t(std::max(count, 1)));
  args[0] = RValue{{.val = double(index)}, 0, VALUE_REAL};
  for (int32_t i = 1; i < count; ++i) KVLogWindow_ParseArg(words[i], &args[size_t(i)]);
  RValue result{};
  result.kind = VALUE_UNDEFINED;
  CInstance* global = reinterpret_cast<CInstance*>(g_GlobalObject);
  try {
    execute(result, global, global, int32_t(args.size()), args.data());
    StringBuilder sb;
    StringBuilder_AppendValue(&sb, &result);
    if (!quiet) g_pConsole->Output("%s\n", sb.text ? sb.text : "");
    StringBuilder_Free(&sb);
  } catch (const QZKVLException& e) {
    // What the command raised is reported and the game goes on.
    if (!quiet) VM_LogCaughtException(&e.m_Value);
  }
  RValue_Free(&result);
  // Placed after the catch so that the arguments are freed whether or not the command raised an
  // error.
  for (RValue& a : args) RValue_Free(&a);
}

// ImGui takes the window's identity from the part after "###", so the changing numbers do not
// create a new window each frame.
std::string DebugOverlay_FpsTitle(const char* id) {
  char title[160];
  std::snprintf(title, sizeof title, "FPS - tswaps=%d, vbatches=%d, %dfps###%s",
                int(g_TextureSwaps - g_OverlayFrameTextureSwapsStart), int(g_Batch.batchesDrawn - g_OverlayFrameBatchesStart),
                int(g_MeasuredFrameRate), id);
  return title;
}

// The first test also turns away zero, whose logarithm has no finite value, and NaN. For 0.004 s
// the logarithm is about -2.4, rounded up to -2, which gives 0.01; 0.012 s gives 0.1.
float DebugOverlay_FpsGraphMaximum(float current, float barSeconds) {
  if (!(barSeconds > 0) || barSeconds >= 1.0f / 30.0f) return current;
  const float m = float(std::pow(10.0, std::ceil(std::log10(double(barSeconds)))));
  return current < m ? m : current;
}

// On a width of 800, a bar opening 16667 microseconds into the frame starts about 200 pixels in,
// on the first quarter tick. Later times are not clamped here; the caller's clip rectangle cuts
// them off.
float DebugOverlay_FpsBarX(float left, int32_t width, int64_t sinceFrameStart) {
  return left + float(double(sinceFrameStart) / 66666.664 * double(width));
}
