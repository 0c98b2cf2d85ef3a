// Downloads the web engine begins in the main window, as lib.cpp wires them: refused off
// the hosted service, otherwise the save dialog, a temporary file and the download list.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app_fixture.h"
#include "files/temp_file.h"
#include "temp_folder.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::FakeWindow;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;

// What the engine would do: it replaces the file the app names, reports progress and says
// at the end whether it finished.
class FakeDownload final : public EngineDownload {
 public:
  // `announced`: the response's length, 0 when it announced none.
  FakeDownload(std::string suggested, std::uint64_t announced)
      : suggested_(std::move(suggested)), announced_(announced) {}
  const std::string& url() const override { return url_; }
  const std::string& suggested_name() const override { return suggested_; }
  std::uint64_t expected_size() const override { return announced_; }
  void write_to(const std::string& path, std::function<void(std::uint64_t)> progress,
                std::function<void(bool)> done) override {
    path_ = path;
    progress_ = std::move(progress);
    done_ = std::move(done);
  }
  void cancel() override { cancelled = true; }

  // The engine writes `bytes` (a new file over the app's) and ends.
  void arrive(const std::string& bytes, bool finished = true) {
    fs::remove(path_);
    write_file(path_, bytes);
    progress_(bytes.size());
    std::exchange(done_, nullptr)(finished);
  }
  const std::string& path() const { return path_; }
  bool cancelled = false;

 private:
  std::string url_ = "https://www.corvale.app/files/report.txt";
  std::string suggested_;
  std::uint64_t announced_;
  std::string path_;
  std::function<void(std::uint64_t)> progress_;
  std::function<void(bool)> done_;
};

class EngineDownloadTest : public AppFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_.setup().ok());
    main_ = platform_.fake_window("main");
    main_->set_url("https://www.corvale.app/tools/image/resize#top");
    fs::create_directories(folder_);
  }

  std::shared_ptr<FakeDownload> begin(const std::string& suggested = "report.txt", std::uint64_t announced = 0) {
    auto download = std::make_shared<FakeDownload>(suggested, announced);
    main_->hooks.on_download(*main_, download);
    return download;
  }
  void answer(std::optional<std::string> path) {
    ASSERT_FALSE(platform_.dialogs.empty());
    std::exchange(platform_.dialogs.back()->done, nullptr)(std::move(path));
  }
  std::vector<SavedDownload> remembered() { return (*states_.shell.lock())->store.downloads; }
  std::vector<std::string> folder_entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder temp_;
  ScopedEnv config_{"XDG_CONFIG_HOME", (temp_.path() / "config").string()};
  fs::path folder_ = temp_.path() / "Documents";
  std::shared_ptr<FakeWindow> main_;
};

TEST_F(EngineDownloadTest, OffTheServiceEveryDownloadIsRefusedUnasked) {
  for (std::optional<std::string> page : {std::optional<std::string>("corvale://localhost/index.html"),
                                          std::optional<std::string>("https://elsewhere.test/"),
                                          std::optional<std::string>()}) {
    main_->set_url(page);
    auto download = begin();
    EXPECT_TRUE(download->cancelled) << page.value_or("no page");
  }
  EXPECT_TRUE(platform_.dialogs.empty());
  EXPECT_TRUE(remembered().empty());
}

TEST_F(EngineDownloadTest, OnTheServiceTheChosenFileIsReplacedOnlyOnceEveryByteArrived) {
  write_file(folder_ / "report.txt", "old numbers");
  (*states_.shell.lock())->store.last_save_dir = folder_.string();
  auto download = begin("../reports/re:port.txt", std::string_view("quarterly numbers").size());
  ASSERT_EQ(platform_.dialogs.size(), 1u);
  const auto& request = platform_.dialogs[0]->request;
  EXPECT_EQ(request.title, "Save your file");
  EXPECT_EQ(request.proposed_name, "re_port.txt");
  EXPECT_EQ(request.start_folder, folder_.string());
  ASSERT_EQ(remembered().size(), 1u);
  EXPECT_EQ(remembered()[0].status, DownloadStatus::saving);
  EXPECT_EQ(remembered()[0].tool, "/tools/image/resize");

  answer((folder_ / "report.txt").string());
  ASSERT_FALSE(download->path().empty());
  EXPECT_EQ(fs::path(download->path()).parent_path(), folder_);
  EXPECT_EQ(read_file(folder_ / "report.txt"), "old numbers") << "untouched while the engine writes";
  download->arrive("quarterly numbers");
  EXPECT_EQ(read_file(folder_ / "report.txt"), "quarterly numbers");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"report.txt"});
  auto saved = remembered()[0];
  EXPECT_EQ(saved.status, DownloadStatus::complete);
  EXPECT_EQ(saved.path, (folder_ / "report.txt").string());
  EXPECT_FALSE(download->cancelled);
}

// Every way a download ends without the user's file: nothing but that file is left, and
// the list says how it ended.
TEST_F(EngineDownloadTest, DownloadsThatDoNotFinishLeaveNothingBehind) {
  struct Case {
    const char* name;
    bool choose;              // a file is chosen in the dialog
    bool appears;             // a file takes the chosen (free) name meanwhile
    bool complete;            // the engine received every byte
    bool app_ends;            // the app ends while the engine writes
    DownloadStatus status;
  };
  const Case cases[] = {
      {"cancelled in the dialog", false, false, true, false, DownloadStatus::cancelled},
      {"the engine failed", true, false, false, false, DownloadStatus::failed},
      {"the name was taken meanwhile", true, true, true, false, DownloadStatus::failed},
      {"the app ended", true, false, true, true, DownloadStatus::interrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    auto download = begin("new.txt");
    answer(c.choose ? std::optional<std::string>((folder_ / "new.txt").string()) : std::nullopt);
    if (c.appears) write_file(folder_ / "new.txt", "someone else's");
    if (c.app_ends) {
      app_.engine_downloads().cancel_all();
      EXPECT_TRUE(download->cancelled);
    } else if (c.choose) {
      download->arrive("fresh bytes", c.complete);
    }
    EXPECT_EQ(folder_entries(), c.appears ? std::vector<std::string>{"new.txt"} : std::vector<std::string>{});
    if (c.appears) {
      EXPECT_EQ(read_file(folder_ / "new.txt"), "someone else's");
    }
    EXPECT_EQ(remembered()[0].status, c.status);
    EXPECT_TRUE(download->cancelled) << "the engine is told to stop (harmless once it ended)";
  }
}

// The engine's "finished" is not enough: a body cut short of its announced length never
// takes the chosen name, over the user's file or beside it.
TEST_F(EngineDownloadTest, ABodyShortOfItsAnnouncedLengthFailsAndTheUsersFileStays) {
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "over an existing file" : "to a free name");
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    if (existing) write_file(folder_ / "report.txt", "old numbers");
    auto download = begin("report.txt", 17);
    answer((folder_ / "report.txt").string());
    download->arrive("quarterly");  // 9 of the 17 bytes, then the engine's "finished"
    EXPECT_EQ(folder_entries(), existing ? std::vector<std::string>{"report.txt"} : std::vector<std::string>{});
    if (existing) {
      EXPECT_EQ(read_file(folder_ / "report.txt"), "old numbers");
    }
    EXPECT_EQ(remembered()[0].status, DownloadStatus::failed);
    auto rows = std::get<Json>(call("desktop_state", Json::object()))["downloads"];
    EXPECT_EQ(rows[0]["status"], "failed");
    EXPECT_TRUE(download->cancelled);
    EXPECT_FALSE(app_.engine_downloads().any_in_progress());
  }
}

// The download list cancels it like a page's save, and a close waits for it.
TEST_F(EngineDownloadTest, TheDownloadListCancelsItAndACloseWaitsForIt) {
  auto download = begin("new.txt");
  answer((folder_ / "new.txt").string());
  EXPECT_TRUE(main_->hooks.on_close_requested(*main_)) << "a download in progress holds the close";
  const std::string id = remembered()[0].id;
  auto reply = call("desktop_download_action", Json{{"id", id}, {"action", "cancel"}});
  EXPECT_EQ(std::get<Json>(reply), Json(nullptr));
  EXPECT_TRUE(download->cancelled);
  EXPECT_EQ(remembered()[0].status, DownloadStatus::cancelled);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{});
  EXPECT_FALSE(app_.engine_downloads().any_in_progress());
}

}  // namespace
}  // namespace corvale
