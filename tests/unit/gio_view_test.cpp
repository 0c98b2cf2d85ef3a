#include "open_with/gio_view.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>


#include "temp_folder.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// GIO reads the view as the user's data folder: everything but the applications folder is
// a link to the user's own; that folder holds a link to each of the user's items, but for
// our entry (left out) and the files that carry our lines (their text without them, or
// nothing). Nothing of the user's is changed, and the view goes when done with.
TEST(GioView, ShowsTheDataFolderWithoutOurLinesAndGoesWhenDone) {
  TempFolder folder;
  const fs::path data = folder.path() / "data";
  const fs::path scratch = folder.path() / "scratch";
  fs::create_directories(data / "applications" / "vendor");
  fs::create_directories(data / "mime");
  fs::create_directories(scratch);
  write_file(data / "applications" / "mine.desktop", "[Desktop Entry]\n");
  write_file(data / "applications" / "vendor" / "app.desktop", "[Desktop Entry]\n");
  write_file(data / "applications" / "mimeapps.list", "with ours");
  write_file(data / "applications" / "mimeinfo.cache", "ours alone");
  write_file(data / "applications" / "ours.desktop", "[Desktop Entry]\n");
  fs::path made;
  {
    auto view = GioView::make(scratch, data,
                              {{"mimeapps.list", "without ours"},
                               {"mimeinfo.cache", std::nullopt},
                               {"ours.desktop", std::nullopt}});
    ASSERT_TRUE(view);
    made = view->data_home();
    EXPECT_EQ(made.parent_path(), scratch);
    EXPECT_EQ(fs::read_symlink(made / "mime"), data / "mime");
    const fs::path apps = made / "applications";
    EXPECT_FALSE(fs::is_symlink(apps));
    EXPECT_EQ(testing::names_in(apps), (std::vector<std::string>{"mimeapps.list", "mine.desktop", "vendor"}));
    EXPECT_EQ(fs::read_symlink(apps / "mine.desktop"), data / "applications" / "mine.desktop");
    EXPECT_EQ(fs::read_symlink(apps / "vendor"), data / "applications" / "vendor");
    EXPECT_FALSE(fs::is_symlink(apps / "mimeapps.list"));
    EXPECT_EQ(read_file(apps / "mimeapps.list"), "without ours");
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_EQ(read_file(data / "applications" / "mimeapps.list"), "with ours");
  EXPECT_EQ(testing::names_in(data / "applications"),
            (std::vector<std::string>{"mimeapps.list", "mimeinfo.cache", "mine.desktop", "ours.desktop", "vendor"}));
}

// Views that a process of ours left when it ended first go at the next one; those of a
// running process, and anything else in the scratch folder (the temporary folder, which
// everyone shares), stay: a name that is not exactly a view's, a link or a file of a
// view's name, another user's folder. Links in a view are taken away, never followed.
TEST(GioView, OnlyViewsLeftByAProcessThatEndedGo) {
  TempFolder folder;
  const fs::path data = folder.path() / "data";
  const fs::path scratch = folder.path() / "scratch";
  fs::create_directories(data / "applications");
  fs::create_directories(scratch);
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string of_ended = std::string(kGioViewPrefix) + std::to_string(ended);
  const std::string left = of_ended + "-AbC123";
  const std::string running = std::string(kGioViewPrefix) + std::to_string(::getpid()) + "-XyZ789";
  for (const std::string& name : {left, running}) fs::create_directories(scratch / name / "applications");
  write_file(folder.path() / "kept.txt", "kept");
  fs::create_symlink(folder.path() / "kept.txt", scratch / left / "applications" / "link.desktop");
  std::vector<std::string> kept = {running, "someone-else", of_ended + "-AbC12", of_ended + "-AbC1234",
                                   of_ended + "-AbC-12", of_ended, of_ended + "-AbC1_"};
  for (const std::string& name : kept) fs::create_directories(scratch / name);
  // A link of a view's name to a folder, and a file of one.
  fs::create_directories(folder.path() / "theirs");
  write_file(folder.path() / "theirs" / "inside", "theirs");
  fs::create_directory_symlink(folder.path() / "theirs", scratch / (of_ended + "-Link00"));
  write_file(scratch / (of_ended + "-File00"), "a file");
  kept.insert(kept.end(), {of_ended + "-Link00", of_ended + "-File00"});
  // Another user's folder of a view's name, where this test may make one.
  if (::geteuid() == 0) {
    fs::create_directories(scratch / (of_ended + "-Other0"));
    ASSERT_EQ(::chown((scratch / (of_ended + "-Other0")).c_str(), 65534, 65534), 0);
    kept.push_back(of_ended + "-Other0");
  }
  auto view = GioView::make(scratch, data, {});
  ASSERT_TRUE(view);
  EXPECT_FALSE(fs::exists(scratch / left));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(scratch / name))) << name;
  EXPECT_EQ(read_file(folder.path() / "kept.txt"), "kept");
  EXPECT_EQ(read_file(folder.path() / "theirs" / "inside"), "theirs");
}

}  // namespace
}  // namespace corvale
