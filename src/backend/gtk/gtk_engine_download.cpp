/*
 * Wraps a download the engine began so the logic can direct it. The context's download handler
 * gives it to the window whose view began it, or cancels it. Each wrapper reads the URL, the
 * suggested name and the expected size once, when it is built. `write_to` connects to the
 * download's signals and names the destination, and keeps the wrapper alive through a reference to
 * itself until the engine's "finished". "failed" only marks the outcome, and "finished" reports it
 * once through `done`.
 */
#include "backend/gtk/gtk_engine_download.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "backend/gtk/glib_ptr.h"
#include "backend/gtk/gtk_window.h"
#include "backend/gtk/main_loop.h"

namespace corvale {

namespace {

class GtkEngineDownload final : public EngineDownload, public std::enable_shared_from_this<GtkEngineDownload> {
 public:
  // The wrapper takes a reference of its own to the download. A null suggested name becomes empty,
  // and a download without a response yet expects 0 bytes.
  GtkEngineDownload(WebKitDownload* download, const char* suggested_name)
      : download_(WEBKIT_DOWNLOAD(g_object_ref(download))),
        suggested_name_(suggested_name != nullptr ? suggested_name : "") {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    url_ = uri != nullptr ? uri : "";
    WebKitURIResponse* response = webkit_download_get_response(download);
    expected_size_ = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
  }
  // This disconnects any handler still carrying this pointer, so the download never calls into a
  // freed wrapper.
  ~GtkEngineDownload() override { g_signal_handlers_disconnect_by_data(download_.get(), this); }

  const std::string& url() const override { return url_; }
  const std::string& suggested_name() const override { return suggested_name_; }
  std::uint64_t expected_size() const override { return expected_size_; }

  void write_to(const std::string& path, std::function<void(std::uint64_t)> progress,
                std::function<void(bool)> done) override {
    // After a cancel or a finish, `done` answers false on a later turn, never from inside this
    // call.
    if (over_) {
      answer_later(std::move(done));
      return;
    }
    progress_ = std::move(progress);
    done_ = std::move(done);
    // This needs the wrapper to be owned by a `shared_ptr`, which `engine_download` ensures
    // through `make_shared`.
    keep_ = shared_from_this();  // until the engine says it is over
    g_signal_connect(download_.get(), "received-data", G_CALLBACK(on_received), this);
    g_signal_connect(download_.get(), "failed", G_CALLBACK(on_failed), this);
    g_signal_connect(download_.get(), "finished", G_CALLBACK(on_finished), this);
    // The app made the file exclusively; the engine replaces it.
    webkit_download_set_allow_overwrite(download_.get(), TRUE);
    webkit_download_set_destination(download_.get(), path.c_str());
  }

  void cancel() override {
    if (over_) return;
    // `over_` is set at once, so a `write_to` that comes after the cancel answers false without
    // touching the engine.
    over_ = true;
    webkit_download_cancel(download_.get());
  }

 private:
  // A done() asked for after the download was already over, answered on a later turn.
  static void answer_later(std::function<void(bool)> done) {
    if (!done) return;
    run_once_later(G_PRIORITY_DEFAULT, [done = std::move(done)] { done(false); });
  }

  static void on_received(WebKitDownload* download, guint64, gpointer self_ptr) {
    auto* self = static_cast<GtkEngineDownload*>(self_ptr);
    // This reports the total received so far, not the size of the latest chunk.
    if (self->progress_) self->progress_(webkit_download_get_received_data_length(download));
  }
  static void on_failed(WebKitDownload*, GError*, gpointer self_ptr) {
    static_cast<GtkEngineDownload*>(self_ptr)->failed_ = true;
  }
  // Also emitted after a failure or a cancel.
  static void on_finished(WebKitDownload*, gpointer self_ptr) {
    auto* self = static_cast<GtkEngineDownload*>(self_ptr);
    // Moving `keep_` into a local keeps the wrapper alive until this function returns, even if
    // `done` drops every other reference. For example, "failed" sets `failed_`, then this runs
    // `done(false)` once, and the wrapper may be freed as `keep` leaves scope.
    auto keep = std::move(self->keep_);
    self->over_ = true;
    g_signal_handlers_disconnect_by_data(self->download_.get(), self);
    // `done` is moved out first, so it runs at most once, even if it calls back into the wrapper.
    if (auto done = std::move(self->done_)) done(!self->failed_);
    self->progress_ = nullptr;
  }

  GObjectPtr<WebKitDownload> download_;
  std::string url_;
  std::string suggested_name_;
  std::uint64_t expected_size_ = 0;
  std::function<void(std::uint64_t)> progress_;
  std::function<void(bool)> done_;
  std::shared_ptr<GtkEngineDownload> keep_;
  bool failed_ = false;
  bool over_ = false;
};

}  // namespace

std::shared_ptr<EngineDownload> engine_download(WebKitDownload* download, const char* suggested_name) {
  return std::make_shared<GtkEngineDownload>(download, suggested_name);
}

// Every engine download belongs to the window whose view began it; one that belongs to
// none is refused.
void GtkDesktop::Impl::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer impl_ptr) {
  auto* impl = static_cast<GtkDesktop::Impl*>(impl_ptr);
  // A download with no view, or with a view that no held window owns, is cancelled at once.
  WebKitWebView* view = webkit_download_get_web_view(download);
  for (const auto& window : impl->windows) {
    if (view != nullptr && window->owns_view(view)) {
      window->take_download(download);
      return;
    }
  }
  webkit_download_cancel(download);
}

}  // namespace corvale
