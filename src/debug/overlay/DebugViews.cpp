/*
 * Builds script-made debug panels as a tree of views, sections and controls, held in doubly linked
 * lists whose parents own and free their children. New items go to a current place: a control is
 * appended to the current section of the current view, and whichever of the two is missing is made
 * first. Scripts hold plain pointers to these items, so the delete, exists and select functions
 * look an address up in the lists before they use what it points to. Drawing walks the same tree,
 * and a section can copy its values to the clipboard as JSON or paste them back.
 */
#include "debug/overlay/DebugViews.h"

#include <imgui.h>

#include <cmath>
#include <cstdlib>

#include <json-c/json.h>

#include "builtins/BuiltinResult.h"
#include "builtins/Torvik_Functions.h"
#include "debug/overlay/DebugOverlayWindows.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"

namespace {

// g_CurrentView is null only while the list is empty, because deleting the current view hands the
// role to a neighbour.
DbgView *g_FirstView = nullptr, *g_LastView = nullptr, *g_CurrentView = nullptr;
int32_t g_IdCounter = 0;

// The bits are added to the present mask, so overlay windows that are already open stay open.
void OpenDebugView() { DebugOverlay_SetOpenMask(DebugOverlay_OpenMask() | kOverlayOpenBit | kOverlayDebugViewBit); }

template <class T>
void Append(T*& first, T*& last, T* item) {
  // The old tail is read here, before last is overwritten below; on an empty list it is null and
  // the item also becomes first.
  item->previous = last;
  item->next = nullptr;
  (last ? last->next : first) = item;
  last = item;
}
// The item's own next and previous stay as they were, and DbgView_Delete relies on this when it
// picks a new current view after unlinking.
template <class T>
void Unlink(T*& first, T*& last, T* item) {
  (item->previous ? item->previous->next : first) = item->next;
  (item->next ? item->next->previous : last) = item->previous;
}

struct DbgText : DbgControl {
  explicit DbgText(const char* text) {
    label = text;
    fullWidth = 1;
  }
  // Unformatted output shows a percent sign in a script's text as it is instead of reading it as a
  // format.
  void Draw() override { ImGui::TextUnformatted(label.c_str()); }
};

struct DbgTextSeparator : DbgControl {
  DbgTextSeparator(const char* text, float alignment) : alignment(alignment) {
    label = text;
    fullWidth = 1;
  }
  void Draw() override { DbgTextSeparator_Draw(label.c_str(), alignment); }
  float alignment;
};

struct DbgSameLine : DbgControl {
  // Counts as full width so that a marker between two texts does not make the section switch to
  // two columns, which would break the line it is meant to continue.
  DbgSameLine() { fullWidth = 1; }
  void Draw() override { ImGui::SameLine(); }
};

DbgView* EnsureView() {
  // A position of -1, -1 makes Draw leave the placing of the window to ImGui.
  if (!g_CurrentView) DbgView_Create("Default", true, -1, -1, 500, 400);
  return g_CurrentView;
}

}  // namespace

// Ids start at 0 and are not reused after a deletion. Draw pushes them on ImGui's id stack, so
// equal labels in different controls do not clash.
int32_t Dbg_NextId() { return g_IdCounter++; }

// 1.86 has no separator text: a separator line with the text laid over it at the alignment.
void DbgTextSeparator_Draw(const char* text, float alignment) {
  const float width = ImGui::GetContentRegionAvail().x;
  const float textWidth = ImGui::CalcTextSize(text).x;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // With 200 pixels available, text 50 wide and alignment 0.5, the text starts 75 in. The left
  // line then runs from 0 to 71 and the right one from 129 to 200, a gap of 4 on each side; a side
  // with no room gets no line.
  const float x = p.x + (width - textWidth) * alignment;
  const float midY = p.y + ImGui::GetTextLineHeight() * 0.5f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Separator);
  if (x - 4 > p.x) dl->AddLine(ImVec2(p.x, midY), ImVec2(x - 4, midY), colour);
  if (x + textWidth + 4 < p.x + width) dl->AddLine(ImVec2(x + textWidth + 4, midY), ImVec2(p.x + width, midY), colour);
  ImGui::SetCursorScreenPos(ImVec2(x, p.y));
  ImGui::TextUnformatted(text);
}

DbgView::~DbgView() {
  for (DbgSection* s = first; s;) {
    // The successor is read before the delete, since s->next is gone afterwards.
    DbgSection* n = s->next;
    delete s;
    s = n;
  }
}

DbgSection::~DbgSection() {
  for (DbgControl* c = first; c;) {
    DbgControl* n = c->next;
    delete c;
    c = n;
  }
}

void DbgView::Draw() {
  // One coordinate other than -1 is enough to apply both. The Once condition sets the place a
  // single time, so the user can move the window afterwards.
  if (x != -1 || y != -1) ImGui::SetNextWindowPos(ImVec2(float(x), float(y)), ImGuiCond_Once);
  ImGui::SetNextWindowSize(ImVec2(float(width), float(height)), ImGuiCond_Once);
  ImGui::SetNextWindowCollapsed(collapsed);
  if (!visible) return;
  char title[256];
  // ImGui hides what follows ## but uses it in the window's identity, so two views with the same
  // name stay separate windows. Cutting the name at 200 characters leaves room for the address in
  // the 256-byte buffer.
  std::snprintf(title, sizeof title, "%.200s##%p", name.c_str(), static_cast<void*>(this));
  // The close button clears visible through this pointer.
  if (ImGui::Begin(title, &visible)) {
    ImGui::BeginChild("##Sections");
    for (DbgSection* s = first; s; s = s->next) {
      ImGui::PushID(s->id);
      s->Draw();
      ImGui::PopID();
    }
    ImGui::EndChild();
  }
  // Must be read before End, while this window is still the current one; the next Draw feeds the
  // value back through SetNextWindowCollapsed. End is needed even when Begin returned false.
  collapsed = ImGui::IsWindowCollapsed();
  ImGui::End();
}

std::string DbgSection::CopyJSON() const {
  json_object* object = json_object_new_object();
  for (DbgControl* c = first; c; c = c->next) c->AddToJSON(object);
  // json-c owns the returned text and frees it with the object, so it is copied before the put.
  std::string text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PRETTY);
  json_object_put(object);
  return text;
}

void DbgSection::PasteJSON(const char* text) {
  json_object* parsed = text ? json_tokener_parse(text) : nullptr;
  if (parsed && json_object_is_type(parsed, json_type_object)) {
    json_object_object_foreach(parsed, key, value) {
      // Each key is offered to all controls of the section, so several controls on one reference
      // are all updated. The values belong to parsed and do not outlive the put below.
      for (DbgControl* c = first; c; c = c->next) c->SetFromJSON(key, value);
    }
  }
  if (parsed) json_object_put(parsed);
}

void DbgSection::Draw() {
  // Without AllowItemOverlap the header would take the clicks meant for the Copy and Paste buttons
  // drawn on top of it.
  const ImGuiTreeNodeFlags flags =
      ImGuiTreeNodeFlags_AllowItemOverlap | (openByDefault ? ImGuiTreeNodeFlags_DefaultOpen : 0);
  const bool shown = ImGui::CollapsingHeader(name.c_str(), flags);
  const float right = ImGui::GetWindowContentRegionMax().x;
  // Copy spans right - 122 to right - 62 and Paste right - 60 to right, which leaves 2 pixels
  // between them. Both come before the shown test, so they also work on a collapsed section.
  ImGui::SameLine(right - 122);
  if (ImGui::Button("Copy##foo", ImVec2(60, 20))) Platform_SetClipboardText(CopyJSON().c_str());
  ImGui::SameLine(right - 60);
  if (ImGui::Button("Paste##foo", ImVec2(60, 20))) {
    std::string text;
    if (Platform_ClipboardHasText() && Platform_GetClipboardText(&text)) PasteJSON(text.c_str());
  }
  if (!shown) return;
  // Starts at 1 to match the single column in force here, so the first labelled control switches
  // to two columns.
  int32_t previousFull = 1;
  for (DbgControl* c = first; c; c = c->next) {
    ImGui::PushID(c->id);
    if (c->fullWidth != previousFull) ImGui::Columns(c->fullWidth ? 1 : 2);
    previousFull = c->fullWidth;
    c->Draw();
    ImGui::PopID();
  }
  // Back to one column, or the next section's header would land inside this one's columns.
  ImGui::Columns(1);
}

DbgView* DbgView_Create(const char* name, bool visible, int32_t x, int32_t y, int32_t width, int32_t height) {
  DbgView* v = new DbgView;
  v->id = Dbg_NextId();
  v->name = name;
  v->visible = visible;
  v->x = x, v->y = y, v->width = width, v->height = height;
  Append(g_FirstView, g_LastView, v);
  g_CurrentView = v;
  OpenDebugView();
  return v;
}

DbgSection* DbgSection_Create(const char* name, bool open) {
  DbgView* v = EnsureView();
  DbgSection* s = new DbgSection;
  s->id = Dbg_NextId();
  s->name = name;
  s->openByDefault = open;
  s->view = v;
  Append(v->first, v->last, s);
  v->current = s;
  OpenDebugView();
  return s;
}

void DbgControl_Add(DbgControl* control) {
  DbgView* v = EnsureView();
  // DbgSection_Create uses the current view, which is v after EnsureView, so v->current is set
  // when it returns.
  if (!v->current) DbgSection_Create("Default", true);
  control->id = Dbg_NextId();
  Append(v->current->first, v->current->last, control);
  OpenDebugView();
}

// Only addresses are compared and the argument is never dereferenced, so a pointer to a deleted
// view can be passed. Null gives false.
bool DbgView_Exists(const void* view) {
  for (DbgView* v = g_FirstView; v; v = v->next)
    if (v == view) return true;
  return false;
}

bool DbgSection_Exists(const void* section) {
  for (DbgView* v = g_FirstView; v; v = v->next)
    for (DbgSection* s = v->first; s; s = s->next)
      if (s == section) return true;
  return false;
}

bool DbgControl_Exists(const void* control) {
  for (DbgView* v = g_FirstView; v; v = v->next)
    for (DbgSection* s = v->first; s; s = s->next)
      for (DbgControl* c = s->first; c; c = c->next)
        if (c == control) return true;
  return false;
}

bool DbgView_Delete(const void* view) {
  if (!DbgView_Exists(view)) return false;
  DbgView* v = static_cast<DbgView*>(const_cast<void*>(view));
  Unlink(g_FirstView, g_LastView, v);
  if (g_CurrentView == v) g_CurrentView = v->next ? v->next : v->previous;
  delete v;
  return true;
}

bool DbgSection_Delete(const void* section) {
  for (DbgView* v = g_FirstView; v; v = v->next)
    for (DbgSection* s = v->first; s; s = s->next)
      if (s == section) {
        // Falls back to a neighbour, or to null for the last section, in which case the next
        // DbgControl_Add makes a "Default" one.
        if (v->current == s) v->current = s->next ? s->next : s->previous;
        Unlink(v->first, v->last, s);
        delete s;
        return true;
      }
  return false;
}

bool DbgControl_Delete(const void* control) {
  for (DbgView* v = g_FirstView; v; v = v->next)
    for (DbgSection* s = v->first; s; s = s->next)
      for (DbgControl* c = s->first; c; c = c->next)
        if (c == control) {
          Unlink(s->first, s->last, c);
          delete c;
          // Returns at once, because the loop step would read c->next from freed memory.
          return true;
        }
  return false;
}

bool DbgView_SetCurrent(const void* view) {
  if (!DbgView_Exists(view)) return false;
  g_CurrentView = static_cast<DbgView*>(const_cast<void*>(view));
  return true;
}

bool DbgSection_SetCurrent(const void* section) {
  if (!DbgSection_Exists(section)) return false;  // never dereference a deleted section
  DbgSection* s = static_cast<DbgSection*>(const_cast<void*>(section));
  if (s->view) g_CurrentView = s->view;
  if (!g_CurrentView) return false;
  for (DbgSection* t = g_CurrentView->first; t; t = t->next)
    if (t == s) {
      g_CurrentView->current = s;
      return true;
    }
  return false;
}

DbgView* DbgView_First() { return g_FirstView; }
DbgView* DbgView_Current() { return g_CurrentView; }

void DbgView_DeleteAll() {
  while (g_FirstView) DbgView_Delete(g_FirstView);
  g_CurrentView = nullptr;
}

DbgControl* DbgText_Create(const char* text) { return new DbgText(text); }
DbgControl* DbgTextSeparator_Create(const char* text, float alignment) { return new DbgTextSeparator(text, alignment); }
DbgControl* DbgSameLine_Create() { return new DbgSameLine; }

int32_t DbgSlider_PositionCount(double minimum, double maximum, double step) {
  if (!(step > 0)) return 0;
  // The small addend absorbs rounding: 0.3 / 0.1 comes out just under 3 and would otherwise floor
  // to 2.
  const double n = std::floor((maximum - minimum) / step + 1e-9);
  // The negated test sends NaN and a maximum below the minimum to 0, and the cap keeps the
  // conversion within int32_t.
  return !(n >= 0) ? 0 : n > 1e9 ? 1000000000 : int32_t(n);
}

std::vector<double> DbgSlider_StepValues(double minimum, double maximum, double step) {
  std::vector<double> values;
  // A step of exactly 0 would divide by zero: such a slider is drawn unstepped.
  if (!(step > 0)) return values;
  const int32_t positions = DbgSlider_PositionCount(minimum, maximum, step);
  // Multiplying by k avoids the error that repeated adding would build up. The list stops at a
  // million values even if there are more positions.
  for (int32_t k = 0; k <= positions && k < 1000000; ++k) values.push_back(minimum + double(k) * step);
  return values;
}

// "Low,Mid:5,High" gives 0, 5 and 6. Empty text gives one item with an empty label, and a trailing
// comma adds one more such item. The text must not be null.
std::vector<DbgDropDownItem> DbgDropDown_ParseItems(const char* text) {
  std::vector<DbgDropDownItem> items;
  int32_t next = 0;
  const char* p = text;
  while (true) {
    const char* end = p;
    while (*end && *end != ',') ++end;
    const char* colon = p;
    while (colon < end && *colon != ':') ++colon;
    DbgDropDownItem item{std::string(p, colon), next};
    if (colon < end) {
      const char* d = colon + 1;
      while (d < end && (*d == ' ' || *d == '\t')) ++d;
      // Reading stops at the first character that is not a digit, so ":12x" gives 12 and ":-3"
      // gives 0.
      int32_t v = 0;
      while (d < end && *d >= '0' && *d <= '9') v = v * 10 + (*d++ - '0');
      item.value = v;
    }
    next = item.value + 1;
    items.push_back(std::move(item));
    if (!*end) break;
    p = end + 1;
  }
  return items;
}

namespace {

// An argument passed as undefined counts as left out, so a script can skip one and still give
// those after it.
bool Given(int argc, RValue* args, int i) { return argc > i && (args[i].kind & KIND_MASK) != VALUE_UNDEFINED; }
void Pointer(RValue& result, void* p) { result = {{.ptr = p}, 0, VALUE_PTR}; }
// Anything but a pointer becomes null, which the delete, exists and select functions answer with
// false.
void* PointerArg(int argc, RValue* args) {
  return argc > 0 && (args[0].kind & KIND_MASK) == VALUE_PTR ? args[0].ptr : nullptr;
}

void F_DbgView(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Pointer(result, DbgView_Create(QZGS(args, 0), QZGB(args, 1), Given(argc, args, 2) ? QZGI32(args, 2) : -1,
                                 Given(argc, args, 3) ? QZGI32(args, 3) : -1, Given(argc, args, 4) ? QZGI32(args, 4) : 500,
                                 Given(argc, args, 5) ? QZGI32(args, 5) : 400));
}
void F_DbgSection(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Pointer(result, DbgSection_Create(QZGS(args, 0), Given(argc, args, 1) ? QZGB(args, 1) : true));
}
void F_DbgText(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DbgText_AddForRefs(result, &args[0], false, 0)) return;
  DbgControl* c = DbgText_Create(QZGS(args, 0));
  DbgControl_Add(c);
  Pointer(result, c);
}
void F_DbgTextSeparator(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  const int32_t a = Given(argc, args, 1) ? QZGI32(args, 1) : 0;
  // 1 is centre and 2 is right; any other number, like a missing argument, is left.
  const float alignment = a == 1 ? 0.5f : a == 2 ? 1.0f : 0.0f;
  if (DbgText_AddForRefs(result, &args[0], true, alignment)) return;
  DbgControl* c = DbgTextSeparator_Create(QZGS(args, 0), alignment);
  DbgControl_Add(c);
  Pointer(result, c);
}
void F_DbgSameLine(RValue& result, CInstance*, CInstance*, int, RValue*) {
  DbgControl* c = DbgSameLine_Create();
  DbgControl_Add(c);
  Pointer(result, c);
}
#define KV_DBG_BOOL(fn, op) \
  void fn(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { builtins::Bool(result, op(PointerArg(argc, args))); }
KV_DBG_BOOL(F_DbgViewDelete, DbgView_Delete)
KV_DBG_BOOL(F_DbgSectionDelete, DbgSection_Delete)
KV_DBG_BOOL(F_DbgControlDelete, DbgControl_Delete)
KV_DBG_BOOL(F_DbgViewExists, DbgView_Exists)
KV_DBG_BOOL(F_DbgSectionExists, DbgSection_Exists)
KV_DBG_BOOL(F_DbgControlExists, DbgControl_Exists)
KV_DBG_BOOL(F_DbgSetView, DbgView_SetCurrent)
KV_DBG_BOOL(F_DbgSetSection, DbgSection_SetCurrent)
#undef KV_DBG_BOOL

}  // namespace

// Functions with optional arguments are registered with -1 and fill in their own defaults.
void RegisterFunctions_DebugViews() {
  Function_Add("dbg_view", F_DbgView, -1);
  Function_Add("dbg_section", F_DbgSection, -1);
  Function_Add("dbg_text", F_DbgText, 1);
  Function_Add("dbg_text_separator", F_DbgTextSeparator, -1);
  Function_Add("dbg_same_line", F_DbgSameLine, 0);
  Function_Add("dbg_view_delete", F_DbgViewDelete, 1);
  Function_Add("dbg_section_delete", F_DbgSectionDelete, 1);
  Function_Add("dbg_control_delete", F_DbgControlDelete, 1);
  Function_Add("dbg_view_exists", F_DbgViewExists, 1);
  Function_Add("dbg_section_exists", F_DbgSectionExists, 1);
  Function_Add("dbg_control_exists", F_DbgControlExists, 1);
  Function_Add("dbg_set_view", F_DbgSetView, 1);
  Function_Add("dbg_set_section", F_DbgSetSection, 1);
}
