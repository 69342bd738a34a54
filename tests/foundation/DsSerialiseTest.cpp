/*
 * Checks the hexadecimal text form of lists, stacks, queues, priority queues, grids and maps, in
 * both directions. Expected texts are built piece by piece from little-endian fields: a tag for
 * the container and layout version, the sizes, then the values, each led by its kind. Write is
 * compared with such texts, and Read is given current, older, cut short and contradictory ones. A
 * list, stack, queue, priority queue or grid must refuse a bad text and keep its contents, while a
 * map is emptied before the text is examined. The last test runs ReadValue and WriteValue straight
 * on a memory stream.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DsFixture.h"
#include "foundation/ds/DsGrid.h"
#include "foundation/ds/DsList.h"
#include "foundation/ds/DsMap.h"
#include "foundation/ds/DsPriority.h"
#include "foundation/ds/DsQueue.h"
#include "foundation/ds/DsSerialise.h"
#include "foundation/ds/DsStack.h"
#include "foundation/formats/MemoryStream.h"

namespace {

class DsText : public DsWorld {
 protected:
  // Write hands over a buffer that the caller must release, so it is copied into a string before
  // KV_FREE. A null result counts as an empty text.
  template <class C>
  static std::string Written(const C& c) {
    char* text = nullptr;
    c.Write(&text);
    std::string s = text ? text : "";
    KV_FREE(text);
    return s;
  }
  // Hexadecimal of little-endian pieces.
  static std::string Hex(std::initializer_list<std::vector<uint8_t>> parts) {
    // Upper case with the high digit first, as Write produces, so results can be compared as plain
    // strings.
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (const auto& p : parts)
      for (uint8_t b : p) {
        s += digits[b >> 4];
        s += digits[b & 15];
      }
    return s;
  }
  // The characters alone, without length or terminator; the caller puts the LE32 length in front.
  static std::vector<uint8_t> Str8(const std::string& text) { return {text.begin(), text.end()}; }
  // Add takes its own reference, so the one that came with v is dropped here. Afterwards the list
  // alone holds the value.
  static void Push(DsList& list, RValue v) {
    list.Add(&v);
    RValue_Free(&v);
  }
};

// ---- Writing ----

TEST_F(DsText, ListOfOneNumber) {
  DsList list;
  Push(list, Num(1));
  // 2F010000 is 303, the list's tag, followed by a count of 1, kind 0 for a real, and the eight
  // bytes of 1.0 with the lowest first.
  EXPECT_EQ(Written(list), "2F0100000100000000000000000000000000F03F");
}

TEST_F(DsText, EmptyStack) {
  DsStack s;
  // 0x67 is 103, the stack's tag, and the count is 0. Nothing else is written.
  EXPECT_EQ(Written(s), "6700000000000000");
}

TEST_F(DsText, ListOfText) {
  DsList list;
  Push(list, Str("abc"));
  // After the tag and count come kind 1, the length 3 and the bytes 61 62 63, with no terminator.
  EXPECT_EQ(Written(list), "2F010000010000000100000003000000616263");
}

TEST_F(DsText, EveryWrittenKind) {
  DsList list;
  Push(list, Bool(1));
  Push(list, Str(nullptr));
  Push(list, ArrayOf({Num(2), ArrayOf({Int32(-1)})}));
  Push(list, Ptr(reinterpret_cast<void*>(0x1122334455667788)));
  Push(list, Undefined());
  Push(list, Int32(-2));
  Push(list, Int64(-3));
  Push(list, Ref(REFID_DS_MAP, 4));
  Push(list, Marked(KIND_MARK_LIST, 5));
  // A null text is written with length 0. Arrays write their length and then their values, nested
  // ones included. The reference is one 64-bit word with index 4 in its low half. The marked
  // number at the end is written as kind 0 with its 5, so the mark does not reach the text.
  EXPECT_EQ(Written(list),
            Hex({LE32(303), LE32(9), LE32(13), LEDouble(1), LE32(1), LE32(0), LE32(2), LE32(2), LE32(0), LEDouble(2), LE32(2),
                 LE32(1), LE32(7), LE32(uint32_t(-1)), LE32(3), LE64(0x1122334455667788), LE32(5), LE32(7),
                 LE32(uint32_t(-2)), LE32(10), LE64(uint64_t(-3)), LE32(15), LE64(0x0200000200000004), LE32(0),
                 LEDouble(5)}));
}

TEST_F(DsText, StructsWriteTheirKindOnlyAndReadBackUndefined) {
  DsList list;
  RValue s = NewStruct();
  list.Add(&s);
  const std::string text = Written(list);
  // Just the kind and no payload, so a reader that gives undefined for kind 6 and takes no further
  // bytes stays in step.
  EXPECT_EQ(text, Hex({LE32(303), LE32(1), LE32(6)}));
  EXPECT_EQ(ConsoleLines(), std::vector<std::string>{"Attempting to WriteValue for unsupported type 6\n"});
  DsList back;
  ASSERT_TRUE(back.Read(text.c_str(), false));
  EXPECT_EQ(back.GetItem(0)->kind, uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(ConsoleLines().back(), "Attempting to ReadValue for unsupported type 6\n");
}

TEST_F(DsText, ArraysHoldingThemselvesEndInUndefined) {
  Held a{ArrayOf({Num(1), Num(2)})};
  // A plain copy to serve as the source, since the calls below overwrite the array's own cells.
  RValue self = a.v;
  COPY_RValue(&a.v.pArray->m_Items[0], &self);
  COPY_RValue(&a.v.pArray->m_Items[1], &self);
  DsList list;
  list.Add(&a.v);
  const std::string text = Written(list);
  // The outer array is written with its length of 2, and each cell that leads back to it becomes
  // kind 5, undefined. Without that the writer would never finish.
  EXPECT_EQ(text, Hex({LE32(303), LE32(1), LE32(2), LE32(2), LE32(5), LE32(5)}));
  // The cells are emptied so that the array no longer refers to itself; otherwise its own
  // references would keep it from being freed when the holder lets go.
  RValue_SetUndefined(&a.v.pArray->m_Items[0]);
  RValue_SetUndefined(&a.v.pArray->m_Items[1]);
}

TEST_F(DsText, OtherContainersLayouts) {
  DsQueue q;
  for (int i = 0; i < 2; ++i) {
    const RValue v = Int32(i);
    q.Enqueue(&v);
  }
  RValue r = Undefined();
  q.Dequeue(&r);
  // Every cell up to the capacity: the dequeued one and those past the tail as the number 0.
  std::string cells = Hex({LE32(0), LEDouble(0), LE32(7), LE32(1)});
  for (int i = 2; i < 16; ++i) cells += Hex({LE32(0), LEDouble(0)});
  // The header is the tag, tail 2, head 1 and then the 16 cells that follow. Two items went in and
  // one came out, so only cell 1 holds an item.
  EXPECT_EQ(Written(q), Hex({LE32(203), LE32(2), LE32(1), LE32(16)}) + cells);

  DsPriority p;
  const RValue v = Num(7), prio = Int32(9);
  p.Add(&v, &prio);
  // The priority, int32 9, comes before the value, the real 7.
  EXPECT_EQ(Written(p), Hex({LE32(503), LE32(1), LE32(7), LE32(9), LE32(0), LEDouble(7)}));

  DsGrid g(2, 2);
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y) {
      const RValue c = Int32(x * 10 + y);
      g.SetCell(x, y, &c);
    }
  // The cells run down each column before the next one starts: 0, 1, 10, 11, where the tens stand
  // for x and the units for y.
  EXPECT_EQ(Written(g), Hex({LE32(603), LE32(2), LE32(2), LE32(7), LE32(0), LE32(7), LE32(1), LE32(7), LE32(10), LE32(7), LE32(11)}));

  DsMap* m = DsMap::New(1);
  const RValue k = Int32(3), val = Num(4);
  m->Add(&k, &val);
  // The key comes first, then its value.
  EXPECT_EQ(Written(*m), Hex({LE32(403), LE32(1), LE32(7), LE32(3), LE32(0), LEDouble(4)}));
  delete m;
}

// ---- Reading ----

TEST_F(DsText, LowerCaseReadsTheSame) {
  DsList list;
  ASSERT_TRUE(list.Read("2f010000010000000100000003000000616263", false));
  EXPECT_EQ(Text(list.GetItem(0)), "abc");
  // Reading stops once the counted values are complete, so what follows is not examined even
  // though it is not hexadecimal.
  ASSERT_TRUE(list.Read("2F010000010000000100000003000000616263ZZ trailing", false));
  EXPECT_EQ(Text(list.GetItem(0)), "abc");
}

TEST_F(DsText, RoundTripsOfEveryContainer) {
  DsList list;
  Push(list, Str("text"));
  Push(list, ArrayOf({Num(1), ArrayOf({Str("in")}), Undefined()}));
  Push(list, Int64(1));
  Push(list, Ref(REFID_SPRITE, 2));
  DsList listBack;
  ASSERT_TRUE(listBack.Read(Written(list).c_str(), false));
  // Comparing the two texts covers kinds, payloads and nesting at once, without walking the
  // values.
  EXPECT_EQ(Written(listBack), Written(list));
  ASSERT_NE(listBack.m_pObject, nullptr) << "the array read needs the collector object";

  DsStack stack, stackBack;
  for (const RValue& v : {Num(1), Num(2)}) stack.Push(&v);
  ASSERT_TRUE(stackBack.Read(Written(stack).c_str(), false));
  EXPECT_EQ(Written(stackBack), Written(stack));

  DsQueue queue, queueBack;
  for (const RValue& v : {Num(1), Num(2), Num(3)}) queue.Enqueue(&v);
  RValue r = Undefined();
  queue.Dequeue(&r);
  // The dequeue above moved the head, so the round trip has to carry the head and tail positions
  // and not just the items.
  ASSERT_TRUE(queueBack.Read(Written(queue).c_str(), false));
  EXPECT_EQ(Written(queueBack), Written(queue));
  EXPECT_EQ(queueBack.Head()->val, 2);

  DsPriority prio, prioBack;
  const RValue a = Num(1), b = Num(2);
  prio.Add(&a, &b);
  // Value 2 goes in with priority 1 and value 1 with priority 2, so the minimum is value 2, both
  // before and after the trip.
  prio.Add(&b, &a);
  ASSERT_TRUE(prioBack.Read(Written(prio).c_str(), false));
  EXPECT_EQ(Written(prioBack), Written(prio));
  EXPECT_EQ(prioBack.FindMin()->val, 2);

  DsGrid grid(3, 2), gridBack(1, 1);
  const RValue c = Num(5);
  grid.SetCell(2, 1, &c);
  // The target starts as one cell and has to take its size, 3 by 2, from the text.
  ASSERT_TRUE(gridBack.Read(Written(grid).c_str(), false));
  EXPECT_EQ(gridBack.m_Width, 3);
  EXPECT_EQ(gridBack.Cell(2, 1)->val, 5);
  EXPECT_EQ(Written(gridBack), Written(grid));

  DsMap map, mapBack;
  Held k{Str("key")};
  map.Add(&k.v, &c);
  const RValue k2 = Num(1);
  map.Add(&k2, &k.v);
  ASSERT_TRUE(mapBack.Read(Written(map).c_str()));
  // Both maps have the default number of buckets, so the entries come out in the same order and
  // the texts can be compared.
  EXPECT_EQ(Written(mapBack), Written(map));
}

TEST_F(DsText, PointersReadBackAsInt64) {
  DsList list;
  ASSERT_TRUE(list.Read(Hex({LE32(303), LE32(1), LE32(3), LE64(0xDEADBEEF)}).c_str(), false));
  // The bits survive but the kind does not: a number taken from text must never become a pointer
  // that could be followed.
  EXPECT_EQ(list.GetItem(0)->kind, uint32_t(VALUE_INT64));
  EXPECT_EQ(list.GetItem(0)->v64, 0xDEADBEEF);
}

// A marked kind reads as its plain kind with its payload, and the values after it stay in step.
TEST_F(DsText, MarksAreNeverReadFromText) {
  for (const uint32_t tag : {303u, 302u, 301u}) {
    DsList list;
    // The mark bits have to be removed before the kind selects a payload. If a marked kind were
    // taken for an unknown one, its bytes would be read as the next value, and the text "end"
    // would not come out whole. A mark that got through would let a text name containers to
    // destroy. The loop covers the three list layouts.
    const std::string text = Hex({LE32(tag), LE32(4), LE32(VALUE_REAL | KIND_MARK_MAP), LEDouble(1.5),
                                  LE32(VALUE_STRING | KIND_MARK_LIST), LE32(2), Str8("hi"),
                                  LE32(VALUE_REAL | KIND_MARK_LIST | KIND_MARK_MAP), LEDouble(7), LE32(VALUE_STRING),
                                  LE32(3), Str8("end")});
    ASSERT_TRUE(list.Read(text.c_str(), false)) << tag;
    ASSERT_EQ(list.GetCount(), 4) << tag;
    EXPECT_EQ(list.GetItem(0)->kind, uint32_t(VALUE_REAL)) << tag;
    EXPECT_EQ(list.GetItem(0)->val, 1.5) << tag;
    EXPECT_EQ(list.GetItem(1)->kind, uint32_t(VALUE_STRING)) << tag;
    EXPECT_EQ(Text(list.GetItem(1)), "hi") << tag;
    EXPECT_EQ(list.GetItem(2)->kind, uint32_t(VALUE_REAL)) << tag;
    EXPECT_EQ(list.GetItem(2)->val, 7) << tag;
    EXPECT_EQ(Text(list.GetItem(3)), "end") << tag;
  }
}

TEST_F(DsText, VersionTwoArraysOfOneRowAreFlat) {
  DsList list;
  // Under tag 302 an array is a row count, then a length and values for each row. One row of 1 and
  // 2 becomes the flat array [1, 2]. Two rows, one holding 3 and one empty, become [[3], []].
  const std::string text = Hex({LE32(302), LE32(2),
                                LE32(2), LE32(1), LE32(2), LE32(0), LEDouble(1), LE32(0), LEDouble(2),  // one row: flat
                                LE32(2), LE32(2), LE32(1), LE32(0), LEDouble(3), LE32(0)});             // two rows
  ASSERT_TRUE(list.Read(text.c_str(), false));
  const ArrayRef* flat = list.GetItem(0)->pArray;
  ASSERT_EQ(flat->m_Length, 2);
  EXPECT_EQ(flat->m_Items[1].val, 2);
  const ArrayRef* rows = list.GetItem(1)->pArray;
  ASSERT_EQ(rows->m_Length, 2);
  EXPECT_EQ(rows->m_Items[0].pArray->m_Length, 1);
  EXPECT_EQ(rows->m_Items[0].pArray->m_Items[0].val, 3);
  EXPECT_EQ(rows->m_Items[1].pArray->m_Length, 0);
}

TEST_F(DsText, VersionOneKeepsOtherKindsEmptyAndArraysAsRows) {
  DsList list;
  // Under tag 301 kind 13 has no payload, so the next field, 2, already starts the array. Its one
  // row with the value 4 stays nested as [[4]], where tag 302 would flatten it. Kind 99 becomes
  // undefined.
  const std::string text = Hex({LE32(301), LE32(3), LE32(13), LE32(2), LE32(1), LE32(1), LE32(0), LEDouble(4), LE32(99)});
  ASSERT_TRUE(list.Read(text.c_str(), false));
  EXPECT_EQ(list.GetItem(0)->kind, uint32_t(VALUE_BOOL));
  EXPECT_EQ(list.GetItem(0)->val, 0);
  EXPECT_EQ(list.GetItem(1)->pArray->m_Items[0].pArray->m_Items[0].val, 4);
  EXPECT_EQ(list.GetItem(2)->kind, uint32_t(VALUE_UNDEFINED)) << "no kind the engine knows";
}

TEST_F(DsText, LegacyValuesReadAsText) {
  DsStack stack;
  // The tag is the same 103 that Write uses; only the second argument of Read selects this layout.
  // Each value carries a number field and then a text with its length. The text is what is kept,
  // so the 5 and the 6 do not show up in the result.
  const std::string text = Hex({LE32(103), LE32(2), LE32(0), LEDouble(5), LE32(2), Str8("hi"), LE32(0), LEDouble(6), LE32(0)});
  ASSERT_TRUE(stack.Read(text.c_str(), true));
  ASSERT_EQ(stack.GetCount(), 2);
  EXPECT_EQ(Text(&stack.m_pCells[0]), "hi");
  EXPECT_EQ(stack.m_pCells[1].kind, uint32_t(VALUE_STRING));
  EXPECT_EQ(Text(&stack.m_pCells[1]), "");
}

TEST_F(DsText, WrongTagsLeaveTheContainerAlone) {
  DsStack stack;
  const RValue v = Num(1);
  stack.Push(&v);
  // 303 belongs to a list. The other calls try a tag that is no stack's, an empty text and a null
  // pointer.
  EXPECT_FALSE(stack.Read(Hex({LE32(303), LE32(0)}).c_str(), false));
  EXPECT_FALSE(stack.Read(Hex({LE32(100), LE32(0)}).c_str(), false));
  EXPECT_FALSE(stack.Read("", false));
  EXPECT_FALSE(stack.Read(nullptr, false));
  EXPECT_EQ(stack.GetCount(), 1);
}

// Every proper prefix of a valid text is refused, and the container keeps what it held.
TEST_F(DsText, CutShortTextsAreRefusedWhole) {
  DsList src;
  Push(src, Str("abcdef"));
  Push(src, ArrayOf({Num(1), Str("x")}));
  Push(src, Int64(7));
  const std::string full = Written(src);
  DsList list;
  Push(list, Num(42));
  // Two digits make a byte, so the cuts fall at each byte boundary, inside counts, payloads and
  // the nested array. The 42 must outlast all of them, so nothing may be replaced until the whole
  // text has been read.
  for (size_t n = 0; n < full.size(); n += 2) {
    EXPECT_FALSE(list.Read(full.substr(0, n).c_str(), false)) << n;
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetItem(0)->val, 42);
  }
  EXPECT_TRUE(list.Read(full.c_str(), false));

  DsGrid grid(2, 2), target(1, 1);
  // A grid replaces its size as well as its cells; the width checked at the end shows that a
  // refused text changes neither.
  const std::string gridText = Written(grid);
  for (size_t n = 0; n < gridText.size(); n += 2) EXPECT_FALSE(target.Read(gridText.substr(0, n).c_str(), false)) << n;
  EXPECT_EQ(target.m_Width, 1);
}

TEST_F(DsText, CountsBeyondTheBytesAreRefusedWithoutAllocating) {
  DsList list;
  // A value takes at least the four bytes of its kind, so a count can be checked against the bytes
  // left before anything is allocated. Here four bytes remain for 0x7FFFFFFF values.
  EXPECT_FALSE(list.Read(Hex({LE32(303), LE32(0x7FFFFFFF), LE32(5)}).c_str(), false));
  // Taken as a signed number this count is -1, so a check for too large alone would let it
  // through.
  EXPECT_FALSE(list.Read(Hex({LE32(303), LE32(0xFFFFFFFF)}).c_str(), false));
  EXPECT_FALSE(list.Read(Hex({LE32(303), LE32(1), LE32(1), LE32(1000)}).c_str(), false)) << "a string longer than its bytes";
  EXPECT_FALSE(list.Read(Hex({LE32(303), LE32(1), LE32(2), LE32(0x40000000)}).c_str(), false)) << "an array count";
  EXPECT_FALSE(list.Read(Hex({LE32(302), LE32(1), LE32(2), LE32(0x40000000)}).c_str(), false)) << "a row count";
  DsGrid grid(1, 1);
  // 46340 * 46340 is 2147395600, which still fits an int32, so this size has to be refused for
  // lack of bytes and not for overflow.
  EXPECT_FALSE(grid.Read(Hex({LE32(603), LE32(46340), LE32(46340), LE32(5)}).c_str(), false));
  // In 32 bits this product would wrap round to 1 and look harmless, so it has to be worked out in
  // a wider type.
  EXPECT_FALSE(grid.Read(Hex({LE32(603), LE32(0x7FFFFFFF), LE32(0x7FFFFFFF)}).c_str(), false));
  DsPriority prio;
  EXPECT_FALSE(prio.Read(Hex({LE32(503), LE32(1), LE32(5)}).c_str(), false)) << "one priority, no value";
  DsQueue queue;
  // Head and tail are both 0, but the cell count alone already promises 100000 values that are not
  // there.
  EXPECT_FALSE(queue.Read(Hex({LE32(203), LE32(0), LE32(0), LE32(100000)}).c_str(), false));
}

TEST_F(DsText, GridSizesBelowOneReadAsGiven) {
  DsGrid grid(2, 2);
  // 5 by 0 needs no cells, so the header alone is a complete text, and the sizes are kept as given
  // instead of being raised to 1.
  ASSERT_TRUE(grid.Read(Hex({LE32(603), LE32(5), LE32(0)}).c_str(), false));
  EXPECT_EQ(grid.m_Width, 5);
  EXPECT_EQ(grid.m_Height, 0);
  EXPECT_EQ(grid.m_pCells, nullptr);
  DsGrid negative(-1, 3);
  EXPECT_TRUE(grid.Read(Written(negative).c_str(), false));
  EXPECT_EQ(grid.m_Width, -1);
}

TEST_F(DsText, QueueHeadAndTailMustLieInOrder) {
  DsQueue q;
  const RValue v = Num(1);
  q.Enqueue(&v);
  // Builds a queue text whose cells hold their own index, so the value at the head tells which
  // cell the head points to.
  const auto text = [](uint32_t tail, uint32_t head, uint32_t count) {
    std::string s = Hex({LE32(203), LE32(tail), LE32(head), LE32(count)});
    for (uint32_t i = 0; i < count; ++i) s += Hex({LE32(0), LEDouble(i)});
    return s;
  };
  // Refused because the head lies past the tail; the next one because tail 4 lies past the 3
  // cells.
  EXPECT_FALSE(q.Read(text(1, 2, 3).c_str(), false));
  EXPECT_FALSE(q.Read(text(4, 0, 3).c_str(), false));
  EXPECT_EQ(q.GetSize(), 1);
  // A tail equal to the cell count is still valid. Cells 1 and 2 are the items, so the size is 2
  // and the head holds 1.
  ASSERT_TRUE(q.Read(text(3, 1, 3).c_str(), false));
  EXPECT_EQ(q.GetSize(), 2);
  EXPECT_EQ(q.Head()->val, 1);
}

TEST_F(DsText, QueueCellsOutsideTheItemsKeepNothingAlive) {
  DsQueue q;
  // Head and tail are both 1, so neither of the two texts lies between them. They must be read to
  // get past their bytes, but the cells end up as numbers and hold no reference.
  const std::string text = Hex({LE32(203), LE32(1), LE32(1), LE32(2), LE32(1), LE32(3), Str8("old"), LE32(1), LE32(3), Str8("new")});
  ASSERT_TRUE(q.Read(text.c_str(), false));
  EXPECT_EQ(q.m_pCells[0].kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(q.m_pCells[1].kind, uint32_t(VALUE_REAL));
  EXPECT_TRUE(q.IsEmpty());
}

TEST_F(DsText, NestingIsLimited) {
  std::string deep = Hex({LE32(303), LE32(1)});
  // Each step opens an array of one value, eight bytes a level, so a short text could otherwise
  // nest very deep. This goes one level past the limit, while the 100 levels further down must
  // pass and be written back unchanged.
  for (int i = 0; i < kDsMaxNesting + 1; ++i) deep += Hex({LE32(2), LE32(1)});
  deep += Hex({LE32(5)});
  DsList list;
  EXPECT_FALSE(list.Read(deep.c_str(), false));
  std::string fine = Hex({LE32(303), LE32(1)});
  for (int i = 0; i < 100; ++i) fine += Hex({LE32(2), LE32(1)});
  fine += Hex({LE32(5)});
  EXPECT_TRUE(list.Read(fine.c_str(), false));
  EXPECT_EQ(Written(list), fine);
}

// ---- Maps ----

TEST_F(DsText, MapReadEmptiesTheMapFirstWhateverTheText) {
  int32_t nested;
  {
    DsMutexLock lock;
    nested = g_DsLists.Add(new DsList());
  }
  DsMap map;
  const RValue key = Num(1), mark = Marked(KIND_MARK_LIST, nested);
  map.Add(&key, &mark);
  // Other containers keep their contents when a text is refused. A map is cleared first, and that
  // takes the list its value is marked with along.
  EXPECT_FALSE(map.Read("Z"));
  EXPECT_EQ(map.GetCount(), 0);
  EXPECT_EQ(g_DsLists.Get(nested), nullptr) << "the nested list was destroyed";
  // Filled again so that the next call shows the same for a well-formed text with another
  // container's tag.
  map.Add(&key, &key);
  EXPECT_FALSE(map.Read(Hex({LE32(303), LE32(0)}).c_str()));
  EXPECT_EQ(map.GetCount(), 0);
}

TEST_F(DsText, MapKeepsTheFirstOfRepeatedKeys) {
  DsMap map;
  // The second key is an int32 1, which equals the real 1 stored first. The pair is read and
  // dropped, and the read still succeeds.
  ASSERT_TRUE(map.Read(Hex({LE32(403), LE32(2), LE32(0), LEDouble(1), LE32(0), LEDouble(10), LE32(7), LE32(1), LE32(0), LEDouble(20)}).c_str()));
  ASSERT_EQ(map.GetCount(), 1);
  EXPECT_EQ(map.FindFirst()->value.val, 10);
}

TEST_F(DsText, MapKeyCountsThatLieAreRefused) {
  DsMap map;
  // Three pairs are announced and one is present. The complete pair must not stay behind, so the
  // map ends up empty.
  EXPECT_FALSE(map.Read(Hex({LE32(403), LE32(3), LE32(0), LEDouble(1), LE32(0), LEDouble(10)}).c_str()));
  EXPECT_EQ(map.GetCount(), 0);
  EXPECT_FALSE(map.Read(Hex({LE32(403), LE32(0x10000000), LE32(5), LE32(5)}).c_str()));
  EXPECT_EQ(map.GetCount(), 0);
}

TEST_F(DsText, ColonForm) {
  DsMap map;
  // This form has no tag. A pair starts with a digit: here 1 means a text key and a number value.
  // Numbers are written with the highest byte first, so 3FF0000000000000 is 1.0, the reverse of
  // the byte order in the other form.
  ASSERT_TRUE(map.Read("1:6B6579,3FF0000000000000"));
  ASSERT_EQ(map.GetCount(), 1);
  EXPECT_EQ(Text(&map.FindFirst()->key), "key");
  EXPECT_EQ(map.FindFirst()->value.val, 1);

  // Text value, number key with missing bytes, a repeated key kept twice, digits past the 16th.
  ASSERT_TRUE(map.Read("2:4000,6869:0:4000,7A7A,3:61,62:0:3FF000000000000012345,4008"));
  ASSERT_EQ(map.GetCount(), 4);
  const RValue two = Num(2), one = Num(1);
  // Key 2 occurs twice, and Find gives the earlier entry. The walk at the end is needed to see
  // both.
  EXPECT_EQ(Text(&map.Find(&two)->value), "hi");
  Held a{Str("a")};
  EXPECT_EQ(Text(&map.Find(&a.v)->value), "b");
  EXPECT_EQ(map.Find(&one)->value.val, 3);
  int twos = 0;
  map.ForEach([&](const DsMapPair* p) { twos += p->key.kind == VALUE_REAL && p->key.val == 2; });
  EXPECT_EQ(twos, 2);
}

TEST_F(DsText, ColonFormOddDigitsAndShortTextsStayInside) {
  DsMap map;
  // Odd digit counts, missing values and an unknown leading character all still give at least one
  // entry. Only the text without a separator, below, is refused.
  for (const char* text : {"1:", "1:6", "1:6B6,", "3:ABC:DEF:", "0:1,2,3", "0:,,,,,", "1::", "x:"}) {
    EXPECT_TRUE(map.Read(text)) << text;
    EXPECT_GE(map.GetCount(), 1) << text;
  }
  EXPECT_FALSE(map.Read("1"));
}

// ---- Values on their own ----

TEST_F(DsText, ReadValueReleasesTheDestinationFirst) {
  MemoryStream s;
  const RValue n = Num(3);
  WriteValue(&s, &n);
  // Writing left the position at the end, so the stream is rewound before it is read.
  s.Seek(0, 0);
  Held dest{Str("old")};
  RValue keep = dest.v;
  // A second reference makes the release visible: the text stays alive after ReadValue overwrites
  // dest, and its count drops from 2 to 1.
  keep.pRefString->Inc();
  ASSERT_TRUE(ReadValue(&dest.v, &s, DS_READ_CURRENT));
  EXPECT_EQ(dest.v.val, 3);
  EXPECT_EQ(keep.pRefString->m_RefCount, 1);
  RValue_Free(&keep);
  // The only value has been read, so the stream is at its end and another read must fail.
  EXPECT_FALSE(ReadValue(&dest.v, &s, DS_READ_CURRENT));
}

}  // namespace
