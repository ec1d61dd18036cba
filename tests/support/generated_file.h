// A file of the source tree that is generated from the program's own tables (the pages' TypeScript
// modules): the committed text must be what the program generates now. With TOLVENMARCH_REGENERATE=1
// the file is rewritten first.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/read_file.h"

namespace tolvenmarch::test {

inline void expect_committed_file(const std::filesystem::path& file, const std::string& generated) {
  const char* regenerate = std::getenv("TOLVENMARCH_REGENERATE");
  if (regenerate && std::string(regenerate) == "1") {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << generated;
  }
  ASSERT_TRUE(std::filesystem::exists(file)) << "missing " << file;
  EXPECT_EQ(read_file(file), generated) << "run with TOLVENMARCH_REGENERATE=1 to update " << file;
}

}  // namespace tolvenmarch::test
