#include "base/path_variables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;

// $PATH's absolute folders in order; relative and empty items, which a shell would take
// from the working folder, are not searched; unset or empty means the shell's default.
TEST(ProgramPath, TheFoldersOfPath) {
  struct Row {
    const char* path;  // nullptr: unset
    std::vector<fs::path> folders;
  };
  const std::vector<fs::path> shells_default = {"/usr/local/bin", "/usr/bin", "/bin"};
  const Row rows[] = {
      {"/opt/bin:/usr/bin", {"/opt/bin", "/usr/bin"}},
      {"::bin:/usr/bin:relative/bin:", {"/usr/bin"}},
      {"", shells_default},
      {nullptr, shells_default},
  };
  for (const Row& row : rows) {
    ScopedEnv path("PATH", row.path ? std::optional<std::string>(row.path) : std::nullopt);
    EXPECT_EQ(program_folders(), row.folders) << (row.path ? row.path : "(unset)");
  }
}

// The first folder with an executable file of that name; a name with a '/' is that file.
TEST(ProgramPath, FindsTheFirstExecutableOfThatName) {
  TempFolder folder;
  const fs::path first = folder.path() / "first", second = folder.path() / "second";
  fs::create_directories(first / "tool.d");
  fs::create_directories(second);
  write_file(first / "plain", "data");
  write_file(second / "plain", "#!/bin/sh\n");
  fs::permissions(second / "plain", fs::perms(0755));
  write_file(first / "both", "#!/bin/sh\n");
  write_file(second / "both", "#!/bin/sh\n");
  fs::permissions(first / "both", fs::perms(0755));
  fs::permissions(second / "both", fs::perms(0755));
  fs::create_symlink(second / "plain", first / "linked");
  const std::vector<fs::path> folders = {first, second};

  EXPECT_EQ(find_program(folders, "plain"), second / "plain");  // not executable in the first
  EXPECT_EQ(find_program(folders, "both"), first / "both");
  EXPECT_EQ(find_program(folders, "linked"), first / "linked");
  EXPECT_EQ(find_program(folders, "tool.d"), std::nullopt);  // a folder
  EXPECT_EQ(find_program(folders, "absent"), std::nullopt);
  EXPECT_EQ(find_program(folders, ""), std::nullopt);
  EXPECT_EQ(find_program({}, (second / "both").string()), second / "both");
  EXPECT_EQ(find_program(folders, (first / "plain").string()), std::nullopt);
}

}  // namespace
}  // namespace corvale
