// Script-built debug panels: views (overlay windows) holding sections (collapsing headers)
// holding controls. Creating any of them opens the overlay and its DebugView entry; a control
// without a view or section to go in makes a "Default" one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct DbgSection;
struct DbgView;
struct RValue;
struct json_object;

struct DbgControl {
  virtual ~DbgControl() = default;
  virtual void Draw() = 0;
  // Copy and Paste of a section: the control's value under its reference's name, and the value
  // of a key that is its reference's name written back. Controls without a value do nothing.
  virtual void AddToJSON(json_object*) {}
  virtual void SetFromJSON(const char*, json_object*) {}
  DbgControl *next = nullptr, *previous = nullptr;
  int32_t fullWidth = 0;  // 1: no label column
  int32_t id = 0;
  std::string label;
};

struct DbgSection {
  ~DbgSection();
  void Draw();
  // The section's values as json-c's pretty JSON text; Paste writes every key of a JSON object
  // into the controls whose reference has that name (anything else changes nothing).
  std::string CopyJSON() const;
  void PasteJSON(const char* text);
  DbgSection *next = nullptr, *previous = nullptr;
  int32_t id = 0;
  std::string name;
  DbgControl *first = nullptr, *last = nullptr;
  DbgView* view = nullptr;
  bool openByDefault = true;
};

struct DbgView {
  ~DbgView();
  void Draw();
  DbgView *next = nullptr, *previous = nullptr;
  int32_t id = 0;
  std::string name;
  bool visible = true, collapsed = false;
  int32_t x = -1, y = -1, width = 500, height = 400;
  DbgSection *first = nullptr, *last = nullptr, *current = nullptr;
};

DbgView* DbgView_Create(const char* name, bool visible, int32_t x, int32_t y, int32_t width, int32_t height);
DbgSection* DbgSection_Create(const char* name, bool open);
// Takes ownership of the control and appends it at the current place.
void DbgControl_Add(DbgControl* control);
bool DbgView_Delete(const void* view);
bool DbgSection_Delete(const void* section);
bool DbgControl_Delete(const void* control);
bool DbgView_Exists(const void* view);
bool DbgSection_Exists(const void* section);
bool DbgControl_Exists(const void* control);
bool DbgView_SetCurrent(const void* view);
bool DbgSection_SetCurrent(const void* section);
DbgView* DbgView_First();
DbgView* DbgView_Current();
// Destroys every view (tests).
void DbgView_DeleteAll();
// The next value of the id counter shared by views, sections, controls and console history.
int32_t Dbg_NextId();

// A text control (label only) and a same-line marker.
DbgControl* DbgText_Create(const char* text);
DbgControl* DbgTextSeparator_Create(const char* text, float alignment);
DbgControl* DbgSameLine_Create();
// The separator with text laid over its line at the alignment (0 left, 0.5 centre, 1 right).
void DbgTextSeparator_Draw(const char* text, float alignment);
// dbg_text and dbg_text_separator given a dbgref or an array of them: one control per reference
// showing its value; false (nothing made) for any other argument.
bool DbgText_AddForRefs(RValue& result, RValue* arg, bool separator, float alignment);

// The values a stepped slider offers: minimum + k * step for k = 0 .. (maximum - minimum) / step.
// A step of 0 (or below) offers no steps: the slider is unstepped (an empty list).
std::vector<double> DbgSlider_StepValues(double minimum, double maximum, double step);
// The last position of a stepped slider; a quotient a rounding error short of a whole number
// counts as that number (0 to 1 in steps of 0.1 has eleven positions, not ten).
int32_t DbgSlider_PositionCount(double minimum, double maximum, double step);

// Value conversions of the controls bound to references (DebugControls.cpp).
// A text input's value type from its type text (first character: "d"/"i" integer 2,
// "f"/"g"/"r" real 3, anything else string 1) and the value its text writes.
int32_t DbgTextInput_Type(const char* type);
RValue DbgTextInput_Value(const char* text, int32_t type);
// The part of a sprite frame a sprite button shows, within the frame's crop: a sub-size below 1
// is the crop's, a part past the crop is cut off, and a start past it (or below 0) is 0.
void DbgSpriteButton_SubRect(int32_t cropWidth, int32_t cropHeight, int32_t subX, int32_t subY, int32_t subWidth,
                             int32_t subHeight, int32_t* x, int32_t* y, int32_t* width, int32_t* height);
// The colour a colour editor writes: 0xAABBGGRR as an int64, each channel times 255 truncated.
RValue DbgColour_Value(float red, float green, float blue, float alpha);
// A drop-down's item text "Label[:value],...": an item without a value takes the
// previous value + 1 (the first 0); values are decimal, leading blanks skipped, no digits 0.
struct DbgDropDownItem {
  std::string label;
  int32_t value;
};
std::vector<DbgDropDownItem> DbgDropDown_ParseItems(const char* text);

void RegisterFunctions_DebugViews();
