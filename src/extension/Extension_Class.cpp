/*
 * Holds the extension records in memory, from packages down to files, functions and options, and
 * finds them by index, name or id. Records own their texts as raw pointers, which the setters
 * replace through one helper and the destructors free. Lists own their records, so destroying a
 * package takes its files and their functions with it. A list is sized first and its records are
 * then filled in through the index getters.
 */
#include "extension/Extension_Class.h"

#include <cstdio>
#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "foundation/text/Random.h"
#include "foundation/values/RValue.h"

namespace {

// Frees the old text, then keeps a copy of the new one (null stays null).
void SetText(char** slot, const char* text) {
  // The old text is freed before the new one is copied, so `text` must not point into the slot's
  // current string.
  KV_FREE(*slot);
  *slot = text ? String_Duplicate(text) : nullptr;
}

template <typename T>
void Resize(std::vector<std::unique_ptr<T>>& list, int32_t n) {
  const size_t size = n > 0 ? size_t(n) : 0;
  list.resize(size);
  list.shrink_to_fit();
  // resize leaves new slots null. Filling them keeps every list free of null records, which the
  // Find methods rely on when they dereference without a check. Growing from 2 to 5 keeps the
  // first two records at their addresses and makes three new ones.
  for (auto& slot : list)
    if (!slot) slot = std::make_unique<T>();
}

template <typename T>
T* At(const std::vector<std::unique_ptr<T>>& list, int32_t index) {
  // The sign is tested before the cast, which would turn -1 into a huge index.
  return index >= 0 && size_t(index) < list.size() ? list[size_t(index)].get() : nullptr;
}

// Two nulls do not match, so a record without a name is not found by a null lookup.
bool Same(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

}  // namespace

// ---- CExtensionFunction ----

CExtensionFunction::CExtensionFunction() {
  // 2 means number, the same answer GetArgType gives outside the array.
  for (int32_t& t : m_ArgTypes) t = 2;
}
CExtensionFunction::~CExtensionFunction() {
  KV_FREE(m_pName);
  KV_FREE(m_pExternalName);
}
void CExtensionFunction::SetName(const char* text) { SetText(&m_pName, text); }
void CExtensionFunction::SetExternalName(const char* text) { SetText(&m_pExternalName, text); }

// ---- CExtensionFile ----

CExtensionFile::~CExtensionFile() {
  KV_FREE(m_pFilename);
  KV_FREE(m_pInit);
  KV_FREE(m_pFinal);
}
void CExtensionFile::SetFilename(const char* text) { SetText(&m_pFilename, text); }
void CExtensionFile::SetInitFunction(const char* text) { SetText(&m_pInit, text); }
void CExtensionFile::SetFinalFunction(const char* text) { SetText(&m_pFinal, text); }
CExtensionFunction* CExtensionFile::GetFunction(int32_t index) const { return At(m_Functions, index); }
void CExtensionFile::SetFunctionCount(int32_t n) { Resize(m_Functions, n); }

// ---- CExtensionOption ----

CExtensionOption::~CExtensionOption() {
  KV_FREE(m_pName);
  KV_FREE(m_pValue);
}
void CExtensionOption::SetName(const char* text) { SetText(&m_pName, text); }
void CExtensionOption::SetValue(const char* text) { SetText(&m_pValue, text); }

// ---- CExtensionPackage ----

CExtensionPackage::CExtensionPackage() { Clear(); }

CExtensionPackage::~CExtensionPackage() {
  KV_FREE(m_pName);
  KV_FREE(m_pVersion);
  KV_FREE(m_pLeading);
  KV_FREE(m_pClassName);
}

// Also does the constructor's work, where the text pointers are still null from their
// initialisers. Afterwards the leading string is the only text that is set.
void CExtensionPackage::Clear() {
  SetText(&m_pName, nullptr);
  SetText(&m_pVersion, nullptr);
  SetText(&m_pClassName, nullptr);
  char temp[32];
  snprintf(temp, sizeof temp, "temp%d", int(Random_IntMod(999)));
  SetText(&m_pLeading, temp);
  // Destroys the files with their functions, so pointers obtained earlier from GetFile or
  // FindFunction become invalid.
  m_Files.clear();
  m_Options.clear();
}

void CExtensionPackage::SetName(const char* text) { SetText(&m_pName, text); }
void CExtensionPackage::SetVersion(const char* text) { SetText(&m_pVersion, text); }
void CExtensionPackage::SetLeadingString(const char* text) { SetText(&m_pLeading, text); }
void CExtensionPackage::SetClassName(const char* text) { SetText(&m_pClassName, text); }
CExtensionFile* CExtensionPackage::GetFile(int32_t index) const { return At(m_Files, index); }
void CExtensionPackage::SetFileCount(int32_t n) { Resize(m_Files, n); }
CExtensionOption* CExtensionPackage::GetOption(int32_t index) const { return At(m_Options, index); }
void CExtensionPackage::SetOptionCount(int32_t n) { Resize(m_Options, n); }

CExtensionFunction* CExtensionPackage::FindFunction(const char* name) const {
  for (const auto& file : m_Files)
    for (int32_t k = 0; k < file->GetFunctionCount(); ++k) {
      CExtensionFunction* f = file->GetFunction(k);
      // Both names are tested before moving on, so an earlier function whose external name matches
      // wins over a later one whose script name does.
      if (Same(f->GetName(), name) || Same(f->GetExternalName(), name)) return f;
    }
  return nullptr;
}

// Ids are not checked for uniqueness when set; with duplicates, the function in the earliest file
// is returned.
CExtensionFunction* CExtensionPackage::FindFunctionById(int32_t id) const {
  for (const auto& file : m_Files)
    for (int32_t k = 0; k < file->GetFunctionCount(); ++k)
      if (file->GetFunction(k)->GetId() == id) return file->GetFunction(k);
  return nullptr;
}

CExtensionOption* CExtensionPackage::FindOption(const char* name) const {
  for (const auto& option : m_Options)
    if (Same(option->GetName(), name)) return option.get();
  return nullptr;
}
