/*
 * Turns ds containers into hex texts and back. A Write method fills a MemoryStream with a tag, the
 * counts and the cells, and Finish makes the text; a Read method opens a Record, whose tag selects
 * a read mode, and pulls counts and cells through a bounds-checked Reader. WriteAt and ReadAt
 * handle single values and recurse into arrays, so their layouts must change together. Apart from
 * maps, a container is replaced only after its whole record has been read. Maps also accept a
 * second, colon-separated text.
 */
#include "foundation/ds/DsSerialise.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/values/ArrayRef.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/ds/DsGrid.h"
#include "foundation/ds/DsList.h"
#include "foundation/ds/DsMap.h"
#include "foundation/ds/DsPriority.h"
#include "foundation/ds/DsQueue.h"
#include "foundation/ds/DsStack.h"
#include "foundation/values/GC.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/formats/MemoryStream.h"

namespace {

// The tag written is the container's hundred plus the version, so a version 3 list starts with
// 303. ReadTag accepts 301 to 303 for a list and refuses other containers' texts.
enum Tag : uint32_t { kStackTag = 100, kQueueTag = 200, kListTag = 300, kMapTag = 400, kPriorityTag = 500, kGridTag = 600 };
constexpr uint32_t kWriteVersion = 3;

// ---- Writing ----

void WriteAt(MemoryStream* s, const RValue* v, std::vector<const ArrayRef*>& path) {
  uint32_t kind = v->kind & KIND_MASK;
  // The path holds the arrays now being written, outermost first. An array already in it would
  // recurse without end, and one nested past kDsMaxNesting would be refused by ReadElements, so
  // both are written as undefined. An array that merely occurs twice side by side is written in
  // full both times, because it leaves the path when done.
  if (kind == VALUE_ARRAY && v->pArray &&
      (path.size() >= size_t(kDsMaxNesting) || std::find(path.begin(), path.end(), v->pArray) != path.end()))
    kind = VALUE_UNDEFINED;
  s->WriteU32(kind);
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL: s->WriteDouble(v->val); break;
    case VALUE_STRING: {
      const char* text = RValue_GetString(v);
      const size_t n = text ? strlen(text) : 0;
      s->WriteU32(uint32_t(n));
      if (n) s->Write(text, int32_t(n));
      break;
    }
    case VALUE_ARRAY: {
      const ArrayRef* a = v->pArray;
      const int32_t n = a && a->m_Items ? a->m_Length : 0;
      s->WriteU32(uint32_t(n));
      path.push_back(a);
      for (int32_t i = 0; i < n; ++i) WriteAt(s, &a->m_Items[i], path);
      path.pop_back();
      break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: s->WriteI64(v->v64); break;
    case VALUE_INT32: s->WriteU32(uint32_t(v->v32)); break;
    case VALUE_UNDEFINED: break;
    // Such a value leaves only its kind word in the record. ReadCurrent likewise consumes no
    // payload for it, so the values that follow stay aligned.
    default: KV_LOG("Attempting to WriteValue for unsupported type %d\n", int32_t(kind)); break;
  }
}

void WriteCells(MemoryStream* s, const RValue* cells, int64_t n) {
  for (int64_t i = 0; i < n; ++i) WriteValue(s, &cells[i]);
}

void Finish(MemoryStream& s, char** text) { *text = s.ToHexString(); }

// ---- Reading ----

// Reads that fail instead of running past the end of the record.
class Reader {
 public:
  explicit Reader(MemoryStream* s) : m_s(s) {}

  bool U32(uint32_t* v) {
    if (m_s->Remaining() < 4) return false;
    *v = m_s->ReadU32();
    return true;
  }
  bool U64(int64_t* v) {
    if (m_s->Remaining() < 8) return false;
    *v = m_s->ReadI64();
    return true;
  }
  bool F64(double* v) {
    if (m_s->Remaining() < 8) return false;
    *v = m_s->ReadDouble();
    return true;
  }
  // A u32 length and that many bytes, made a string value (length 0: the empty text).
  bool Text(RValue* dest) {
    uint32_t n;
    if (!U32(&n) || n > m_s->Remaining()) return false;
    char* text = static_cast<char*>(KV_ALLOC(size_t(n) + 1));
    if (!text) return false;
    m_s->Read(text, int32_t(n));
    RValue_SetString(dest, text);
    KV_FREE(text);
    return true;
  }
  // Whether count items of at least perItem bytes each can still follow.
  bool Fits(int64_t count, int64_t perItem) const { return count >= 0 && count <= m_s->Remaining() / perItem; }

  MemoryStream* m_s;
};

// The least a value can occupy: a bare kind word takes 4 bytes, while a legacy value has a word, a
// double and a text length, 4 + 8 + 4 = 16. Reader::Fits divides what remains by this, so with 40
// bytes left a current record can announce at most 10 values, and a larger count is refused before
// anything is allocated.
int64_t MinValueBytes(int32_t mode) { return mode == DS_READ_LEGACY ? 16 : 4; }

bool ReadAt(RValue* dest, Reader& r, int32_t mode, int32_t depth);

// A new array of count elements read from the record.
bool ReadElements(RValue* dest, Reader& r, uint32_t count, int32_t mode, int32_t depth) {
  // The depth limit is the one WriteAt keeps to, so the nesting it writes is accepted here, while
  // deeper nesting is refused and the recursion stays bounded.
  if (depth >= kDsMaxNesting || !r.Fits(count, MinValueBytes(mode))) return false;
  ArrayRef* a = ArrayRef_New();
  // The array goes into dest before its elements are read, so when one of them fails the caller
  // releases the partial array by freeing dest.
  dest->pArray = a;
  dest->kind = VALUE_ARRAY;
  if (count == 0) return true;
  auto* items = static_cast<RValue*>(KV_ALLOC(size_t(count) * sizeof(RValue)));
  if (!items) return false;
  a->m_Items = items;
  a->m_Capacity = int32_t(count);
  // Reading elements may create further arrays, so this one is rooted until the loop ends. The
  // loop has no early return, which keeps the push and the pop paired.
  GC_PushRoot(a->m_pObject);
  bool ok = true;
  for (uint32_t i = 0; i < count && ok; ++i) {
    ok = ReadAt(&items[i], r, mode, depth + 1);
    a->m_Length = int32_t(i + 1);
    if ((items[i].kind & KIND_MASK) == VALUE_ARRAY && items[i].pArray)
      GC_WriteBarrier(a->m_pObject, items[i].pArray->m_pObject);
  }
  GC_PopRoots(1);
  return ok;
}

bool ReadFlatArray(RValue* dest, Reader& r, int32_t mode, int32_t depth) {
  uint32_t count;
  return r.U32(&count) && ReadElements(dest, r, count, mode, depth);
}

// n rows, each a count and its elements: an array of n row arrays.
bool ReadRows(RValue* dest, Reader& r, uint32_t rows, int32_t mode, int32_t depth) {
  if (depth >= kDsMaxNesting || !r.Fits(rows, 4)) return false;
  ArrayRef* outer = ArrayRef_New();
  dest->pArray = outer;
  dest->kind = VALUE_ARRAY;
  if (rows == 0) return true;
  auto* items = static_cast<RValue*>(KV_ALLOC(size_t(rows) * sizeof(RValue)));
  if (!items) return false;
  outer->m_Items = items;
  outer->m_Capacity = int32_t(rows);
  GC_PushRoot(outer->m_pObject);
  bool ok = true;
  for (uint32_t i = 0; i < rows && ok; ++i) {
    // ReadFlatArray leaves dest alone when the row's count is missing or refused, so the cell is
    // made undefined first and pArray is tested for null below.
    items[i] = {{0}, 0, VALUE_UNDEFINED};
    ok = ReadFlatArray(&items[i], r, mode, depth + 1);
    outer->m_Length = int32_t(i + 1);
    if (items[i].pArray) GC_WriteBarrier(outer->m_pObject, items[i].pArray->m_pObject);
  }
  GC_PopRoots(1);
  return ok;
}

// The same words mean different shapes by version. After the kind, the words 1 and 3 and then
// three values are a flat array of 3 in version 2, but one row of 3 inside an outer array in
// version 1. Version 2 reads rows for any other first count. The current form has no row count:
// its first word is the number of elements.
bool ReadArray(RValue* dest, Reader& r, int32_t mode, int32_t depth) {
  if (mode == DS_READ_CURRENT) return ReadFlatArray(dest, r, mode, depth);
  uint32_t n;
  if (!r.U32(&n)) return false;
  if (mode == DS_READ_V2 && n == 1) return ReadFlatArray(dest, r, mode, depth);
  return ReadRows(dest, r, n, mode, depth);
}

bool ReadLegacy(RValue* dest, Reader& r) {
  double d;
  if (!r.F64(&d)) return false;
  dest->val = d;
  return r.Text(dest);
}

// Modes current and version 2.
bool ReadCurrent(RValue* dest, Reader& r, uint32_t kind, int32_t mode, int32_t depth) {
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
      dest->kind = kind;
      return r.F64(&dest->val);
    case VALUE_STRING: return r.Text(dest);
    case VALUE_PTR:  // an address means nothing in this run: scripts get the number
    case VALUE_INT64:
    case VALUE_REF:
      dest->kind = kind == VALUE_PTR ? VALUE_INT64 : kind;
      return r.U64(&dest->v64);
    case VALUE_INT32: {
      uint32_t u;
      if (!r.U32(&u)) return false;
      dest->v32 = int32_t(u);
      dest->kind = VALUE_INT32;
      return true;
    }
    case VALUE_UNDEFINED: return true;
    case VALUE_ARRAY: return ReadArray(dest, r, mode, depth);
    default: KV_LOG("Attempting to ReadValue for unsupported type %d\n", int32_t(kind)); return true;
  }
}

// Version 1: numbers, texts and arrays; any other kind stays with an empty payload.
bool ReadVersion1(RValue* dest, Reader& r, uint32_t kind, int32_t depth) {
  switch (kind) {
    case VALUE_REAL: dest->kind = kind; return r.F64(&dest->val);
    case VALUE_STRING: return r.Text(dest);
    case VALUE_ARRAY: return ReadArray(dest, r, DS_READ_V1, depth);
    case VALUE_PTR: dest->kind = VALUE_INT64; return true;
    default:
      // Only the engine's own kinds: a kind beyond them is no value.
      if (kind < 16 || kind == VALUE_UNSET) dest->kind = kind;
      return true;
  }
}

bool ReadAt(RValue* dest, Reader& r, int32_t mode, int32_t depth) {
  // dest is made undefined before anything can fail, so callers can free it whatever the result.
  RValue_SetUndefined(dest);
  uint32_t word;
  if (!r.U32(&word)) return false;
  // Marks name nested containers of this run: a text never gives them, and the payload that
  // follows is the unmarked kind's.
  const uint32_t kind = word & KIND_MASK;
  switch (mode) {
    case DS_READ_LEGACY: return ReadLegacy(dest, r);
    case DS_READ_V1: return ReadVersion1(dest, r, kind, depth);
    default: return ReadCurrent(dest, r, kind, mode, depth);
  }
}

void FreeCells(RValue* cells, int64_t n) {
  for (int64_t i = 0; i < n; ++i) RValue_Free(&cells[i]);
  KV_FREE(cells);
}

// n cells read from the record (null for 0), or false with nothing left over.
bool ReadCells(Reader& r, int64_t n, int32_t mode, RValue** out) {
  *out = nullptr;
  if (!r.Fits(n, MinValueBytes(mode))) return false;
  if (n == 0) return true;
  auto* cells = static_cast<RValue*>(KV_ALLOC(size_t(n) * sizeof(RValue)));
  if (!cells) return false;
  for (int64_t i = 0; i < n; ++i) {
    if (ReadAt(&cells[i], r, mode, 0)) continue;
    // Cell i was touched by the failed read and may own part of a value, so it is freed as well.
    FreeCells(cells, i + 1);
    return false;
  }
  *out = cells;
  return true;
}

// The tag of the container's hundred and the read mode it selects.
bool ReadTag(Reader& r, uint32_t hundred, bool legacy, int32_t* mode) {
  uint32_t tag;
  if (!r.U32(&tag) || tag < hundred + 1 || tag > hundred + 3) return false;
  static constexpr int32_t kModes[] = {0, DS_READ_V1, DS_READ_V2, DS_READ_CURRENT};
  *mode = legacy ? DS_READ_LEGACY : kModes[tag - hundred];
  return true;
}

bool ReadCount(Reader& r, int32_t* count) {
  uint32_t n;
  if (!r.U32(&n) || n > uint32_t(INT32_MAX)) return false;
  *count = int32_t(n);
  return true;
}

// A ds text decoded into its record and opened at its tag, which must be of the container's
// hundred; every read of a record whose tag was refused fails.
class Record {
 public:
  // m_reader points at this object's own m_stream, so a Record must not be copied: the copy would
  // read from the original's stream.
  Record(const char* text, uint32_t hundred, bool legacy) : m_reader(&m_stream) {
    m_stream.FromHexString(text);
    m_valid = ReadTag(m_reader, hundred, legacy, &m_mode);
  }
  bool U32(uint32_t* v) { return m_valid && m_reader.U32(v); }
  bool Count(int32_t* n) { return m_valid && ReadCount(m_reader, n); }
  // Whether n values can still follow.
  bool Fits(int64_t n) const { return m_reader.Fits(n, MinValueBytes(m_mode)); }
  // Value, Cells and Fits do not test m_valid themselves, so callers first read a count or a word,
  // whose failure ends the attempt.
  bool Value(RValue* dest) { return ReadAt(dest, m_reader, m_mode, 0); }
  bool Cells(int64_t n, RValue** cells) { return ReadCells(m_reader, n, m_mode, cells); }
  // A count, then that many items of perItem values each.
  bool CountedCells(int32_t* count, RValue** cells, int32_t perItem = 1) {
    return Count(count) && Cells(int64_t(*count) * perItem, cells);
  }

 private:
  MemoryStream m_stream;
  Reader m_reader;
  int32_t m_mode = DS_READ_CURRENT;
  bool m_valid;
};

// ---- The colon form of maps: entries of a flag, a separator, a key field and a value field ----

struct Field {
  const char* start;
  size_t length;
  bool endsText;  // the field ran to the end of the text
};

// Starting at the end of the text gives an empty field with endsText set, so an entry that is cut
// off still yields a key and a value field.
Field NextField(const char* text, size_t length, size_t* pos) {
  const size_t start = *pos;
  while (*pos < length && text[*pos] != ',' && text[*pos] != ':') ++*pos;
  const Field f = {text + start, *pos - start, *pos >= length};
  if (!f.endsText) ++*pos;  // the terminator
  return f;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

uint8_t PairAt(const Field& f, size_t i) { return uint8_t(DigitValue(f.start[2 * i]) << 4 | DigitValue(f.start[2 * i + 1])); }

// Two hex digits make one byte, so "6162" gives "ab"; an odd last digit is dropped. The buffer is
// one byte longer than the pairs need, and that zero ends the text.
void TextFieldValue(const Field& f, RValue* dest) {
  std::vector<char> text(f.length / 2 + 1, 0);
  for (size_t i = 0; i < f.length / 2; ++i) text[i] = char(PairAt(f, i));
  String_New(dest, text.data());
}

// Up to 8 bytes, most significant first; missing bytes are zero.
double NumberFieldValue(const Field& f) {
  // "3FF0" fills the two top bytes, giving 0x3FF0000000000000, which is 1.0 as an IEEE double.
  // Shifting fixes the order of the digits whatever the machine's byte order, and pairs after the
  // eighth are ignored.
  uint64_t bits = 0;
  const size_t pairs = f.length / 2 < 8 ? f.length / 2 : 8;
  for (size_t i = 0; i < 8; ++i) bits = bits << 8 | (i < pairs ? PairAt(f, i) : 0);
  double d;
  memcpy(&d, &bits, 8);
  return d;
}

void FieldValue(const Field& f, bool isText, RValue* dest) {
  if (isText)
    TextFieldValue(f, dest);
  else
    *dest = {{.val = NumberFieldValue(f)}, 0, VALUE_REAL};
}

void ReadColonForm(DsMap* map, const char* text) {
  const size_t length = strlen(text);
  size_t pos = 0;
  while (pos < length) {
    const char flag = text[pos++];
    if (pos < length) ++pos;  // the separator
    const Field key = NextField(text, length, &pos);
    const Field value = NextField(text, length, &pos);
    RValue k = {{0}, 0, VALUE_UNDEFINED}, v = {{0}, 0, VALUE_UNDEFINED};
    // The flag character is tested without conversion, as ASCII '0' to '3' carry their value in
    // the low two bits: bit 0 marks a text key, bit 1 a text value. In "3:6162:6364," the flag '3'
    // makes both texts, key "ab" and value "cd".
    FieldValue(key, flag & 1, &k);
    FieldValue(value, flag & 2, &v);
    // Equal keys in this form become separate entries, unlike in the record form, where Add
    // refuses the later ones.
    map->AppendUnchecked(&k, &v);
    RValue_Free(&k);
    RValue_Free(&v);
    if (value.endsText || pos >= length) break;
  }
}

}  // namespace

void WriteValue(MemoryStream* stream, const RValue* value) {
  std::vector<const ArrayRef*> path;
  WriteAt(stream, value, path);
}

bool ReadValue(RValue* dest, MemoryStream* stream, int32_t mode) {
  Reader r(stream);
  return ReadAt(dest, r, mode, 0);
}

// ---- Writers ----

void DsStack::Write(char** text) const {
  MemoryStream s;
  s.WriteU32(kStackTag + kWriteVersion);
  s.WriteU32(uint32_t(m_Count));
  WriteCells(&s, m_pCells, m_Count);
  Finish(s, text);
}

void DsQueue::Write(char** text) const {
  MemoryStream s;
  s.WriteU32(kQueueTag + kWriteVersion);
  // The whole capacity is stored, dequeued cells included, so tail and head stay valid as indices
  // into the cells read back.
  s.WriteU32(uint32_t(m_Tail));
  s.WriteU32(uint32_t(m_Head));
  s.WriteU32(uint32_t(m_Capacity));
  WriteCells(&s, m_pCells, m_Capacity);
  Finish(s, text);
}

void DsList::Write(char** text) const {
  MemoryStream s;
  s.WriteU32(kListTag + kWriteVersion);
  s.WriteU32(uint32_t(m_Count));
  WriteCells(&s, m_pCells, m_Count);
  Finish(s, text);
}

void DsMap::Write(char** text) const {
  MemoryStream s;
  s.WriteU32(kMapTag + kWriteVersion);
  s.WriteU32(uint32_t(m_Count));
  ForEach([&s](const DsMapPair* pair) {
    WriteValue(&s, &pair->key);
    WriteValue(&s, &pair->value);
  });
  Finish(s, text);
}

void DsPriority::Write(char** text) const {
  MemoryStream s;
  s.WriteU32(kPriorityTag + kWriteVersion);
  s.WriteU32(uint32_t(m_Count));
  WriteCells(&s, m_pPriorities, m_Count);
  WriteCells(&s, m_pValues, m_Count);
  Finish(s, text);
}

void DsGrid::Write(char** text) const {
  MemoryStream s;
  s.WriteU32(kGridTag + kWriteVersion);
  s.WriteU32(uint32_t(m_Width));
  s.WriteU32(uint32_t(m_Height));
  if (CellCount(m_Width, m_Height) > 0)
    for (int32_t x = 0; x < m_Width; ++x)
      for (int32_t y = 0; y < m_Height; ++y) WriteValue(&s, Cell(x, y));
  Finish(s, text);
}

// ---- Readers: the whole record is read aside first, so a refused text changes nothing ----

bool DsStack::Read(const char* text, bool legacy) {
  Record record(text, kStackTag, legacy);
  int32_t count;
  RValue* cells;
  if (!record.CountedCells(&count, &cells)) return false;
  Clear();
  m_pCells = cells;
  m_Count = m_Capacity = count;
  DsContainer_AdoptCells(&m_pObject, DS_TYPE_STACK, this, m_pCells, m_Count);
  return true;
}

bool DsQueue::Read(const char* text, bool legacy) {
  Record record(text, kQueueTag, legacy);
  int32_t tail, head, count;
  RValue* cells;
  if (!record.Count(&tail) || !record.Count(&head) || !record.Count(&count)) return false;
  if (head > tail || tail > count || !record.Cells(count, &cells)) return false;
  // Cells outside [head, tail) hold no item: nothing they might name is kept alive.
  for (int32_t i = 0; i < count; ++i)
    if ((i < head || i >= tail) && (KindIsRefCounted(cells[i].kind) || KindIsCollected(cells[i].kind)))
      DsCell_Zero(&cells[i]);
  Clear();
  // Clear keeps the storage, so the old array is freed here before the new one takes its place.
  KV_FREE(m_pCells);
  m_pCells = cells;
  m_Storage = m_Capacity = count;
  m_Tail = tail;
  m_Head = head;
  DsContainer_AdoptCells(&m_pObject, DS_TYPE_QUEUE, this, m_pCells + head, tail - head);
  return true;
}

bool DsList::Read(const char* text, bool legacy) {
  Record record(text, kListTag, legacy);
  int32_t count;
  RValue* cells;
  if (!record.CountedCells(&count, &cells)) return false;
  DestroyNested();
  KV_FREE(m_pCells);
  m_pCells = cells;
  m_Count = m_Capacity = count;
  DsContainer_AdoptCells(&m_pObject, DS_TYPE_LIST, this, m_pCells, m_Count);
  return true;
}

bool DsMap::Read(const char* text) {
  // The map is emptied before the text is examined, so unlike the other containers it ends up
  // empty when the text is refused.
  DestroyNested();
  if (!text || !text[0] || !text[1]) return false;
  // A hex record never has ':' as its second character, which tells the two forms apart.
  if (text[1] == ':') {
    ReadColonForm(this, text);
    return true;
  }
  Record record(text, kMapTag, false);
  int32_t count;
  RValue* cells;
  if (!record.CountedCells(&count, &cells, 2)) return false;
  // Entry i sits in cells 2i and 2i + 1. Add refuses a key already present, so the first of
  // several equal keys wins.
  for (int64_t i = 0; i < count; ++i) Add(&cells[2 * i], &cells[2 * i + 1]);
  FreeCells(cells, 2 * int64_t(count));
  return true;
}

bool DsPriority::Read(const char* text, bool legacy) {
  Record record(text, kPriorityTag, legacy);
  int32_t count;
  RValue *priorities, *values;
  // Room for both arrays is checked before the first is allocated: a count of 10 needs 20 values,
  // at least 80 bytes in the current form.
  if (!record.Count(&count) || !record.Fits(2 * int64_t(count)) || !record.Cells(count, &priorities)) return false;
  if (!record.Cells(count, &values)) {
    FreeCells(priorities, count);
    return false;
  }
  Clear();
  m_pPriorities = priorities;
  m_pValues = values;
  m_Count = m_ValuesCapacity = m_PrioritiesCapacity = count;
  DsContainer_AdoptCells(&m_pObject, DS_TYPE_PRIORITY, this, m_pValues, m_Count);
  DsContainer_AdoptCells(&m_pObject, DS_TYPE_PRIORITY, this, m_pPriorities, m_Count);
  return true;
}

bool DsGrid::Read(const char* text, bool legacy) {
  Record record(text, kGridTag, legacy);
  uint32_t w, h;
  if (!record.U32(&w) || !record.U32(&h)) return false;
  const int32_t width = int32_t(w), height = int32_t(h);
  const int64_t n = CellCount(width, height);
  if (!record.Fits(n)) return false;
  RValue* cells = n ? static_cast<RValue*>(KV_ALLOC(size_t(n) * sizeof(RValue))) : nullptr;
  if (n && !cells) return false;
  int64_t read = 0;
  // Values come column by column but are stored row by row: in a grid 3 wide and 2 high the first
  // four go to cells 0, 3, 1 and 4. When n is 0, read < n stops the outer loop at once, however
  // large the width.
  for (int32_t x = 0; x < width && read < n; ++x)
    for (int32_t y = 0; y < height; ++y, ++read) {
      if (record.Value(&cells[x + int64_t(y) * width])) continue;
      FreeCells(cells, n);
      return false;
    }
  ReleaseCells();
  KV_FREE(m_pCells);
  DsContainerObject::Detach(&m_pObject);
  m_pCells = cells;
  m_Width = width;
  m_Height = height;
  DsContainer_AdoptCells(&m_pObject, DS_TYPE_GRID, this, m_pCells, n);
  return true;
}
