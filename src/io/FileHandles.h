// The scripts' files: binary and text files behind handles 1..31, existence tests, delete, rename
// and copy, folders, file searches, file names, the runner's parameters and the environment.
// Open files live in memory (LoadSaveStream) and reach the save area when they are closed.
#pragma once
#include <cstdint>
#include <string>

struct LoadSaveStream;

constexpr int32_t kFileHandles = 32;  // handles 1..31; slot 0 is never used

// Registers the file, text-file, folder, search, file-name, parameter and ini built-ins, after
// emptying both handle tables and ending any search.
void RegisterFunctions_FileHandles();
void RegisterFunctions_Ini();
// The end of a run: every open binary and text file is closed as its close built-in would close
// it (pending contents are written to the save area), the search ends, and a current ini is
// closed as ini_close would close it.
void FileHandles_CloseAll();
void Ini_CloseAtEnd();

// The text-stream readers of file_text_read_string and file_text_readln, on any stream: the text
// read goes into out (replacing what it held).
void FileText_ReadString(LoadSaveStream* stream, std::string* out);
void FileText_ReadLine(LoadSaveStream* stream, std::string* out);
