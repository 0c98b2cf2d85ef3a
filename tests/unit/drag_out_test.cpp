// Dragging a saved file out of the app: the checks before the drag, the one answer of the
// drag on the main thread, and the screen-capture grant of the main window.
#include <chrono>
#include <filesystem>
#include <thread>

#include "files/drag_out.h"
#include "shell/desktop_shell.h"
#include "shell/shell_store.h"
#include "unit/app_fixture.h"
#include "unit/temp_folder.h"

namespace corvale {
namespace {

using namespace std::chrono_literals;
using testing::CapturedReply;
using testing::FakeDragSource;
using testing::TempFolder;
namespace fs = std::filesystem;

constexpr const char* kPage = "https://www.corvale.app/tools/resize";
const std::string kDragFailed = "Could not drag this file. Use Show in folder instead.";
const std::string kShowInFolder = "Use Show in folder to find this file.";
const std::string kNotFinished = "Finish saving this file first.";

class DragOutTest : public testing::AppFixture {
 protected:
  DragOutTest() { main_ = platform_.add_window("main", kPage); }
  explicit DragOutTest(std::size_t workers) : AppFixture(workers) { main_ = platform_.add_window("main", kPage); }

  std::string file(const std::string& name) {
    testing::write_file(folder_.path() / name, "saved");
    return (folder_.path() / name).string();
  }
  void remember(const std::string& id, DownloadStatus status, std::optional<std::string> path) {
    SavedDownload download;
    download.id = id;
    download.name = "file";
    download.status = status;
    download.path = std::move(path);
    (*states_.shell.lock())->store.downloads.push_back(download);
  }

  // Starts the command as the page would; the reply comes from a runtime task.
  std::shared_ptr<CapturedReply> start(const std::string& id, const std::string& window = "main",
                                       const std::string& page = kPage) {
    auto caller = platform_.find_window(window);
    if (!caller) caller = platform_.add_window(window, page);
    auto reply = std::make_shared<CapturedReply>();
    app_.handle_command(CommandCall{"desktop_drag_file", page, Json{{"id", id}}, {}, caller, reply});
    return reply;
  }
  Reply drag(const std::string& id, const std::string& window = "main", const std::string& page = kPage) {
    auto reply = start(id, window, page);
    auto answer = wait_for(*reply);
    EXPECT_EQ(reply->count(), 1);
    return answer.value_or(Rejection{"no reply"});
  }
  // The command body itself, from this thread: for answers given before any drag is
  // posted, and for calls whose reply the ended loop would no longer carry.
  Reply direct(const std::string& id, const std::string& window = "main", const std::string& page = kPage) {
    auto caller = std::make_shared<testing::FakeWindow>(window, page);
    CommandCall call{"desktop_drag_file", page, Json{{"id", id}}, {}, caller, nullptr};
    return testing::settle(drag_saved_file(DragOutDeps{runtime_, states_.shell, drags_}, call, id), runtime_);
  }
  // Plays the main thread for a while, as the loop would while the user drags.
  void play(std::chrono::milliseconds span) {
    auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      run_posted();
      std::this_thread::sleep_for(1ms);
    }
  }

  TempFolder folder_;
  std::shared_ptr<testing::FakeWindow> main_;
  FakeDragSource& drags_ = platform_.drag;
};

TEST_F(DragOutTest, OnlyACompleteOpenableRegularFileIsDragged) {
  std::string pdf = file("Report.pdf");
  std::string zip = file("archive.zip");
  std::string gone = file("gone.png");
  fs::remove(gone);
  std::string link = (folder_.path() / "link.pdf").string();
  fs::create_symlink(pdf, link);
  fs::create_directory(folder_.path() / "folder.png");
  std::string id80(80, 'a');
  std::string id81(81, 'a');

  remember("saving", DownloadStatus::saving, pdf);
  remember("cancelled", DownloadStatus::cancelled, pdf);
  remember("interrupted", DownloadStatus::interrupted, pdf);
  remember("failed", DownloadStatus::failed, pdf);
  remember("no-path", DownloadStatus::complete, std::nullopt);
  remember("zip", DownloadStatus::complete, zip);
  remember("gone", DownloadStatus::complete, gone);
  remember("link", DownloadStatus::complete, link);
  remember("folder", DownloadStatus::complete, (folder_.path() / "folder.png").string());
  remember(id81, DownloadStatus::complete, pdf);

  struct Case {
    std::string id;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {id80, kNotFinished},           {id81, "This file is unavailable."},
      {"saving", kNotFinished},       {"cancelled", kNotFinished},
      {"interrupted", kNotFinished},  {"failed", kNotFinished},
      {"no-path", kNotFinished},      {"zip", kShowInFolder},
      {"gone", kShowInFolder},        {"link", kShowInFolder},
      {"folder", kShowInFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(rejection(drag(c.id)), c.sentence);
  }
  EXPECT_TRUE(drags_.drags.empty());

  // The caller comes first: another window or page, an unreadable page address.
  remember("done", DownloadStatus::complete, pdf);
  const Json done{{"id", "done"}};
  EXPECT_EQ(rejection(call_admitted("desktop_drag_file", done, "mini-tools", "corvale://localhost/mini-tools.html")),
            "This action is unavailable here.");
  EXPECT_EQ(rejection(call_admitted("desktop_drag_file", done, "main", "https://elsewhere.example/")),
            "This action is unavailable here.");
  EXPECT_EQ(rejection(call_admitted("desktop_drag_file", done, "main", "")), "Could not open this app action.");
  EXPECT_TRUE(drags_.drags.empty());
}

TEST_F(DragOutTest, TheIdLimitIsCheckedBeforeTheShellIsRead) {
  states_.shell.poison();
  EXPECT_EQ(rejection(drag(std::string(81, 'a'))), "This file is unavailable.");
  EXPECT_EQ(rejection(drag(std::string(80, 'a'))), "Could not find this file.");
}

TEST_F(DragOutTest, TheDragOffersTheFileAtItsResolvedPathAndAnswersNullWhenItEnds) {
  std::string pdf = file("Report.pdf");
  fs::create_directory_symlink(folder_.path(), folder_.path() / "via");
  remember("done", DownloadStatus::complete, (folder_.path() / "via" / "Report.pdf").string());
  // An app page of the main window may drag too.
  EXPECT_EQ(std::get<Json>(drag("done", "main", "corvale://localhost/index.html")), Json(nullptr));
  EXPECT_EQ(drags_.drags, (std::vector<std::string>{"main " + fs::canonical(pdf).string()}));

  // Dropped nowhere or cancelled is the same answer; a broken drag is a sentence.
  drags_.outcome = DragOutcome::failed;
  EXPECT_EQ(rejection(drag("done")), kDragFailed);
  EXPECT_TRUE(fs::exists(pdf));
}

TEST_F(DragOutTest, TheCommandWaitsForTheDragAndTakesOneAnswer) {
  remember("done", DownloadStatus::complete, file("photo.png"));
  drags_.mode = FakeDragSource::Mode::hold;
  auto reply = start("done");
  ASSERT_TRUE(run_posted_until([this] { return bool(drags_.held); }));
  play(300ms);  // the user still drags: no time limit, no reply yet
  EXPECT_EQ(reply->count(), 0);

  auto done = drags_.held;
  done(DragOutcome::ended);
  done(DragOutcome::failed);  // a second answer is not taken
  auto answer = wait_for(*reply);
  EXPECT_EQ(reply->count(), 1);
  EXPECT_EQ(std::get<Json>(answer.value()), Json(nullptr));
}

// The drag lasts as long as the user holds the button; meanwhile it holds no worker: with
// one, other calls are answered during the drag.
class OneWorkerDragTest : public DragOutTest {
 protected:
  OneWorkerDragTest() : DragOutTest(1) {}
};

TEST_F(OneWorkerDragTest, OtherCallsAreAnsweredWhileTheUserDrags) {
  remember("done", DownloadStatus::complete, file("photo.png"));
  drags_.mode = FakeDragSource::Mode::hold;
  auto dragging = start("done");
  ASSERT_TRUE(run_posted_until([this] { return bool(drags_.held); }));
  EXPECT_EQ(std::get<Json>(call("cancel_download", Json{{"token", "other"}}, "main", kPage)), Json(nullptr));
  EXPECT_EQ(dragging->count(), 0);
  drags_.held(DragOutcome::ended);
  EXPECT_EQ(std::get<Json>(wait_for(*dragging).value()), Json(nullptr));
}

TEST_F(DragOutTest, ADragDroppedWithoutAnAnswerIsInterrupted) {
  remember("done", DownloadStatus::complete, file("photo.png"));
  drags_.mode = FakeDragSource::Mode::drop;
  EXPECT_EQ(rejection(drag("done")), "Dragging was interrupted.");
  EXPECT_EQ(drags_.drags.size(), 1u);
}

// A drag queued for the main thread when the loop ends is dropped unrun.
TEST_F(DragOutTest, ADragStillQueuedWhenTheLoopEndsIsInterrupted) {
  remember("done", DownloadStatus::complete, file("photo.png"));
  run_posted();  // nothing else is queued: the next wake-up is the drag's
  testing::Wakes wakes(runtime_.main());
  Reply queued = Rejection{"no reply"};
  std::thread worker([&] { queued = direct("done"); });
  EXPECT_TRUE(wakes.reach(1)) << "the drag was never queued";
  runtime_.main().close();
  worker.join();
  EXPECT_EQ(rejection(queued), "Dragging was interrupted.");
  // Once the loop has ended, nothing can be posted.
  EXPECT_EQ(rejection(direct("done")), "Could not start dragging.");
  EXPECT_TRUE(drags_.drags.empty());
}

TEST_F(DragOutTest, AFileGoneBeforeTheDragStartsIsNotDragged) {
  std::string photo = file("photo.png");
  fs::remove(photo);
  std::optional<Status> answer;
  start_native_file_drag(drags_, main_, photo, [&answer](Status status) { answer = status; });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->error(), kDragFailed);
  EXPECT_TRUE(drags_.drags.empty());
}

// ---------------------------------------------------------------------------------------
// Screen capture

TEST_F(DragOutTest, ScreenCaptureIsGrantedToTheMainWindowOnServicePagesOnly) {
  struct Case {
    std::string label;
    std::optional<std::string> url;
    bool granted;
  };
  const std::vector<Case> cases = {
      {"main", "https://www.corvale.app/tools/notes", true},
      {"main", "https://corvale.studio/", true},
      {"main", "corvale://localhost/index.html", false},
      {"main", "https://elsewhere.example/tools/notes", false},
      {"main", "http://www.corvale.app/", false},
      {"main", "https://user@www.corvale.app/", false},
      {"main", std::nullopt, false},
      {"mini-tools", "https://www.corvale.app/tools/notes", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + c.url.value_or("(none)"));
    testing::FakeWindow window(c.label, c.url);
    EXPECT_EQ(may_capture_display(window), c.granted);
  }

  // The main window is built asking the same question of its current page.
  platform_.remove_window("main");
  ASSERT_TRUE(app_.setup().ok());
  auto built = platform_.fake_window("main");
  ASSERT_TRUE(built && built->hooks.on_display_capture_request);
  built->set_url("https://www.corvale.app/tools/notes");
  EXPECT_TRUE(built->hooks.on_display_capture_request(*built));
  built->set_url("corvale://localhost/index.html");
  EXPECT_FALSE(built->hooks.on_display_capture_request(*built));
}

}  // namespace
}  // namespace corvale
