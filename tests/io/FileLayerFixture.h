// A bundle, a working directory inside it and a save area in a fresh temporary folder, with
// the file layer pointed at them and installed as foundation's file hooks.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "io/LoadSave.h"

// The folders themselves, for fixtures that derive from another base.
struct FileAreas {
  void MakeAreas() {
    char pattern[] = "/tmp/kv_io_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    bundle = root + "/bundle/";
    work = bundle + "games/";
    save = root + "/save/";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(save);
    LoadSave_SetBundlePath(bundle.c_str());
    LoadSave_SetWorkingDirectory(work.c_str());
    LoadSave_SetSaveDirectory(save.c_str());
    LoadSave_InstallHooks();
  }
  void RemoveAreas() {
    LoadSave_SetBundlePath(nullptr);
    LoadSave_SetWorkingDirectory(nullptr);
    LoadSave_SetSaveDirectory(nullptr);
    std::filesystem::remove_all(root);
  }

  static void Put(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  std::string root, bundle, work, save;
};

class FileLayer : public testing::Test, public FileAreas {
 protected:
  void SetUp() override { MakeAreas(); }
  void TearDown() override { RemoveAreas(); }
};
