/*
 * Tests the record of temporary save files. LiveSaveFiles keeps paths in memory and, once given a
 * place, mirrors them into a list file of NUL-terminated paths, deleting that file when the set
 * empties. delete_all removes every known file together with the engine's partial file.
 * remove_leftover_save_files reads a list left by an earlier run and deletes only entries that
 * still look like temporary save files.
 */
#include "files/live_saves.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "unit/temp_folder.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

void make_file(const fs::path& path, const std::string& text = "partial") { std::ofstream(path) << text; }

std::string read_all(const fs::path& path) { return testing::read_file(path); }

TEST(LiveSaveFiles, NamesOfTemporarySaveFiles) {
  // A valid name is ".corvale-save-" followed by exactly six letters or digits; five, seven, a
  // dash, no leading dot, an empty suffix or another prefix all fail.
  EXPECT_TRUE(is_temp_save_file_name(".corvale-save-aB3xY9"));
  for (const char* name : {".corvale-save-aB3xY", ".corvale-save-aB3xY90", ".corvale-save-aB3x-9", "corvale-save-aB3xY9",
                           ".corvale-save-", ".desktop-settings-aB3xY9"}) {
    EXPECT_FALSE(is_temp_save_file_name(name)) << name;
  }
}

TEST(LiveSaveFiles, ListFollowsEveryChange) {
  TempFolder folder;
  const fs::path list = folder.path() / "live-save-files";
  LiveSaveFiles files;
  files.add("/a/.corvale-save-aaaaaa");  // before the list has a place: memory only
  EXPECT_FALSE(fs::exists(list));
  files.keep_list_in(list);
  // Each path is written with a NUL after it: 23 characters plus the NUL make 24 bytes.
  EXPECT_EQ(read_all(list), std::string("/a/.corvale-save-aaaaaa\0", 24));
  files.add("/b/.corvale-save-bbbbbb");
  files.remove("/a/.corvale-save-aaaaaa");
  EXPECT_EQ(read_all(list), std::string("/b/.corvale-save-bbbbbb\0", 24));
  files.remove("/b/.corvale-save-bbbbbb");
  // Removing the last path deletes the list file instead of leaving it empty.
  EXPECT_FALSE(fs::exists(list));
  EXPECT_TRUE(files.paths().empty());
}

TEST(LiveSaveFiles, ExitDeletesEveryKnownFile) {
  TempFolder folder;
  const fs::path partial = folder.path() / ".corvale-save-abcdef";
  // Never added, yet deleted: the ".wkdownload" file beside a known path goes with it.
  const fs::path engine_partial = folder.path() / ".corvale-save-abcdef.wkdownload";
  make_file(partial);
  make_file(engine_partial);
  LiveSaveFiles files;
  files.keep_list_in(folder.path() / "live-save-files");
  files.add(partial.string());
  files.delete_all();
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(engine_partial));
  EXPECT_FALSE(fs::exists(folder.path() / "live-save-files"));
}

// Only a listed path that still is a temporary save file is deleted, with the engine's
// partial file beside it: the list is a file in the user's folder, and nothing else it
// might name may go.
TEST(LiveSaveFiles, StartRemovesOnlyListedLeftovers) {
  TempFolder folder;
  const fs::path base = folder.path();
  const fs::path leftover = base / ".corvale-save-Lft001";
  const fs::path leftover_partial = base / ".corvale-save-Lft001.wkdownload";
  // The engine had not finished: only its partial file is there.
  const fs::path engine_only = base / ".corvale-save-Gone01.wkdownload";
  const fs::path unlisted = base / ".corvale-save-Other1";
  const fs::path unlisted_partial = base / ".corvale-save-Other1.wkdownload";
  const fs::path victim = base / "notes.txt";
  const fs::path victim_partial = base / "notes.txt.wkdownload";
  const fs::path link = base / ".corvale-save-Link01";
  const fs::path link_partial = base / ".corvale-save-Link01.wkdownload";
  const fs::path folder_entry = base / ".corvale-save-Dir001";
  const fs::path folder_partial = base / ".corvale-save-Dir001.wkdownload";
  const fs::path cut_off = base / ".corvale-save-Cut001";
  for (const auto& path : {leftover, leftover_partial, engine_only, unlisted, unlisted_partial, victim, victim_partial,
                           cut_off}) {
    make_file(path);
  }
  fs::create_symlink(victim, link);
  fs::create_symlink(victim, link_partial);
  fs::create_directory(folder_entry);
  fs::create_directory(folder_partial);

  const fs::path list = base / "live-save-files";
  std::string text;
  for (const auto& entry : {leftover.string(), victim.string(), link.string(), folder_entry.string(),
                            std::string(".corvale-save-Rel001"), (base / ".corvale-save-Gone01").string()}) {
    text += entry;
    text.push_back('\0');
  }
  text += cut_off.string();  // no NUL: the write that made it was cut off
  make_file(list, text);

  // Three files go: the leftover, its partial, and the partial of the Gone01 entry. The victim
  // fails the name check, the link is neither followed nor removed, and the folder and the
  // relative path stay.
  EXPECT_EQ(remove_leftover_save_files(list), 3u);
  for (const auto& gone : {leftover, leftover_partial, engine_only}) EXPECT_FALSE(fs::exists(gone)) << gone;
  for (const auto& kept : {unlisted, unlisted_partial, victim, victim_partial, cut_off, folder_entry, folder_partial}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_symlink(link_partial));
  // The list itself is deleted once read.
  EXPECT_FALSE(fs::exists(list));
}

TEST(LiveSaveFiles, StartWithoutAListChangesNothing) {
  TempFolder folder;
  // With no list file nothing is removed and 0 is returned.
  EXPECT_EQ(remove_leftover_save_files(folder.path() / "live-save-files"), 0u);
  fs::create_directory(folder.path() / "live-save-files");  // not a file: never read
  EXPECT_EQ(remove_leftover_save_files(folder.path() / "live-save-files"), 0u);
}

}  // namespace
}  // namespace corvale
