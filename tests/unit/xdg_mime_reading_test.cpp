/*
 * Tests how xdg_mime_default picks a default application the way xdg-mime's generic lookup does,
 * and also tests xdg_mime_shell and xdg_mime_prefixes. The fixture builds a tree of config, data
 * and program folders under a temporary root and points an XdgMimeFolders at them. Each test
 * writes files, sets fields of that struct, and compares the reader's answer with the expected
 * one. The table test builds a real en_US.UTF-8 locale first, because rows run under bash only
 * come out as expected under that locale's collation.
 */
#include "open_with/xdg_mime_reading.h"

#include <fcntl.h>
#include <locale.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;

// Builds a minimal desktop entry whose Exec command is looked up among the program folders. Extra
// lines go after MimeType, in the same group, so entry_text("p", "image/png;",
// "InitialPreference=3\n") ends with "MimeType=image/png;\nInitialPreference=3\n".
std::string entry_text(const std::string& exec, const std::string& types, const std::string& more = "") {
  return "[Desktop Entry]\nType=Application\nName=x\nExec=" + exec + " %f\nMimeType=" + types + "\n" + more;
}

// en_US.UTF-8, made by localedef in a folder of its own and taken for the scope ($LOCPATH,
// $LC_ALL): its collation, unlike C's, puts "aviewer" before "Bviewer" and "myplayer.desktop"
// before "myplayer-hd.desktop", so that bash's globs and dash's come apart.
class LanguageLocale {
 public:
  // If localedef cannot be spawned or fails, the constructor still goes on, and sorts_apart later
  // reports false. The variables are set only after localedef has run. The members are destroyed
  // in reverse order, so LC_ALL and LOCPATH are restored before the folder holding the locale is
  // deleted.
  LanguageLocale() {
    const std::string made = (folder_.path() / "en_US.UTF-8").string();
    std::vector<char*> argv{const_cast<char*>("localedef"), const_cast<char*>("-i"), const_cast<char*>("en_US"),
                            const_cast<char*>("-f"), const_cast<char*>("UTF-8"), const_cast<char*>(made.c_str()),
                            nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends localedef's output and warnings to /dev/null, so they stay out of the test log.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "localedef", &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    locpath_.emplace("LOCPATH", folder_.path().string());
    lc_all_.emplace("LC_ALL", "en_US.UTF-8");
  }
  // Whether the locale is there and sorts as said.
  bool sorts_apart() const {
    // An empty name takes collation from the environment, that is LC_ALL as just set, looked up
    // under LOCPATH. It gives null when the compiled locale is not there.
    locale_t locale = ::newlocale(LC_COLLATE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return false;
    // Both comparisons must hold. In the C locale, 'B' (0x42) sorts before 'a' (0x61) and '-'
    // (0x2d) before '.' (0x2e), so under C both would be positive.
    const bool apart = ::strcoll_l("aviewer", "Bviewer", locale) < 0 &&
                       ::strcoll_l("myplayer.desktop", "myplayer-hd.desktop", locale) < 0;
    ::freelocale(locale);
    return apart;
  }

 private:
  TempFolder folder_;
  // Optional, so each ScopedEnv can be made in the constructor's body, after localedef has run,
  // rather than at member initialisation.
  std::optional<ScopedEnv> locpath_;
  std::optional<ScopedEnv> lc_all_;
};

// Folders of the test's own: the user's config and data folders, a config folder of the
// system's and two data folders of the system's, and a folder of programs where the
// viewers' commands are found.
class XdgMimeReading : public ::testing::Test {
 protected:
  // Only bin is created here; every other folder appears when put first writes into it. The view
  // script is made executable so that entries whose Exec is "view" count as installed.
  XdgMimeReading() {
    folders_.config_home = root() / "config";
    folders_.config_dirs = {root() / "etc-xdg"};
    folders_.data_home = root() / "data";
    folders_.data_dirs = {root() / "sys1", root() / "sys2"};
    folders_.program_dirs = {root() / "bin"};
    fs::create_directories(root() / "bin");
    write_file(root() / "bin" / "view", "#!/bin/sh\n");
    ::chmod((root() / "bin" / "view").c_str(), 0755);
    // Installed: their command is found. Gone: it is not.
    for (const char* app : {"sysA.desktop", "sysB.desktop", "mine.desktop"}) {
      // These entries sit in sys2, which the table test never clears, so every row can name them.
      // sysA and sysB are what the system cache lists.
      put("sys2/applications/" + std::string(app), entry_text("view", "x-test/installed;"));
    }
    // Its command is absent from bin, so a default naming gone.desktop is passed over.
    put("sys2/applications/gone.desktop", entry_text("not-installed", "x-test/installed;"));
  }
  const fs::path& root() const { return folder_.path(); }
  // Creates any missing parent folders, so rows may name nested paths such as
  // data/applications/kde/one.desktop.
  void put(const std::string& path, const std::string& text) {
    fs::create_directories((root() / path).parent_path());
    write_file(root() / path, text);
  }
  // Keeps only the chosen entry and how it was found, so rows compare just that pair. When nothing
  // is found it gives nullopt, which matches the row "nothing names it".
  std::optional<std::pair<std::string, XdgMimeFound>> asked(const std::string& type = "image/png") {
    auto answer = xdg_mime_default(folders_, type);
    if (!answer) return std::nullopt;
    return std::make_pair(answer->app, answer->found);
  }

  TempFolder folder_;
  XdgMimeFolders folders_;
};

// Each row: the files (relative to the test's root) and xdg-mime's answer with them, as
// xdg-mime 1.1.3 gives it (its generic lookup) run by dash, or by bash where the row says,
// under en_US.UTF-8.
TEST_F(XdgMimeReading, AnswersAsXdgMimeInItsOrder) {
  // Built first, so LOCPATH and LC_ALL hold for the whole test. The assertion stops the test
  // before any row, rather than letting locale-dependent rows fail one by one.
  const LanguageLocale locale;
  ASSERT_TRUE(locale.sorts_apart()) << "en_US.UTF-8 could not be made (localedef, the locales package)";
  // Handed to the reader, so its bash ordering of tied entries uses the same locale that the
  // expected answers assume.
  folders_.collation = "en_US.UTF-8";
  using Found = XdgMimeFound;
  using Shell = XdgMimeShell;
  // Lists sysA before sysB, so rows answered from this cache expect sysA.desktop unless something
  // earlier wins.
  const std::string sys_cache = "[MIME Cache]\nimage/png=sysA.desktop;sysB.desktop;\n";
  // An entry without InitialPreference, a.desktop, and b.desktop with more lines: b when
  // the shell's test takes its preference (above a's 0), else a.
  auto beside_plain = [](const std::string& lines) {
    // a.desktop sorts first by name, so it would win a tie at preference 0. b.desktop wins only
    // when its extra lines are read as a higher InitialPreference.
    return std::map<std::string, std::string>{{"data/applications/a.desktop", entry_text("p", "image/png;")},
                                              {"data/applications/b.desktop", entry_text("p", "image/png;", lines)}};
  };
  // Every line of b.desktop ends in "\r", including "InitialPreference=5\r". The rows expect dash
  // to take it as 5 and bash not to.
  const std::map<std::string, std::string> crlf_beside_plain = {
      {"data/applications/a.desktop", entry_text("p", "image/png;")},
      {"data/applications/b.desktop",
       "[Desktop Entry]\r\nType=Application\r\nExec=p %f\r\nMimeType=image/png;\r\nInitialPreference=5\r\n"}};
  // In byte order '-' comes before '.', so myplayer-hd.desktop comes first, while en_US.UTF-8 puts
  // myplayer.desktop first.
  const std::map<std::string, std::string> tied_names = {
      {"data/applications/myplayer.desktop", entry_text("p", "image/png;")},
      {"data/applications/myplayer-hd.desktop", entry_text("p", "image/png;")}};
  // In byte order capitals come first, so Bviewer leads, while en_US.UTF-8 puts aviewer first.
  const std::map<std::string, std::string> tied_cases = {
      {"data/applications/aviewer.desktop", entry_text("p", "image/png;")},
      {"data/applications/Bviewer.desktop", entry_text("p", "image/png;")}};
  // Byte order compares "kde/" with "kde-hd/" and puts '-' (0x2d) before '/' (0x2f), so
  // kde-hd/two.desktop comes first; en_US.UTF-8 gives one.desktop.
  const std::map<std::string, std::string> tied_folders = {
      {"data/applications/kde/one.desktop", entry_text("p", "image/png;")},
      {"data/applications/kde-hd/two.desktop", entry_text("p", "image/png;")}};
  // The defaults (no desktops, no prefix, dash) let most rows give just a name, files and an
  // answer.
  struct Row {
    const char* what;
    std::map<std::string, std::string> files;
    std::optional<std::pair<std::string, Found>> answer;
    std::vector<std::string> desktops{};
    std::string prefix{};
    Shell shell = Shell::dash;
  };
  // Rows run in order of lookup stage: defaults lists and caches, then mimeapps.list defaults,
  // then the entries' preferences, then ties. An empty first item in a defaults.list skips that
  // whole data folder, its cache included, so the answer comes from sys1. For "preferences the
  // shell's test refuses", b.desktop is expected even though a.desktop would win a tie by name.
  const std::vector<Row> rows = {
      {"nothing names it", {}, std::nullopt},
      {"a system cache", {{"sys1/applications/mimeinfo.cache", sys_cache}}, {{"sysA.desktop", Found::from_cache_on}}},
      {"the user's cache", {{"data/applications/mimeinfo.cache", "[MIME Cache]\nimage/png=u.desktop;\n"}},
       {{"u.desktop", Found::from_cache_on}}},
      {"the user's defaults.list before their cache",
       {{"data/applications/defaults.list", "[Default Applications]\nimage/png=mine.desktop;\n"},
        {"data/applications/mimeinfo.cache", "[MIME Cache]\nimage/png=u.desktop;\n"}},
       {{"mine.desktop", Found::before_cache}}},
      {"any group, any line that holds it",
       {{"data/applications/defaults.list", "# x-image/png=note.desktop\n"}}, {{"note.desktop", Found::before_cache}}},
      {"a first item that is empty passes the folder on",
       {{"data/applications/defaults.list", "[X]\nimage/png=;mine.desktop;\n"},
        {"data/applications/mimeinfo.cache", "[MIME Cache]\nimage/png=u.desktop;\n"},
        {"sys1/applications/mimeinfo.cache", sys_cache}},
       {{"sysA.desktop", Found::from_cache_on}}},
      {"a prefix's files first", {{"data/applications/xfce-mimeinfo.cache", "[MIME Cache]\nimage/png=x.desktop;\n"},
                                  {"data/applications/defaults.list", "[D]\nimage/png=mine.desktop;\n"}},
       {{"x.desktop", Found::before_cache}}, {}, "xfce-"},
      {"a prefix's files, only under it", {{"data/applications/xfce-mimeinfo.cache", "[MIME Cache]\nimage/png=x;\n"},
                                           {"sys1/applications/mimeinfo.cache", sys_cache}},
       {{"sysA.desktop", Found::from_cache_on}}},
      {"a system folder's prefixed cache", {{"sys1/applications/xfce-mimeinfo.cache", "[MIME Cache]\nimage/png=sysB.desktop;\n"},
                                            {"sys1/applications/mimeinfo.cache", sys_cache}},
       {{"sysB.desktop", Found::from_cache_on}}, {}, "xfce-"},
      {"a default of the user's config",
       {{"config/mimeapps.list", "[Default Applications]\nimage/png=sysB.desktop;sysA.desktop;\n"},
        {"data/applications/defaults.list", "[D]\nimage/png=mine.desktop;\n"}},
       {{"sysB.desktop", Found::listed_default}}},
      {"a default of a system config folder",
       {{"etc-xdg/mimeapps.list", "[Default Applications]\nimage/png=sysB.desktop;\n"},
        {"sys1/applications/mimeinfo.cache", sys_cache}},
       {{"sysB.desktop", Found::listed_default}}},
      {"a default in a data folder's list", {{"sys1/applications/mimeapps.list", "[Default Applications]\nimage/png=mine.desktop;\n"},
                                             {"data/applications/mimeinfo.cache", "[MIME Cache]\nimage/png=u.desktop;\n"}},
       {{"mine.desktop", Found::listed_default}}},
      {"a default only its first item counts of", {{"config/mimeapps.list", "[Default Applications]\nimage/png=gone.desktop;sysB.desktop;\n"},
                                                   {"sys1/applications/mimeinfo.cache", sys_cache}},
       {{"sysA.desktop", Found::from_cache_on}}},
      {"a default whose entry is not there", {{"config/mimeapps.list", "[Default Applications]\nimage/png=nowhere.desktop;\n"},
                                              {"sys1/applications/mimeinfo.cache", sys_cache}},
       {{"sysA.desktop", Found::from_cache_on}}},
      {"the first line of a key, in a group opened at the line's start",
       {{"config/mimeapps.list", "[Default Applications]\nimage/png=sysB.desktop;\nimage/png=sysA.desktop;\n"
                                 " [Default Applications]\nimage/gif=x\n"}},
       {{"sysB.desktop", Found::listed_default}}},
      {"a desktop's list, on that desktop", {{"config/kde-mimeapps.list", "[Default Applications]\nimage/png=sysB.desktop;\n"},
                                             {"sys1/applications/mimeinfo.cache", sys_cache}},
       {{"sysB.desktop", Found::listed_default}}, {"KDE"}},
      {"a desktop's list, elsewhere", {{"config/kde-mimeapps.list", "[Default Applications]\nimage/png=sysB.desktop;\n"},
                                       {"sys1/applications/mimeinfo.cache", sys_cache}},
       {{"sysA.desktop", Found::from_cache_on}}, {"GNOME"}},
      // Last, the entries themselves: the first of the highest InitialPreference.
      {"an entry without a cache", {{"data/applications/myplayer.desktop", entry_text("p", "image/png;")}},
       {{"myplayer.desktop", Found::from_cache_on}}},
      {"a later folder's entry of a higher preference",
       {{"data/applications/b.desktop", entry_text("p", "image/png;")},
        {"sys1/applications/z.desktop", entry_text("p", "image/png;", "InitialPreference=3\n")}},
       {{"z.desktop", Found::from_cache_on}}},
      {"of equal preference, the first by name", {{"data/applications/b.desktop", entry_text("p", "image/png;")},
                                                  {"data/applications/a.desktop", entry_text("p", "image/png;")}},
       {{"a.desktop", Found::from_cache_on}}},
      {"files before sub-folders", {{"data/applications/a/x.desktop", entry_text("p", "image/png;", "InitialPreference=1\n")},
                                    {"data/applications/b.desktop", entry_text("p", "image/png;", "InitialPreference=1\n")}},
       {{"b.desktop", Found::from_cache_on}}},
      {"preferences the shell's test refuses",
       {{"data/applications/a.desktop", entry_text("p", "image/png;", "InitialPreference=x\n")},
        {"data/applications/b.desktop", entry_text("p", "image/png;")},
        {"data/applications/c.desktop", entry_text("p", "image/png;", "InitialPreference= 5\n")},
        {"data/applications/d.desktop", entry_text("p", "image/png;", "InitialPreference=+5\n")},
        {"data/applications/e.desktop", entry_text("p", "image/png;", "InitialPreference=5 \r\n")},
        {"data/applications/f.desktop", entry_text("p", "image/png;", "InitialPreference=\nInitialPreference=5\n")},
        {"data/applications/g.desktop", entry_text("p", "image/png;", "InitialPreference=5\nInitialPreference=6\n")},
        {"data/applications/h.desktop", entry_text("p", "image/png;", "InitialPreference=99999999999999999999\n")}},
       {{"b.desktop", Found::from_cache_on}}},
      {"a preference of a CRLF entry", crlf_beside_plain, {{"b.desktop", Found::from_cache_on}}},
      {"a preference with blanks after it", beside_plain("InitialPreference=5 \t\n"), {{"b.desktop", Found::from_cache_on}}},
      {"a preference with other white space after it", beside_plain("InitialPreference=5\v\f\n"),
       {{"b.desktop", Found::from_cache_on}}},
      {"a preference and an empty one after it", beside_plain("InitialPreference=5\nX-InitialPreference=\n"),
       {{"b.desktop", Found::from_cache_on}}},
      {"under bash, a preference of a CRLF entry", crlf_beside_plain, {{"a.desktop", Found::from_cache_on}}, {}, "",
       Shell::bash},
      {"under bash, a preference with blanks after it", beside_plain("InitialPreference=5 \t\n"),
       {{"b.desktop", Found::from_cache_on}}, {}, "", Shell::bash},
      // Ties: the first in the order of the shell's globs, whatever the locale for dash.
      {"of equal preference, '-' before '.'", tied_names, {{"myplayer-hd.desktop", Found::from_cache_on}}},
      {"of equal preference, capitals first", tied_cases, {{"Bviewer.desktop", Found::from_cache_on}}},
      {"of equal preference, sub-folders by their names and '/'", tied_folders, {{"two.desktop", Found::from_cache_on}}},
      {"under bash, of equal preference, '-' in the locale's order", tied_names,
       {{"myplayer.desktop", Found::from_cache_on}}, {}, "", Shell::bash},
      {"under bash, of equal preference, letters in the locale's order", tied_cases,
       {{"aviewer.desktop", Found::from_cache_on}}, {}, "", Shell::bash},
      {"under bash, of equal preference, sub-folders in the locale's order", tied_folders,
       {{"one.desktop", Found::from_cache_on}}, {}, "", Shell::bash},
  };
  for (const Row& row : rows) {
    // Tags each failure with the row's name, since every row runs inside this one test.
    SCOPED_TRACE(row.what);
    // Clears everything rows write to, but keeps sys2 and bin. Each row therefore sees only its
    // own files plus the fixture's four entries.
    for (const char* dir : {"config", "etc-xdg", "data", "sys1"}) fs::remove_all(root() / dir);
    for (const auto& [path, text] : row.files) put(path, text);
    // All three settings are assigned on every row, so no row's desktops, prefix or shell carry
    // over to the next.
    folders_.desktops = row.desktops;
    folders_.menu_prefix = row.prefix;
    folders_.shell = row.shell;
    EXPECT_EQ(asked(), row.answer);
  }
}

// The interpreter files are empty, so only their names and links matter. sh links to bash and
// sh-dash links to dash, so each script is judged by the file its interpreter path resolves to.
TEST_F(XdgMimeReading, ShellIsTheInterpreterOfTheFirstXdgMime) {
  fs::create_directories(root() / "shells");
  write_file(root() / "shells" / "bash", "");
  write_file(root() / "shells" / "dash", "");
  fs::create_symlink("bash", root() / "shells" / "sh");
  fs::create_symlink("dash", root() / "shells" / "sh-dash");
  const std::string shells = (root() / "shells").string();
  // The rows cover a first line with no newline, blanks after "#!", trailing arguments, and an
  // interpreter path that does not exist, which is expected to give dash.
  const struct {
    std::string script;
    XdgMimeShell shell;
  } rows[] = {
      {"#!" + shells + "/sh\n", XdgMimeShell::bash},
      {"#!" + shells + "/bash", XdgMimeShell::bash},
      {"#! " + shells + "/sh-dash -e\n", XdgMimeShell::dash},
      {"#!\t" + shells + "/sh\t-e\n", XdgMimeShell::bash},
      {"#!" + shells + "/missing/bash\n", XdgMimeShell::dash},
  };
  // Placed in bin, the only folder in folders_.program_dirs, so the single-folder calls below find
  // it.
  const fs::path program = root() / "bin" / "xdg-mime";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    write_file(program, row.script);
    ::chmod(program.c_str(), 0755);
    EXPECT_EQ(xdg_mime_shell(folders_.program_dirs), row.shell);
  }
  // Only the first on the path counts, and only one that can run.
  fs::create_directories(root() / "bin2");
  // A second xdg-mime later on the path, naming bash, is used to show when the earlier one is
  // passed over.
  write_file(root() / "bin2" / "xdg-mime", "#!" + shells + "/bash\n");
  ::chmod((root() / "bin2" / "xdg-mime").c_str(), 0755);
  write_file(program, "#!" + shells + "/dash\n");
  // bin comes first and its script names dash, so dash is expected even though bin2 names bash.
  EXPECT_EQ(xdg_mime_shell({root() / "bin", root() / "bin2"}), XdgMimeShell::dash);
  ::chmod(program.c_str(), 0644);
  // Once bin's copy cannot be executed, it is skipped and bin2's bash script decides.
  EXPECT_EQ(xdg_mime_shell({root() / "bin", root() / "bin2"}), XdgMimeShell::bash);
  fs::remove_all(root() / "bin2");
  fs::remove(program);
  // With no xdg-mime on the path at all, the answer is dash.
  EXPECT_EQ(xdg_mime_shell(folders_.program_dirs), XdgMimeShell::dash);
}

// Prefixes come from file names that end in mimeinfo.cache or defaults.list across data folders,
// plus menu_prefix. The plain mimeinfo.cache adds none, and "gnome-" has no file yet appears, in
// sorted order.
TEST_F(XdgMimeReading, PrefixesAreThoseOfFilesThere) {
  put("data/applications/xfce-mimeinfo.cache", "");
  put("sys1/applications/lxde-defaults.list", "");
  put("sys1/applications/mimeinfo.cache", "");
  folders_.menu_prefix = "gnome-";
  EXPECT_EQ(xdg_mime_prefixes(folders_), (std::vector<std::string>{"gnome-", "lxde-", "xfce-"}));
}

}  // namespace
}  // namespace corvale
