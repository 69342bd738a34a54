/*
 * Calls the file, directory, file-name and environment built-ins by name and checks their results,
 * error texts, log lines and the bytes left on disk. The save and bundle folders are separate, so
 * the tests can tell which one was read and that writes land in the save area. Text and binary
 * handles come from two tables of 31 slots each. File contents are checked after a close, a
 * rewrite or File_CloseAll, the points at which written data has to be on disk.
 */
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "FilesFixture.h"
#include "io/LoadSaveFOpen.h"
#include "support/LogCapture.h"

namespace {

using FileBuiltins = FilesWorld;

TEST_F(FileBuiltins, BinaryHandlesRunFromOneToThirtyOneThenTheOpenFails) {
  std::vector<double> handles;
  for (int i = 0; i < 31; ++i) handles.push_back(Num("file_bin_open", {S(("b" + std::to_string(i)).c_str()), N(1)}));
  EXPECT_EQ(handles.front(), 1);
  EXPECT_EQ(handles.back(), 31);
  EXPECT_EQ(LastError(), "");
  EXPECT_EQ(Num("file_bin_open", {S("one-more"), N(1)}), -1);
  EXPECT_EQ(LastError(), "Cannot open another file (maximum exceeded).");
  // A freed slot is the lowest one taken next.
  EXPECT_EQ(Num("file_bin_close", {N(5)}), 1);
  EXPECT_EQ(Num("file_bin_open", {S("again"), N(1)}), 5);
}

TEST_F(FileBuiltins, TextHandlesHaveTheirOwnTableOfThirtyOne) {
  for (int i = 0; i < 31; ++i) EXPECT_EQ(Num("file_text_open_from_string", {S("x")}), i + 1);
  // Handles opened from strings use up the same slots as files, so this open fails although no
  // text file is open.
  EXPECT_EQ(Num("file_text_open_write", {S("t.txt")}), -1);
  EXPECT_EQ(LastError(), "Cannot open another file (maximum exceeded).");
  // The full text table takes nothing from the binary one, whose first handle is still 1.
  EXPECT_EQ(Num("file_bin_open", {S("b"), N(1)}), 1);
}

TEST_F(FileBuiltins, BinaryWriteReadSeekAndSize) {
  const RValue h = N(Num("file_bin_open", {S("data/bytes.bin"), N(2)}));
  // A value is cut to its low byte: 0x1FF is stored as 0xFF, and the size after three writes is 3.
  for (int v : {1, 2, 0x1FF}) Call("file_bin_write_byte", {h, N(v)});
  EXPECT_EQ(Num("file_bin_size", {h}), 3);
  EXPECT_EQ(Num("file_bin_position", {h}), 3);
  // Offset 5 lies past the 3 bytes written. Writing 9 there makes the file 6 bytes long, with
  // zeros at offsets 3 and 4.
  Call("file_bin_seek", {h, N(5)});
  Call("file_bin_write_byte", {h, N(9)});  // the gap fills with zeros
  Call("file_bin_seek", {h, N(2)});
  EXPECT_EQ(Num("file_bin_read_byte", {h}), 0xFF);
  EXPECT_EQ(Num("file_bin_close", {h}), 1);
  // The explicit length of 6 is needed because the expected bytes contain zeros, at which a plain
  // literal would end.
  EXPECT_EQ(Get(save + "data/bytes.bin"), std::string("\x01\x02\xFF\x00\x00\x09", 6));

  const RValue r = N(Num("file_bin_open", {S("data/bytes.bin"), N(0)}));
  // Offset 6 equals the size, so there is no byte to read. The result 0 could also be a real byte;
  // only the error text tells the two apart.
  Call("file_bin_seek", {r, N(6)});
  EXPECT_EQ(Num("file_bin_read_byte", {r}), 0);
  EXPECT_EQ(LastError(), "Error reading byte.");
  Call("file_bin_write_byte", {r, N(7)});  // mode 0 writes nothing
  EXPECT_EQ(Num("file_bin_close", {r}), 0);  // nothing to write back
  EXPECT_EQ(Get(save + "data/bytes.bin").size(), 6u);
}

TEST_F(FileBuiltins, HandleMisuseRaisesItsText) {
  struct Case {
    const char* name;
    std::vector<RValue> args;
    const char* error;
  };
  // Handles 0, 32, -1 and 40 lie outside the range 1 to 31, while 3 and 1 are inside it but not
  // open. Both kinds raise an error here, with a text that depends on the built-in.
  const std::vector<Case> cases = {
      {"file_bin_close", {N(0)}, "Trying to close unopened file."},
      {"file_bin_rewrite", {N(3)}, "Trying to rewrite unopened file."},
      {"file_bin_size", {N(32)}, "File is not opened."},
      {"file_bin_read_byte", {N(-1)}, "File is not opened."},
      {"file_text_read_string", {N(1)}, "File is not opened for reading."},
      {"file_text_write_string", {N(1), N(0)}, "File not opened for writing."},
      {"file_text_close", {N(40)}, "Trying to close text file that has not been opened."},
  };
  for (const Case& c : cases) {
    Call(c.name, c.args);
    EXPECT_EQ(LastError(), c.error) << c.name;
  }
  EXPECT_EQ(Num("file_text_close", {N(4)}), 0);  // in range but not open: no error
  EXPECT_EQ(LastError(), "");
}

TEST_F(FileBuiltins, ModeOneOnABundleFileWritesANewSaveFileAndKeepsTheBundle) {
  Put(work + "level.dat", "bundle bytes");
  // Mode 1 starts from an empty file, not from a copy of the bundle's: one byte written gives "A",
  // not "Aundle bytes".
  const RValue h = N(Num("file_bin_open", {S("level.dat"), N(1)}));
  Call("file_bin_write_byte", {h, N('A')});
  EXPECT_EQ(Num("file_bin_close", {h}), 1);
  EXPECT_EQ(Get(save + "level.dat"), "A");
  EXPECT_EQ(Get(work + "level.dat"), "bundle bytes");
}

TEST_F(FileBuiltins, RewriteKeepsTheHandleAndStartsEmpty) {
  const RValue h = N(Num("file_bin_open", {S("r.bin"), N(1)}));
  Call("file_bin_write_byte", {h, N(1)});
  // The rewrite first stores the byte 1 and then empties the file under the same handle, so the
  // later write gives "\x02" alone and not "\x01\x02".
  Call("file_bin_rewrite", {h});
  EXPECT_EQ(Get(save + "r.bin"), "\x01");  // pending contents were written
  Call("file_bin_write_byte", {h, N(2)});
  Call("file_bin_close", {h});
  EXPECT_EQ(Get(save + "r.bin"), "\x02");
}

TEST_F(FileBuiltins, TextLinesReadAsStringThenReadln) {
  // The three ways a line can end: with "\r\n", with "\n", and at the end of the file. The byte
  // order mark in front must not show up in the first string.
  Put(work + "lines.txt", "\xEF\xBB\xBFone\r\ntwo 2.5\nlast");
  const RValue h = N(Num("file_text_open_read", {S("lines.txt")}));
  // Reading a string stops before the line break, which leaves file_text_eoln true and only the
  // break itself for file_text_readln to return.
  EXPECT_EQ(StrOf("file_text_read_string", {h}), "one");
  EXPECT_EQ(Num("file_text_eoln", {h}), 1);
  EXPECT_EQ(StrOf("file_text_readln", {h}), "\r\n");
  EXPECT_EQ(StrOf("file_text_read_string", {h}), "two 2.5");
  EXPECT_EQ(StrOf("file_text_readln", {h}), "\n");
  EXPECT_EQ(Num("file_text_eof", {h}), 0);
  // Without a read_string before it, readln returns the rest of the line; the last line has no
  // break, so none is added.
  EXPECT_EQ(StrOf("file_text_readln", {h}), "last");
  EXPECT_EQ(Num("file_text_eof", {h}), 1);
  EXPECT_EQ(StrOf("file_text_readln", {h}), "");
  EXPECT_EQ(StrOf("file_text_read_string", {h}), "");
  // Closing a text file opened for reading returns 0; closing one opened for writing returns 1, as
  // WritingWidensLineEndsAndFormatsReals shows.
  EXPECT_EQ(Num("file_text_close", {h}), 0);
}

TEST_F(FileBuiltins, ASaveAreaFileIsReadFromTheSaveAreaAloneAndQuietly) {
  Put(work + "both.txt", "bundle");
  Put(save + "both.txt", "save");
  LogCapture log;
  const RValue t = N(Num("file_text_open_read", {S("both.txt")}));
  EXPECT_EQ(StrOf("file_text_read_string", {t}), "save");
  // Mode 2 keeps the existing contents, so the first byte is the 's' of "save"; the bundle's copy
  // would give 'b'.
  const RValue b = N(Num("file_bin_open", {S("both.txt"), N(2)}));
  EXPECT_EQ(Num("file_bin_read_byte", {b}), 's');
  EXPECT_FALSE(log.Contains("Unable to open file")) << log.Text();
}

TEST_F(FileBuiltins, ReadRealAndReadStringDropByte255) {
  // The number is read past the leading blanks up to the 'x': -12.5e1 is -125. The string read
  // then goes on from 'x', leaves out the byte 255 and stops before "\r".
  const RValue h = N(Num("file_text_open_from_string", {S("  -12.5e1x\xFFy\r")}));
  EXPECT_EQ(Num("file_text_read_real", {h}), -125);
  EXPECT_EQ(StrOf("file_text_read_string", {h}), "xy");
  EXPECT_EQ(Num("file_text_eoln", {h}), 1);
  // At the line end there is no number to read, which gives 0.
  EXPECT_EQ(Num("file_text_read_real", {h}), 0);
  Call("file_text_close", {h});
  EXPECT_FALSE(Exists(save + "FileFromString"));
  EXPECT_EQ(Num("file_text_open_from_string", {N(3)}), -1);
}

TEST_F(FileBuiltins, WritingWidensLineEndsAndFormatsReals) {
  const RValue h = N(Num("file_text_open_write", {S("out/w.txt")}));
  // The lone "\n" becomes "\r\n", while the existing "\r\n" is not widened a second time. Each
  // real below is followed by a space, so 0.5 and 3 come out as "0.5 3 ".
  Call("file_text_write_string", {h, S("a\nb\r\n")});
  Call("file_text_write_real", {h, N(0.5)});
  Call("file_text_write_real", {h, N(3)});
  Call("file_text_writeln", {h});
  EXPECT_EQ(Num("file_text_close", {h}), 1);
  EXPECT_EQ(Get(save + "out/w.txt"), "a\r\nb\r\n0.5 3 \r\n");

  Put(work + "log.txt", "from bundle\r\n");
  // The name exists only in the bundle, so appending has to carry the bundle's text into the save
  // file before adding to it.
  const RValue a = N(Num("file_text_open_append", {S("log.txt")}));
  Call("file_text_write_string", {a, S("more")});
  Call("file_text_close", {a});
  EXPECT_EQ(Get(save + "log.txt"), "from bundle\r\nmore");
}

TEST_F(FileBuiltins, FailedOpensLogAndReturnMinusOne) {
  LogCapture log;
  EXPECT_EQ(Num("file_text_open_read", {S("missing.txt")}), -1);
  EXPECT_TRUE(log.Contains("ERROR!!! :: Failed to open file: missing.txt"));
  EXPECT_EQ(Num("file_bin_open", {S("missing.bin"), N(0)}), -1);
  EXPECT_TRUE(log.Contains("Error opening binary file missing.bin"));
  // A failed open is reported in the log and by -1 and raises no error, unlike a full handle
  // table.
  EXPECT_EQ(LastError(), "");
}

TEST_F(FileBuiltins, OpenFilesAreWrittenBackAtTheEndOfTheRun) {
  const RValue t = N(Num("file_text_open_write", {S("end.txt")}));
  Call("file_text_write_string", {t, S("kept")});
  const RValue b = N(Num("file_bin_open", {S("end.bin"), N(1)}));
  Call("file_bin_write_byte", {b, N(7)});
  // Neither handle has been closed, so this call alone must bring the contents to disk.
  File_CloseAll();
  EXPECT_EQ(Get(save + "end.txt"), "kept");
  EXPECT_EQ(Get(save + "end.bin"), "\x07");
  // Both tables are free again.
  EXPECT_EQ(Num("file_text_open_from_string", {S("")}), 1);
  EXPECT_EQ(Num("file_bin_open", {S("x"), N(1)}), 1);
}

TEST_F(FileBuiltins, ExistsDeleteRenameCopy) {
  Put(work + "b.txt", "bundled");
  Put(save + "s.txt", "saved");
  EXPECT_EQ(Num("file_exists", {S("b.txt")}), 1);
  EXPECT_EQ(Num("file_exists", {S("s.txt")}), 1);
  EXPECT_EQ(Num("file_exists", {S("none.txt")}), 0);
  // Deleting and renaming act on the save area only: a name found just in the bundle gives 0 and
  // its file stays.
  EXPECT_EQ(Num("file_delete", {S("b.txt")}), 0);
  EXPECT_TRUE(Exists(work + "b.txt"));
  // A copy may read from the bundle. It reports success as 0 and failure as -1, whereas delete and
  // rename return 1 for success and 0 for failure.
  EXPECT_EQ(Num("file_copy", {S("b.txt"), S("dir/c.txt")}), 0);
  EXPECT_EQ(Get(save + "dir/c.txt"), "bundled");
  EXPECT_EQ(Num("file_rename", {S("b.txt"), S("x.txt")}), 0);
  EXPECT_EQ(Num("file_rename", {S("s.txt"), S("r.txt")}), 1);
  EXPECT_EQ(Get(save + "r.txt"), "saved");
  EXPECT_EQ(Num("file_delete", {S("r.txt")}), 1);
  EXPECT_FALSE(Exists(save + "r.txt"));
  LogCapture log;
  EXPECT_EQ(Num("file_copy", {S("none.txt"), S("y.txt")}), -1);
  EXPECT_TRUE(log.Contains("Unable to open source file none.txt"));
  // Names never reach outside the save area.
  EXPECT_EQ(Num("file_copy", {S("dir/c.txt"), S("../../outside.txt")}), -1);
  EXPECT_FALSE(Exists(root + "/outside.txt"));
}

// A copy that runs out of room (a file-size limit stands in for a full disk: writes past it fail)
// fails with its text and leaves the destination as it was, with no part-written file beside
// it; with room it replaces the destination, streamed from a source larger than one chunk.
TEST_F(FileBuiltins, ACopyThatRunsOutOfRoomLeavesTheOldDestination) {
  std::string big(40000, '\0');
  // A cycle of 23 letters does not line up with a chunk size that is a power of two, so chunks
  // swapped or repeated would change the contents.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 23);
  Put(save + "big.bin", big);
  Put(save + "copy.bin", "the old copy");
  {
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ ends the process; with the signal ignored, a write past the limit returns
    // an error that the copy can handle.
    const sighandler_t handler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    // Only the soft limit is lowered, since an unprivileged process could not raise a lowered hard
    // limit again.
    limit.rlim_cur = 10000;
    setrlimit(RLIMIT_FSIZE, &limit);
    LogCapture log;
    const double copied = Num("file_copy", {S("big.bin"), S("copy.bin")});
    // The limit holds for the whole process, so it and the signal handler are put back before the
    // checks, whose own output could otherwise be cut off.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, handler);
    EXPECT_EQ(copied, -1);
    EXPECT_TRUE(log.Contains("Unable to write destination file copy.bin\n")) << log.Text();
  }
  EXPECT_EQ(Get(save + "copy.bin"), "the old copy");
  // The two entries are big.bin and copy.bin; a third would be a part-written file left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(save), {}), 2) << "no temporary file is left";
  EXPECT_EQ(Num("file_copy", {S("big.bin"), S("copy.bin")}), 0);
  EXPECT_EQ(Get(save + "copy.bin"), big);
  // A destination that cannot be made (a folder stands where its folder would be) keeps the open text.
  Put(save + "plain", "a file");
  LogCapture log;
  EXPECT_EQ(Num("file_copy", {S("big.bin"), S("plain/copy.bin")}), -1);
  EXPECT_TRUE(log.Contains("Unable to open destination file plain/copy.bin\n")) << log.Text();
}

// A link in the save area that leads out of it: no built-in reads, writes, renames or deletes
// anything through it, and what it points to is left as it was.
TEST_F(FileBuiltins, ALinkOutOfTheSaveAreaReachesNothingOutside) {
  const std::string outside = root + "/outside/";
  Put(outside + "secret.txt", "secret");
  Put(save + "mine.txt", "mine");
  std::filesystem::create_symlink(outside, save + "linkdir");
  // Checks the contents, the name and the number of entries, so a changed, renamed, removed or
  // added file is noticed after each group of calls.
  const auto untouched = [&](const std::string& what) {
    EXPECT_EQ(Get(outside + "secret.txt"), "secret") << what;
    EXPECT_EQ(std::filesystem::directory_iterator(outside)->path().filename(), "secret.txt") << what;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1) << what;
  };

  EXPECT_EQ(Num("file_exists", {S("linkdir/secret.txt")}), 0);
  EXPECT_EQ(Num("file_text_open_read", {S("linkdir/secret.txt")}), -1);
  // The test does not fix whether this open succeeds. If it gives a handle, the text is written
  // and closed, and the folder outside must still be unchanged.
  const double text = Num("file_text_open_write", {S("linkdir/secret.txt")});
  if (text > 0) {
    Call("file_text_write_string", {N(text), S("stolen")});
    Call("file_text_close", {N(text)});
  }
  untouched("text");
  const double bin = Num("file_bin_open", {S("linkdir/new.bin"), N(1)});
  if (bin > 0) {
    Call("file_bin_write_byte", {N(bin), N(7)});
    Call("file_bin_close", {N(bin)});
  }
  untouched("binary");
  const RValue buffer = Call("buffer_create", {N(4), N(1), N(1)});
  Call("buffer_save", {buffer, S("linkdir/secret.txt")});
  Call("buffer_save", {buffer, S("linkdir/new.bin")});
  const RValue loaded = Call("buffer_load", {S("linkdir/secret.txt")});
  // The kind is checked before the value, since val can be read as a number only when the result
  // is a real.
  EXPECT_EQ(RValue_Kind(&loaded), uint32_t(VALUE_REAL)) << "nothing is read through the link";
  EXPECT_EQ(loaded.val, -1);
  untouched("buffer");
  Call("ini_open", {S("linkdir/settings.ini")});
  Call("ini_write_string", {S("s"), S("k"), S("v")});
  Call("ini_close");
  untouched("ini");
  // Renaming is tried in both directions, with the link in the source name and then in the
  // destination name.
  EXPECT_EQ(Num("file_delete", {S("linkdir/secret.txt")}), 0);
  EXPECT_EQ(Num("file_rename", {S("linkdir/secret.txt"), S("taken.txt")}), 0);
  EXPECT_EQ(Num("file_rename", {S("mine.txt"), S("linkdir/planted.txt")}), 0);
  EXPECT_EQ(Num("file_copy", {S("mine.txt"), S("linkdir/copied.txt")}), -1);
  untouched("delete, rename and copy");
  // The refused rename and copy must also leave their source in place.
  EXPECT_EQ(Get(save + "mine.txt"), "mine");
  EXPECT_FALSE(Exists(save + "taken.txt"));
}

TEST_F(FileBuiltins, DirectoriesAndSearches) {
  EXPECT_EQ(Num("directory_create", {S("saves/slot")}), 1);
  EXPECT_EQ(Num("directory_exists", {S("saves/slot")}), 1);
  EXPECT_EQ(Num("directory_exists", {S("nowhere")}), 0);
  // Files are created out of order and a.sav exists in both folders. The search gives the save
  // area's names in sorted order, then c.sav from the bundle, without a second a.sav.
  Put(save + "b.sav", "");
  Put(save + "a.sav", "");
  Put(work + "a.sav", "");
  Put(work + "c.sav", "");
  Put(work + "d.txt", "");
  EXPECT_EQ(StrOf("file_find_first", {S("*.sav"), N(0)}), "a.sav");
  EXPECT_EQ(StrOf("file_find_next"), "b.sav");
  EXPECT_EQ(StrOf("file_find_next"), "c.sav");  // the bundle's own names follow, once each
  EXPECT_EQ(StrOf("file_find_next"), "");
  EXPECT_EQ(StrOf("file_find_next"), "");
  Call("file_find_close");
  EXPECT_EQ(StrOf("file_find_next"), "");
  EXPECT_EQ(StrOf("file_find_first", {S("*.none"), N(0)}), "");
}

TEST_F(FileBuiltins, FileNames) {
  // For a bare name, filename_path and filename_dir give the save folder only if the file exists
  // there: "here.txt" does, while "nowhere.txt" gives an empty string.
  Put(save + "here.txt", "");
  struct Case {
    const char* name;
    const char* path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"filename_name", "a/b\\c.txt", "c.txt"},
      {"filename_name", "plain", "plain"},
      {"filename_path", "a/b/c.txt", "a/b/"},
      {"filename_path", "nowhere.txt", ""},
      {"filename_path", "here.txt", save},
      {"filename_path", "", ""},
      {"filename_dir", "a/b/c.txt", "a/b"},
      {"filename_dir", "/c.txt", "/"},
      {"filename_dir", "here.txt", save.substr(0, save.size() - 1)},
      {"filename_drive", "a/b", "a/b"},
      {"filename_ext", "a.b/c.tar.gz", ".gz"},
      {"filename_ext", "noext", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StrOf(c.name, {S(c.path)}), c.expected) << c.name << " " << c.path;
  // A dot is supplied when the name has no extension, as in "pic" with "png". An old extension is
  // cut off together with its dot and the new one is added as given, so "a.jpg" with "png" becomes
  // "apng".
  const std::vector<std::tuple<const char*, const char*, const char*>> changes = {
      {"pic", "png", "pic.png"}, {"pic", ".png", "pic.png"}, {"pic", "", "pic"}, {"a.b.jpg", ".png", "a.b.png"},
      {"a.jpg", "png", "apng"}};
  for (const auto& [path, ext, expected] : changes)
    EXPECT_EQ(StrOf("filename_change_ext", {S(path), S(ext)}), expected) << path << " " << ext;
}

TEST_F(FileBuiltins, ParametersAndEnvironment) {
  EXPECT_EQ(StrOf("parameter_string", {N(-1)}), "");
  // Indexes below and far above the range of the program's arguments give an empty string.
  EXPECT_EQ(StrOf("parameter_string", {N(1e6)}), "");
  setenv("KV_FILES_TEST", "value", 1);
  EXPECT_EQ(StrOf("environment_get_variable", {S("KV_FILES_TEST")}), "value");
  EXPECT_EQ(StrOf("environment_get_variable", {S("KV_FILES_TEST_UNSET")}), "");
}

TEST_F(FileBuiltins, LoadCsvWantsAFileName) {
  Put(work + "t.csv", "a,b\n");
  EXPECT_NE(IndexOf(Call("load_csv", {S("t.csv")})), -1);
  // A number is not taken as a file name: the call returns -1 and raises an error.
  EXPECT_EQ(IndexOf(Call("load_csv", {N(3)})), -1);
  EXPECT_EQ(LastError(), "load_csv - parameter should be a filename");
}

}  // namespace
