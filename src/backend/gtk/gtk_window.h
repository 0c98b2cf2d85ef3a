// A window of GtkDesktop with its one web view: the AppWindow that the logic holds, and
// the engine's signals turned into its hooks. Main thread only, but for current_url().
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/gtk/gtk_desktop_impl.h"
#include "backend/gtk/gtk_page_wire.h"
#include "platform/window.h"

namespace corvale {

class GtkAppWindow final : public AppWindow, public std::enable_shared_from_this<GtkAppWindow> {
 public:
  GtkAppWindow(GtkDesktop::Impl& impl, std::string label, WindowHooks hooks);

  // AppWindow
  const std::string& label() const override;
  std::optional<std::string> current_url() const override;
  bool show() override;
  bool unminimize() override;
  bool set_focus() override;
  bool navigate(const std::string& url) override;
  bool evaluate_script(const std::string& script) override;
  bool request_close() override;
  bool destroy() override;
  bool set_zoom(double factor) override;
  bool set_keep_above(bool above) override;
  std::optional<bool> is_keep_above() const override;
  std::optional<bool> is_minimized() const override;
  std::optional<bool> is_maximized() const override;
  std::optional<PhysicalPosition> outer_position() const override;
  std::optional<PhysicalSize> inner_size() const override;
  std::optional<double> scale_factor() const override;
  bool set_min_inner_size(PhysicalSize size) override;
  bool set_inner_size(PhysicalSize size) override;
  bool set_outer_position(PhysicalPosition position) override;
  bool maximize() override;
  bool request_attention() override;

  GtkWindow* gtk_window() const;
  bool owns_view(WebKitWebView* view) const;

  // Main thread. The button of the last press in this window whose release it has not
  // seen, taken once: one drag per press. The drag source asks the pointer whether it is
  // still held (a release may have gone elsewhere, into a drag that ended, say).
  std::optional<guint> take_pressed_button();

  // A download this window's view began: refused unless the logic takes downloads here,
  // else handed over once the engine proposes a name.
  void take_download(WebKitDownload* download);
  // Makes the window and its view for `settings`, in `web_context`, and starts loading.
  Status build(const WindowSettings& settings, WebKitWebContext* web_context);

 private:
  void connect_signals();
  static gboolean without_reload(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);
  static void enable_screen_capture(WebKitSettings* web_settings);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self_ptr);
  void set_committed_url(const char* uri);
  bool allows(const std::string& url, bool gesture);
  void new_window_requested(const std::string& url, bool gesture);
  bool take_launch_allowance();
  static gboolean on_user_input(GtkWidget*, GdkEvent*, gpointer self_ptr);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self_ptr);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self_ptr);
  static gboolean on_unhandled_key(GtkWidget*, GdkEventKey* event, gpointer self_ptr);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self_ptr);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer window_ptr);
  static bool would_download(WebKitResponsePolicyDecision* decision);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self_ptr);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr);
  void check_committed_page(const std::string& uri);
  static void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer self_ptr);
  // The main frame's document address, read in a script world of our own (the page
  // cannot change what `location` answers there). Only the newest answer counts, and
  // none that a commit or a finished load has overtaken.
  struct AddressQuestion {
    std::weak_ptr<GtkAppWindow> window;
    unsigned generation;
  };
  void ask_document_address();
  static void on_document_address(GObject* source, GAsyncResult* result, gpointer data);
  void take_committed_url(const char* uri);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*,
                                 gpointer self_ptr);
  static gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                            gpointer self_ptr);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self_ptr);
  static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self_ptr);
  static void on_scale_changed(GObject*, GParamSpec*, gpointer self_ptr);
  int to_logical(std::int64_t physical) const;
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self_ptr);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self_ptr);
  static void on_destroy(GtkWidget*, gpointer self_ptr);

  GtkDesktop::Impl& impl_;
  std::string label_;
  WindowHooks hooks_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkWindowState state_ = static_cast<GdkWindowState>(0);
  bool state_known_ = false;  // a window-state event has arrived
  bool keep_above_requested_ = false;
  mutable std::mutex url_mutex_;
  std::optional<std::string> committed_url_;
  unsigned address_generation_ = 0;  // main thread only
  bool launch_allowance_ = false;    // main thread only
  std::string gesture_url_;          // the last navigation a user's action asked for
  PageWire wire_;                    // main thread only
  std::string last_shown_url_;       // the last committed page the window may show
  guint pressed_button_ = 0;         // main thread only; 0: no press without its release

};

}  // namespace corvale
