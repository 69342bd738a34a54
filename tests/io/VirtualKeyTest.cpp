/*
 * Drives on-screen keys through the script functions and the input step, and checks the key and
 * button state that results. A touch inside a key's rectangle sets that key down for IO_Update,
 * and comparing the touched entries with the previous frame gives the pressed and released edges.
 * The tests also read g_VirtualKeys directly: handle n is entry n - 1, and bit 0 of its flags
 * marks it as in use, bit 1 as shown. Saving and loading the table is checked byte by byte.
 */
#include <gtest/gtest.h>

#include "InputFixture.h"

namespace {

class VirtualKeys : public InputWorld {
 protected:
  double Add(int x, int y, int w, int h, int key) { return Num(Call("virtual_key_add", {N(x), N(y), N(w), N(h), N(key)})); }
  // One frame of the input step with the given live touches (window = GUI coordinates here).
  void Frame(std::initializer_list<std::pair<int, int>> touches) {
    // Slots are numbered from 0 again in each frame. A touch that is not passed again counts as
    // lifted, so Frame({}) ends them all.
    int slot = 0;
    for (auto [x, y] : touches) Touch(slot++, x, y);
    IO_Update();
  }
};

TEST_F(VirtualKeys, TouchPressesHoldsAndReleasesEveryKeyUnderIt) {
  EXPECT_EQ(Add(0, 0, 100, 100, 65), 1);
  EXPECT_EQ(Add(50, 50, 100, 100, 66), 2);  // overlaps the first
  Frame({{60, 60}});
  EXPECT_TRUE(IO_KeyPressed(65) && IO_KeyPressed(66));
  EXPECT_TRUE(IO_KeyDown(65) && IO_KeyDown(66));
  EXPECT_EQ(g_IOInputState.touches[0].flags, 0);  // the touch was consumed
  Frame({{10, 10}});  // slides out of the second key only
  EXPECT_FALSE(IO_KeyPressed(65));
  EXPECT_TRUE(IO_KeyDown(65));
  EXPECT_TRUE(IO_KeyReleased(66));
  EXPECT_FALSE(IO_KeyDown(66));
  Frame({});  // the touch ends
  EXPECT_TRUE(IO_KeyReleased(65));
  EXPECT_FALSE(IO_KeyDown(65));
  Frame({});
  // The released state lasts for one frame only.
  EXPECT_FALSE(IO_KeyReleased(65));
}

TEST_F(VirtualKeys, BoundsAreExclusiveOnTheRightAndBottom) {
  Add(10, 10, 20, 20, 70);
  // The key starts at 10 and is 20 wide, so its right edge is 30 and x = 30 is already outside; 29
  // is the last column inside.
  Frame({{30, 29}});
  EXPECT_FALSE(IO_KeyDown(70));
  Frame({{29, 29}});
  EXPECT_TRUE(IO_KeyPressed(70));
}

TEST_F(VirtualKeys, OnlyTheFirst32EntriesEverReport) {
  for (int i = 0; i < 33; ++i) Add(0, 0, 10, 10, 1 + i);
  Call("virtual_key_show", {N(33)});
  Frame({{5, 5}});
  EXPECT_TRUE(IO_KeyPressed(32));   // handle 32
  EXPECT_FALSE(IO_KeyPressed(33));  // handle 33: created and shown, never touched
  // Flags 3 means in use and shown, so the entry is valid and silent just because of its position.
  EXPECT_EQ(g_VirtualKeys.entries[32].flags, 3);
  for (int i = 33; i < 128; ++i) Add(0, 0, 10, 10, 200);
  Frame({{5, 5}});  // no entry past the mask ever reports
  EXPECT_FALSE(IO_KeyDown(200));
}

TEST_F(VirtualKeys, DeletedHandlesAreReusedAndAFullTableGivesMinusOne) {
  for (int i = 1; i <= 128; ++i) EXPECT_EQ(Add(0, 0, 1, 1, 65), i);
  EXPECT_EQ(Add(0, 0, 1, 1, 65), -1);
  Call("virtual_key_delete", {N(1)});
  EXPECT_EQ(Add(0, 0, 1, 1, 65), 1);
}

TEST_F(VirtualKeys, HandlesOutsideTheTableAreIllegal) {
  for (const char* name : {"virtual_key_delete", "virtual_key_show", "virtual_key_hide"}) {
    for (double handle : {0.0, 129.0, -1.0}) {
      Call(name, {N(handle)});
      EXPECT_EQ(LastError(), "Illegal virtual key handle") << name << " " << handle;
    }
  }
  Call("virtual_key_show", {N(128)});  // show does not care whether the entry is in use
  EXPECT_EQ(LastError(), "");
  // Only the shown bit is set: the entry was never added, so its in-use bit stays clear.
  EXPECT_EQ(g_VirtualKeys.entries[127].flags, 2);
}

TEST_F(VirtualKeys, KeyCodesOutsideTheKeyTablesDriveNothing) {
  Add(0, 0, 10, 10, 300);
  Add(0, 0, 10, 10, -5);
  Add(0, 0, 10, 10, 256);
  Frame({{5, 5}});
  for (int k = 0; k < kIOKeys; ++k) EXPECT_FALSE(IO_KeyDown(k)) << k;
}

TEST_F(VirtualKeys, KeyZeroDrivesDeviceZerosButtonOneToFiveOnly) {
  Add(0, 0, 10, 10, 0);  // button 0, as virtual_key_add stores it: nothing
  Frame({{5, 5}});
  for (int b = 1; b <= 5; ++b) EXPECT_FALSE(IO_MouseButtonPressed(b, 0));
  // Written straight into the table, because virtual_key_add stores button 0.
  g_VirtualKeys.entries[0].button = 3;  // as a loaded game may carry
  // The frame before left this entry marked as touched. Without clearing the mask the next touch
  // would count as held and give no press.
  g_VirtualKeys.previousMask = 0;
  Frame({{5, 5}});
  EXPECT_TRUE(IO_MouseButtonPressed(3, 0));
  Frame({});
  EXPECT_TRUE(IO_MouseButtonReleased(3, 0));
  g_VirtualKeys.entries[0].button = 6;
  Frame({{5, 5}});
  for (int b = 1; b <= 5; ++b) EXPECT_FALSE(IO_MouseButtonPressed(b, 0));
}

TEST_F(VirtualKeys, RoomEndDeletesEveryKey) {
  Add(0, 0, 10, 10, 65);
  Call("virtual_key_show", {N(1)});
  // Clears the shown bit too, so the flags end at 0 and not at 2.
  VirtualKey_DeleteAll();
  Frame({{5, 5}});
  EXPECT_FALSE(IO_KeyDown(65));
  EXPECT_EQ(g_VirtualKeys.entries[0].flags, 0);
}

TEST_F(VirtualKeys, SavedGameCarriesTheTable) {
  Add(1, 2, 3, 4, 65);
  Call("virtual_key_show", {N(1)});
  const int32_t index = Buffer_Create(16, eBufferKind_Grow, 1);
  IBuffer* b = Buffer_Get(index);
  VirtualKey_SaveState(b);
  // Two 32-bit words, the version 854 and the count 128, then 44 bytes for each entry.
  EXPECT_EQ(b->m_Position, 8 + 128 * 44);
  const std::vector<uint8_t> bytes(b->m_pData, b->m_pData + 24);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), Bytes({LE32(854), LE32(128)}));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 24),
            Bytes({{3, 0, 0, 0}, LE32(1), LE32(2), LE32(4)}));  // flags, index, x, y, right
  VirtualKey_DeleteAll();
  b->Seek(0, 0);
  EXPECT_TRUE(VirtualKey_LoadState(b));
  EXPECT_EQ(g_VirtualKeys.entries[0].flags, 3);
  // The edges are stored, not the size: y = 2 plus height 4 gives 6, as x = 1 plus width 3 gives
  // the 4 above.
  EXPECT_EQ(g_VirtualKeys.entries[0].bottom, 6);
  EXPECT_EQ(g_VirtualKeys.entries[0].key, 65);
  // Overwrites just the version at the start, so the refusal is due to it alone.
  b->Seek(0, 0);
  RValue wrong = N(853);
  b->Write(eBuffer_S32, &wrong);
  b->Seek(0, 0);
  EXPECT_FALSE(VirtualKey_LoadState(b));
}

TEST_F(VirtualKeys, ALoadedCountNeverReachesPastTheTableOrTheBytes) {
  const int32_t index = Buffer_Create(16, eBufferKind_Grow, 1);
  IBuffer* b = Buffer_Get(index);
  RValue v = N(854);
  b->Write(eBuffer_S32, &v);
  v = N(200);
  b->Write(eBuffer_S32, &v);
  // Each entry is two 16-bit and ten 32-bit values, 2 * 2 + 10 * 4 = 44 bytes. The words hold the
  // entry's number, so key 127 in the last slot shows that the entries stayed aligned.
  for (int i = 0; i < 200; ++i) {
    v = N(1);
    b->Write(eBuffer_S16, &v);
    b->Write(eBuffer_S16, &v);
    v = N(i);
    for (int j = 0; j < 10; ++j) b->Write(eBuffer_S32, &v);
  }
  b->Seek(0, 0);
  EXPECT_TRUE(VirtualKey_LoadState(b));
  EXPECT_EQ(g_VirtualKeys.count, 128);
  EXPECT_EQ(g_VirtualKeys.entries[127].key, 127);
  // The 72 surplus entries are skipped but still consumed, so whatever follows the table in a save
  // is read from the right place.
  EXPECT_EQ(b->m_Position, 8 + 200 * 44);  // the rest was read past

  b->Seek(0, 0);
  v = N(854);
  b->Write(eBuffer_S32, &v);
  // At 44 bytes each this would need about 47 billion bytes, so loading must stop at the end of
  // the buffer.
  v = N(1 << 30);  // more entries than bytes
  b->Write(eBuffer_S32, &v);
  b->Seek(0, 0);
  EXPECT_TRUE(VirtualKey_LoadState(b));
  EXPECT_LE(b->m_Position, b->m_Size);
}

TEST_F(VirtualKeys, DeviceMouseButtonZeroMeansNoneAndMinusOneAny) {
  // Button 0 asks whether nothing is held, so it is true with no button down, where -1 is false.
  EXPECT_EQ(Num(Call("device_mouse_check_button", {N(0), N(0)})), 1);
  EXPECT_EQ(Num(Call("device_mouse_check_button", {N(0), N(-1)})), 0);
  EXPECT_EQ(Num(Call("device_mouse_check_button", {N(0), N(7)})), 0);
  // Bit n - 1 stands for button n.
  g_IOInputState.buttons[0] = 1 << 1;  // button 2 held
  IO_Update();
  EXPECT_EQ(Num(Call("device_mouse_check_button", {N(0), N(0)})), 0);
  EXPECT_EQ(Num(Call("device_mouse_check_button", {N(0), N(-1)})), 1);
  EXPECT_EQ(Num(Call("device_mouse_check_button", {N(0), N(2)})), 1);
  EXPECT_EQ(Num(Call("device_mouse_check_button_pressed", {N(0), N(2)})), 1);
  EXPECT_EQ(Num(Call("device_mouse_check_button", {N(1), N(2)})), 0);
  g_IOInputState.buttons[0] = 0;
  IO_Update();
  EXPECT_EQ(Num(Call("device_mouse_check_button_released", {N(0), N(-1)})), 1);
}

}  // namespace
