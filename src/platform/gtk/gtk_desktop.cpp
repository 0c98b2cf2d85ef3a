#include "platform/gtk/gtk_desktop.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "base/json_args.h"
#include "bridge/reply_channel.h"
#include "bridge/wire.h"
#include "platform/gtk/main_loop.h"
#include "platform/gtk/page_rings.h"
#include "shell/assets.h"

namespace corvale {

namespace {

const std::string kInvokeMessage(wire::kInvokeMessage);
const std::string kInvokeSlotMessage(wire::kInvokeSlotMessage);
const std::string kRingMessage(wire::kRingMessage);
const std::string kBlockedScheme(wire::kBlockedScheme);
const std::string kRefusedMessage(wire::kRefusedNavigationMessage);
const std::string kRefusedParameters(wire::kRefusedNavigationParameters);
const std::string kBridgeLibrary(wire::kExtensionLibrary);
const std::string kAppScheme(wire::kAppScheme);
// The script world in which the app reads the main frame's address.
constexpr const char* kAddressWorld = "corvale-address";

template <typename T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GCharDeleter {
  void operator()(gchar* text) const { g_free(text); }
};
using GCharPtr = std::unique_ptr<gchar, GCharDeleter>;

std::filesystem::path executable_dir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : exe.parent_path();
}

// The page bridge is a web-process extension. WebKit ignores a missing one silently, so
// look for it first: next to the executable in a build tree, beside the executable's bin
// folder in an install, else where the configured install put it.
std::optional<std::string> find_extension_dir() {
  std::vector<std::filesystem::path> candidates = {executable_dir() / "web-extensions",
                                                   executable_dir().parent_path() / CORVALE_EXTENSION_INSTALL_SUBDIR,
                                                   CORVALE_EXTENSION_INSTALL_DIR};
  for (const auto& dir : candidates) {
    std::error_code error;
    if (std::filesystem::is_regular_file(dir / kBridgeLibrary, error)) return dir.string();
  }
  return std::nullopt;
}

// Whether the system has a GPU to render with: a DRM render node. Without one, WebKit would
// composite every frame with a software GL rasteriser, and each frame that a page's small
// change causes (a progress percentage) costs the UI process a whole-window upload to the
// display, during which no page call is received or answered. Painting without compositing
// then redraws only what changed.
bool has_render_node() {
  static const bool found = [] {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
      if (entry.path().filename().string().starts_with("renderD") && entry.is_character_file(error)) return true;
    }
    return false;
  }();
  return found;
}

bool has_scheme(const std::string& url, std::string_view scheme) {
  return url.size() > scheme.size() && url.compare(0, scheme.size(), scheme) == 0 && url[scheme.size()] == ':';
}

}  // namespace

class GtkAppWindow;

struct GtkDesktop::Impl {
  const AppContext& context;
  MainQueue& main;
  CommandHandler commands;
  std::string extension_dir;
  // One web context per role: the extension's role is its context's user data.
  WebKitWebContext* main_context = nullptr;
  WebKitWebContext* mini_tools_context = nullptr;
  std::vector<std::shared_ptr<GtkAppWindow>> windows;
  bool loop_running = false;

  Impl(const AppContext& ctx, MainQueue& queue, CommandHandler handler)
      : context(ctx), main(queue), commands(std::move(handler)) {}
  void forget(GtkAppWindow* window);
  WebKitWebContext* web_context_for(WindowRole role);
  void warm_up_network();
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer impl_ptr);
};

// ---------------------------------------------------------------------------------------
// The page's pending promise: answered, and released, on the main thread only.

// A slot of the calling page's ring that the call lent for its answer.
struct ReplySlot {
  std::shared_ptr<SharedRing> ring;
  std::uint32_t index = 0;
};

class UserMessageTarget final : public ReplyTarget {
 public:
  explicit UserMessageTarget(WebKitUserMessage* message, std::optional<ReplySlot> slot = std::nullopt)
      : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))), slot_(std::move(slot)) {}
  ~UserMessageTarget() override { g_object_unref(message_); }
  UserMessageTarget(const UserMessageTarget&) = delete;
  UserMessageTarget& operator=(const UserMessageTarget&) = delete;

  void deliver(Reply reply) override {
    if (auto* bytes = std::get_if<Bytes>(&reply); bytes != nullptr && deliver_in_slot(*bytes)) return;
    if (auto* in_room = std::get_if<BytesInRoom>(&reply)) return deliver_in_room(in_room->length);
    const std::string kind(std::holds_alternative<Json>(reply)    ? wire::kReplyJson
                           : std::holds_alternative<Bytes>(reply) ? wire::kReplyBytes
                                                                  : wire::kReplyError);
    GVariant* parameters = nullptr;
    if (auto* json = std::get_if<Json>(&reply)) {
      parameters = g_variant_new_string(dump_json(*json).c_str());
    } else if (auto* bytes = std::get_if<Bytes>(&reply)) {
      parameters = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes->data(), bytes->size(), 1);
    } else {
      parameters = g_variant_new_string(std::get<Rejection>(reply).message.c_str());
    }
    webkit_user_message_send_reply(message_, webkit_user_message_new(kind.c_str(), parameters));
  }

 private:
  // Raw bytes that fit the call's slot go back through it; the message names the length.
  bool deliver_in_slot(const Bytes& bytes) {
    if (!slot_) return false;
    auto target = slot_->ring->slot(slot_->index);
    if (bytes.size() > target.size()) return false;
    std::copy(bytes.begin(), bytes.end(), target.begin());
    send_slot_length(bytes.size());
    return true;
  }

  // The body wrote its bytes into the slot itself (the call's reply room).
  void deliver_in_room(std::size_t length) {
    if (!slot_ || length > slot_->ring->slot(slot_->index).size()) {
      const std::string kind(wire::kReplyError);
      webkit_user_message_send_reply(message_, webkit_user_message_new(kind.c_str(), g_variant_new_string(kNoRoom)));
      return;
    }
    send_slot_length(length);
  }

  void send_slot_length(std::size_t length) {
    const std::string kind(wire::kReplySlotBytes);
    webkit_user_message_send_reply(message_,
                                   webkit_user_message_new(kind.c_str(), g_variant_new_uint32(static_cast<guint32>(length))));
  }

  // Only a body given a reply room answers BytesInRoom; this stands for a broken promise.
  static constexpr char kNoRoom[] = "The app's answer did not fit where the page reads it.";

  WebKitUserMessage* message_;
  std::optional<ReplySlot> slot_;
};

// ---------------------------------------------------------------------------------------
// A download the engine began, as the logic sees it.

class GtkEngineDownload final : public EngineDownload, public std::enable_shared_from_this<GtkEngineDownload> {
 public:
  GtkEngineDownload(WebKitDownload* download, const char* suggested_name)
      : download_(WEBKIT_DOWNLOAD(g_object_ref(download))),
        suggested_name_(suggested_name != nullptr ? suggested_name : "") {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    url_ = uri != nullptr ? uri : "";
    WebKitURIResponse* response = webkit_download_get_response(download);
    expected_size_ = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
  }
  ~GtkEngineDownload() override {
    g_signal_handlers_disconnect_by_data(download_, this);
    g_object_unref(download_);
  }
  GtkEngineDownload(const GtkEngineDownload&) = delete;
  GtkEngineDownload& operator=(const GtkEngineDownload&) = delete;

  const std::string& url() const override { return url_; }
  const std::string& suggested_name() const override { return suggested_name_; }
  std::uint64_t expected_size() const override { return expected_size_; }

  void write_to(const std::string& path, std::function<void(std::uint64_t)> progress,
                std::function<void(bool)> done) override {
    if (over_) {
      answer_later(std::move(done));
      return;
    }
    progress_ = std::move(progress);
    done_ = std::move(done);
    keep_ = shared_from_this();  // until the engine says it is over
    g_signal_connect(download_, "received-data", G_CALLBACK(on_received), this);
    g_signal_connect(download_, "failed", G_CALLBACK(on_failed), this);
    g_signal_connect(download_, "finished", G_CALLBACK(on_finished), this);
    // The app made the file exclusively; the engine replaces it.
    webkit_download_set_allow_overwrite(download_, TRUE);
    webkit_download_set_destination(download_, path.c_str());
  }

  void cancel() override {
    if (over_) return;
    over_ = true;
    webkit_download_cancel(download_);
  }

 private:
  // A done() asked for after the download was already over, answered on a later turn.
  static void answer_later(std::function<void(bool)> done) {
    if (!done) return;
    auto* held = new std::function<void(bool)>(std::move(done));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void(bool)>*>(data))(false);
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void(bool)>*>(data); });
  }

  static void on_received(WebKitDownload* download, guint64, gpointer self_ptr) {
    auto* self = static_cast<GtkEngineDownload*>(self_ptr);
    if (self->progress_) self->progress_(webkit_download_get_received_data_length(download));
  }
  static void on_failed(WebKitDownload*, GError*, gpointer self_ptr) {
    static_cast<GtkEngineDownload*>(self_ptr)->failed_ = true;
  }
  // Also emitted after a failure or a cancel.
  static void on_finished(WebKitDownload*, gpointer self_ptr) {
    auto* self = static_cast<GtkEngineDownload*>(self_ptr);
    auto keep = std::move(self->keep_);
    self->over_ = true;
    g_signal_handlers_disconnect_by_data(self->download_, self);
    if (auto done = std::move(self->done_)) done(!self->failed_);
    self->progress_ = nullptr;
  }

  WebKitDownload* download_;
  std::string url_;
  std::string suggested_name_;
  std::uint64_t expected_size_ = 0;
  std::function<void(std::uint64_t)> progress_;
  std::function<void(bool)> done_;
  std::shared_ptr<GtkEngineDownload> keep_;
  bool failed_ = false;
  bool over_ = false;
};

// ---------------------------------------------------------------------------------------
// A window with its one web view.

class GtkAppWindow final : public AppWindow, public std::enable_shared_from_this<GtkAppWindow> {
 public:
  GtkAppWindow(GtkDesktop::Impl& impl, std::string label, WindowHooks hooks)
      : impl_(impl), label_(std::move(label)), hooks_(std::move(hooks)) {}

  const std::string& label() const override { return label_; }

  std::optional<std::string> current_url() const override {
    std::lock_guard lock(url_mutex_);
    return committed_url_;
  }

  bool show() override {
    if (window_ == nullptr) return false;
    gtk_widget_show(GTK_WIDGET(window_));
    return true;
  }
  bool unminimize() override {
    if (window_ == nullptr) return false;
    gtk_window_deiconify(window_);
    return true;
  }
  bool set_focus() override {
    if (window_ == nullptr) return false;
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    return true;
  }
  bool navigate(const std::string& url) override {
    if (view_ == nullptr) return false;
    webkit_web_view_load_uri(view_, url.c_str());
    return true;
  }
  bool evaluate_script(const std::string& script) override {
    if (view_ == nullptr) return false;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return true;
  }
  bool request_close() override {
    if (window_ == nullptr) return false;
    gtk_window_close(window_);  // queues a delete event: the close protocol runs
    return true;
  }
  bool destroy() override {
    if (window_ == nullptr) return false;
    return impl_.main.post([self = shared_from_this()] {
      if (self->window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(self->window_));
    });
  }
  bool set_zoom(double factor) override {
    if (view_ == nullptr || !(factor > 0)) return false;
    webkit_web_view_set_zoom_level(view_, factor);
    return true;
  }
  bool set_keep_above(bool above) override {
    if (window_ == nullptr) return false;
    keep_above_requested_ = above;
    gtk_window_set_keep_above(window_, above ? TRUE : FALSE);
    return true;
  }
  std::optional<bool> is_keep_above() const override {
    if (window_ == nullptr) return std::nullopt;
    // The window manager's word once it has spoken; the request until then.
    if (state_known_) return (state_ & GDK_WINDOW_STATE_ABOVE) != 0;
    return keep_above_requested_;
  }

  std::optional<bool> is_minimized() const override {
    if (window_ == nullptr) return std::nullopt;
    return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  std::optional<bool> is_maximized() const override {
    if (window_ == nullptr) return std::nullopt;
    return gtk_window_is_maximized(window_) != FALSE;
  }
  std::optional<PhysicalPosition> outer_position() const override {
    if (window_ == nullptr) return std::nullopt;
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return PhysicalPosition{x * scale, y * scale};
  }
  std::optional<PhysicalSize> inner_size() const override {
    if (window_ == nullptr) return std::nullopt;
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    auto scale = static_cast<std::uint32_t>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
    return PhysicalSize{static_cast<std::uint32_t>(width) * scale, static_cast<std::uint32_t>(height) * scale};
  }
  std::optional<double> scale_factor() const override {
    if (window_ == nullptr) return std::nullopt;
    return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  }
  bool set_min_inner_size(PhysicalSize size) override {
    if (window_ == nullptr) return false;
    GdkGeometry geometry{};
    geometry.min_width = to_logical(size.width);
    geometry.min_height = to_logical(size.height);
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    return true;
  }
  bool set_inner_size(PhysicalSize size) override {
    if (window_ == nullptr) return false;
    gtk_window_resize(window_, std::max(1, to_logical(size.width)), std::max(1, to_logical(size.height)));
    return true;
  }
  bool set_outer_position(PhysicalPosition position) override {
    if (window_ == nullptr) return false;
    gtk_window_move(window_, to_logical(position.x), to_logical(position.y));
    return true;
  }
  bool maximize() override {
    if (window_ == nullptr) return false;
    gtk_window_maximize(window_);
    return true;
  }
  bool request_attention() override {
    if (window_ == nullptr) return false;
    gtk_window_set_urgency_hint(window_, TRUE);
    return true;
  }

  GtkWindow* gtk_window() const { return window_; }

  bool owns_view(WebKitWebView* view) const { return view_ != nullptr && view_ == view; }

  // Main thread. The button of the last press in this window whose release it has not
  // seen, taken once: one drag per press. The drag source asks the pointer whether it is
  // still held (a release may have gone elsewhere, into a drag that ended, say).
  std::optional<guint> take_pressed_button() {
    const guint button = std::exchange(pressed_button_, 0);
    if (button == 0 || window_ == nullptr) return std::nullopt;
    return button;
  }

  // A download this window's view began: refused unless the logic takes downloads here,
  // else handed over once the engine proposes a name.
  void take_download(WebKitDownload* download) {
    if (!hooks_.on_download) {
      webkit_download_cancel(download);
      return;
    }
    g_signal_connect_data(download, "decide-destination", G_CALLBACK(on_decide_destination),
                          new std::weak_ptr<GtkAppWindow>(weak_from_this()),
                          [](gpointer held, GClosure*) { delete static_cast<std::weak_ptr<GtkAppWindow>*>(held); },
                          G_CONNECT_DEFAULT);
  }

  Status build(const WindowSettings& settings, WebKitWebContext* web_context) {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    if (!settings.init_script.empty()) {
      WebKitUserScript* script = webkit_user_script_new(
          settings.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content.get(), script);
      webkit_user_script_unref(script);
    }
    GObjectPtr<WebKitSettings> web_settings(webkit_settings_new());
    if (!settings.user_agent.empty()) webkit_settings_set_user_agent(web_settings.get(), settings.user_agent.c_str());
    // Let scripts ask for windows, so that every request reaches the new-window policy
    // (which never creates one) instead of being dropped by the popup blocker.
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings.get(), TRUE);
    if (settings.role == WindowRole::main) enable_screen_capture(web_settings.get());
    if (!has_render_node()) {
      webkit_settings_set_hardware_acceleration_policy(web_settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         content.get(), "settings", web_settings.get(), nullptr));
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (view_ == nullptr || window_ == nullptr) return fail("the window could not be created");
    gtk_window_set_title(window_, settings.title.c_str());
    gtk_window_set_default_size(window_, settings.width, settings.height);
    GdkGeometry geometry{};
    geometry.min_width = settings.min_width;
    geometry.min_height = settings.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window_, settings.resizable ? TRUE : FALSE);
    if (settings.keep_above) set_keep_above(true);
    if (!settings.maximizable) {
      // The window manager offers no maximise for it (the frame's button included). The
      // functions it may offer are listed one by one: the "all but" form of the Motif hint
      // is not read alike by every window manager.
      auto functions = static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE |
                                                  (settings.resizable ? GDK_FUNC_RESIZE : 0));
      g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                         GdkWindow* gdk = gtk_widget_get_window(widget);
                         if (gdk != nullptr) gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GPOINTER_TO_INT(data)));
                       }),
                       GINT_TO_POINTER(functions));
      // A window manager that keeps maximise for every resizable window (openbox ignores
      // that part of the hint) may still maximise it: it goes back to its size at once.
      g_signal_connect(window_, "window-state-event",
                       G_CALLBACK(+[](GtkWidget* widget, GdkEventWindowState* event, gpointer) -> gboolean {
                         if ((event->changed_mask & event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
                           gtk_window_unmaximize(GTK_WINDOW(widget));
                         }
                         return FALSE;
                       }),
                       nullptr);
    }
    // The start page's own dark background, so no light flash shows before the first paint.
    const GdkRGBA background{9 / 255.0, 8 / 255.0, 12 / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &background);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    connect_signals();
    if (settings.role == WindowRole::mini_tools) {
      // A reload would drop the page's unsaved note and leave what it reported stale.
      g_signal_connect(view_, "context-menu", G_CALLBACK(without_reload), nullptr);
    }
    if (settings.reload_key) g_signal_connect_after(view_, "key-press-event", G_CALLBACK(on_unhandled_key), this);
    webkit_web_view_load_uri(view_, settings.start_url.c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
    return {};
  }

 private:
  void connect_signals() {
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_user_input), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(on_user_input), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  }

  static gboolean without_reload(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    std::vector<WebKitContextMenuItem*> reloads;
    for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
      auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
      if (webkit_context_menu_item_get_stock_action(entry) == WEBKIT_CONTEXT_MENU_ACTION_RELOAD) {
        reloads.push_back(entry);
      }
    }
    for (auto* entry : reloads) webkit_context_menu_remove(menu, entry);
    return FALSE;  // the rest of the menu shows
  }

  // Pages of the main window may capture a screen or window (getDisplayMedia); the
  // engine then asks the desktop's screen-cast portal, or fails where there is none.
  // CORVALE_MOCK_CAPTURE_DEVICES=1 puts the engine's synthetic capture devices in place of
  // the real ones, for tests on a headless display.
  static void enable_screen_capture(WebKitSettings* web_settings) {
    webkit_settings_set_enable_media_stream(web_settings, TRUE);
    if (g_strcmp0(std::getenv("CORVALE_MOCK_CAPTURE_DEVICES"), "1") == 0) {
      webkit_settings_set_enable_mock_capture_devices(web_settings, TRUE);
    }
  }

  // Screen capture without a microphone is put to the window's hook; every other request
  // (camera, microphone, notifications, location...) is left to the engine, which refuses.
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkAppWindow*>(self_ptr);
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (!webkit_user_media_permission_is_for_display_device(media) ||
        webkit_user_media_permission_is_for_audio_device(media)) {
      return FALSE;
    }
    if (!self->hooks_.on_display_capture_request || !self->hooks_.on_display_capture_request(*self)) return FALSE;
    webkit_permission_request_allow(request);
    return TRUE;
  }

  void set_committed_url(const char* uri) {
    std::lock_guard lock(url_mutex_);
    if (uri == nullptr) {
      committed_url_.reset();
    } else {
      committed_url_ = uri;
    }
  }

  // `gesture`: the engine says a user's action asked for this. A program is started for
  // it only when an input event reached the view since the last start: once per gesture.
  bool allows(const std::string& url, bool gesture) {
    if (!hooks_.on_navigation) return true;
    return hooks_.on_navigation(url, [this, gesture] { return gesture && take_launch_allowance(); });
  }

  void new_window_requested(const std::string& url, bool gesture) {
    if (!hooks_.on_new_window) return;
    hooks_.on_new_window(url, [this, gesture] { return gesture && take_launch_allowance(); });
  }

  bool take_launch_allowance() {
    const bool allowed = launch_allowance_;
    launch_allowance_ = false;
    return allowed;
  }

  // A click or key press on the view: the user may start one program through the page.
  static gboolean on_user_input(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    static_cast<GtkAppWindow*>(self_ptr)->launch_allowance_ = true;
    return FALSE;
  }

  // Presses and releases of mouse buttons on the view, seen before the page's own
  // handling: a drag out of the window follows only a press of the user's.
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self_ptr) {
    if (event->type == GDK_BUTTON_PRESS) static_cast<GtkAppWindow*>(self_ptr)->pressed_button_ = event->button;
    return FALSE;
  }
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self_ptr) {
    auto* self = static_cast<GtkAppWindow*>(self_ptr);
    if (event->button == self->pressed_button_) self->pressed_button_ = 0;
    return FALSE;
  }

  // Connected after the view's own handler, so it sees a key only on its second pass:
  // WebKit hands every key to the page first and passes it back to GTK only when the page
  // neither took it nor prevented its default. WebKitGTK itself has no key for reloading.
  static gboolean on_unhandled_key(GtkWidget*, GdkEventKey* event, gpointer self_ptr) {
    auto* self = static_cast<GtkAppWindow*>(self_ptr);
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (self->view_ == nullptr || modifiers != GDK_CONTROL_MASK || gdk_keyval_to_lower(event->keyval) != GDK_KEY_r) {
      return FALSE;
    }
    webkit_web_view_reload(self->view_);
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self_ptr) {
    auto* self = static_cast<GtkAppWindow*>(self_ptr);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      self->new_window_requested(url, webkit_navigation_action_is_user_gesture(action) != FALSE);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      // Frames cannot be told apart here: the web extension applies the main-frame
      // policy when the request is sent. Links that never make a request (mailto) are
      // decided now; no frame can show them anyway.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
      if (has_scheme(url, "mailto")) {
        self->allows(url, gesture);
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // The extension may refuse this request later; the refusal then knows whether a
      // user's action asked for it.
      if (gesture) self->gesture_url_ = url;
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // A frame's document that the engine would save as a file: frames never download.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        if (!would_download(response)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // Backstop only: the extension has normally refused the request before it left.
      {
        std::string url = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (!self->allows(url, url == self->gesture_url_)) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
    }
    return FALSE;
  }

  // Answered later: the download waits until the logic names a file or cancels it.
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer window_ptr) {
    auto self = static_cast<std::weak_ptr<GtkAppWindow>*>(window_ptr)->lock();
    if (!self || self->view_ == nullptr || !self->hooks_.on_download) {
      webkit_download_cancel(download);
      return TRUE;
    }
    self->hooks_.on_download(*self, std::make_shared<GtkEngineDownload>(download, suggested_name));
    return TRUE;
  }

  // An attachment, or a type the view cannot show.
  static bool would_download(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(webkit_response_policy_decision_get_response(decision));
    char* disposition = nullptr;
    if (headers == nullptr || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
    const bool attachment = disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    return attachment;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self_ptr) {
    auto* self = static_cast<GtkAppWindow*>(self_ptr);
    std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    self->new_window_requested(url, webkit_navigation_action_is_user_gesture(action) != FALSE);
    return nullptr;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<GtkAppWindow*>(self_ptr);
    if (event == WEBKIT_LOAD_COMMITTED) {
      const char* uri = webkit_web_view_get_uri(view);
      self->take_committed_url(uri);
      if (self->hooks_.on_load_started) self->hooks_.on_load_started(*self);
      self->check_committed_page(uri != nullptr ? uri : "");
    } else if (event == WEBKIT_LOAD_FINISHED) {
      // A page may have changed its address while it loaded; once it has loaded, the
      // property is the document's own address again.
      self->take_committed_url(webkit_web_view_get_uri(view));
      if (self->hooks_.on_load_finished) self->hooks_.on_load_finished(*self);
    }
  }

  // Documents that come without a request (about:blank, set by a page's script) never
  // reach the extension's request check. Should one commit in place of a page the window
  // may show, the window goes back to the last page it showed: the refused document
  // stays no longer than it takes to load that again.
  void check_committed_page(const std::string& uri) {
    if (!hooks_.on_navigation || hooks_.on_navigation(uri, [] { return false; })) {
      last_shown_url_ = uri;
      return;
    }
    if (!last_shown_url_.empty() && view_ != nullptr) webkit_web_view_load_uri(view_, last_shown_url_.c_str());
  }

  // Same-document changes (history.pushState, fragments) move the committed address
  // without a new load. While a load runs, the property may hold the pending address of a
  // provisional load instead, so the document is asked where it is.
  static void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer self_ptr) {
    auto* self = static_cast<GtkAppWindow*>(self_ptr);
    if (webkit_web_view_is_loading(view)) {
      self->ask_document_address();
    } else {
      self->take_committed_url(webkit_web_view_get_uri(view));
    }
  }

  // The main frame's document address, read in a script world of our own (the page
  // cannot change what `location` answers there). Only the newest answer counts, and
  // none that a commit or a finished load has overtaken.
  struct AddressQuestion {
    std::weak_ptr<GtkAppWindow> window;
    unsigned generation;
  };

  void ask_document_address() {
    if (view_ == nullptr) return;
    auto* question = new AddressQuestion{weak_from_this(), ++address_generation_};
    webkit_web_view_evaluate_javascript(view_, "location.href", -1, kAddressWorld, nullptr, nullptr,
                                        &on_document_address, question);
  }

  static void on_document_address(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<AddressQuestion> question(static_cast<AddressQuestion*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error != nullptr) g_error_free(error);
    if (value == nullptr) return;
    auto self = question->window.lock();
    if (self && self->address_generation_ == question->generation && jsc_value_is_string(value)) {
      GCharPtr address(jsc_value_to_string(value));
      self->set_committed_url(address.get());
    }
    g_object_unref(value);
  }

  void take_committed_url(const char* uri) {
    ++address_generation_;  // answers to earlier questions are out of date now
    set_committed_url(uri);
  }

  // A refused main-frame request was rewritten to the blocked scheme by the extension.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*,
                                 gpointer self_ptr) {
    auto* self = static_cast<GtkAppWindow*>(self_ptr);
    std::string uri = failing_uri != nullptr ? failing_uri : "";
    if (!has_scheme(uri, kBlockedScheme)) return FALSE;
    GCharPtr original(g_uri_unescape_string(uri.c_str() + kBlockedScheme.size() + 1, nullptr));
    if (original) self->allows(original.get(), self->gesture_url_ == original.get());
    return TRUE;  // no error page; the current page stays
  }

  static gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                            gpointer self_ptr) {
    auto* self = static_cast<GtkAppWindow*>(self_ptr);
    WebProcessExit exit = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? WebProcessExit::crashed
                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? WebProcessExit::exceeded_memory
                                                                               : WebProcessExit::terminated_by_app;
    // The rings went with the process; calls still holding one keep it mapped until they end.
    self->rings_.clear();
    if (self->hooks_.on_web_process_terminated) self->hooks_.on_web_process_terminated(*self, exit);
    return FALSE;
  }

  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkAppWindow*>(self_ptr);
    if (self->hooks_.on_placement_changed) self->hooks_.on_placement_changed(*self);
    return FALSE;
  }

  // The urgency hint asked for the user's attention; once the window has it, stop.
  static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self_ptr) {
    auto* self = static_cast<GtkAppWindow*>(self_ptr);
    self->state_ = event->new_window_state;
    self->state_known_ = true;
    return FALSE;
  }

  static void on_scale_changed(GObject*, GParamSpec*, gpointer self_ptr) {
    auto* self = static_cast<GtkAppWindow*>(self_ptr);
    if (self->hooks_.on_placement_changed) self->hooks_.on_placement_changed(*self);
  }

  int to_logical(std::int64_t physical) const {
    int scale = window_ != nullptr ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
    return static_cast<int>(physical / std::max(1, scale));
  }

  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self_ptr) {
    auto* self = static_cast<GtkAppWindow*>(self_ptr);
    const char* name = webkit_user_message_get_name(message);
    if (g_strcmp0(name, kRefusedMessage.c_str()) == 0) {
      self->receive_refused_navigation(message);
    } else if (g_strcmp0(name, kInvokeMessage.c_str()) == 0) {
      self->receive_call(message, false);
    } else if (g_strcmp0(name, kInvokeSlotMessage.c_str()) == 0) {
      self->receive_call(message, true);
    } else if (g_strcmp0(name, kRingMessage.c_str()) == 0) {
      self->rings_.adopt(message);
    } else {
      return FALSE;
    }
    return TRUE;
  }

  static void refuse_unreadable(MainQueue& main, WebKitUserMessage* message) {
    MainThreadReply(main, "", std::make_unique<UserMessageTarget>(message)).send(Rejection{"The command could not be read."});
  }

  // A link or form that the page's link guard cancelled before the engine started it:
  // decided as the refused request it would have become, so nothing loads at all.
  void receive_refused_navigation(WebKitUserMessage* message) {
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE(kRefusedParameters.c_str()))) return;
    const gchar* url = nullptr;
    gboolean gesture = FALSE;
    g_variant_get(params, "(&sb)", &url, &gesture);
    allows(url, gesture != FALSE);
  }

  // A page's call. `with_slot`: it borrowed a slot of its page's ring, where its body may
  // lie and where a raw answer goes back. The slot is taken as the page names it: the
  // bytes in it are the page's own, whatever it does with them.
  void receive_call(WebKitUserMessage* message, bool with_slot) {
    GVariant* params = webkit_user_message_get_parameters(message);
    const std::string parameter_type(with_slot ? wire::kInvokeSlotParameters : wire::kInvokeParameters);
    if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE(parameter_type.c_str()))) {
      return refuse_unreadable(impl_.main, message);
    }
    const gchar* command = nullptr;
    const gchar* frame_uri = nullptr;
    GVariant* body = nullptr;
    GVariantIter* headers = nullptr;
    guint64 ring_id = 0;
    guint32 slot = 0;
    std::optional<ReplySlot> reply_slot;
    if (with_slot) {
      g_variant_get(params, "(&s&sva{ss}tu)", &command, &frame_uri, &body, &headers, &ring_id, &slot);
      std::shared_ptr<SharedRing> ring = rings_.find(ring_id);
      if (!ring || ring->slot(slot).empty()) {
        g_variant_iter_free(headers);
        g_variant_unref(body);
        return refuse_unreadable(impl_.main, message);
      }
      reply_slot = ReplySlot{std::move(ring), slot};
    } else {
      g_variant_get(params, "(&s&sva{ss})", &command, &frame_uri, &body, &headers);
    }
    auto reply =
        std::make_shared<MainThreadReply>(impl_.main, command, std::make_unique<UserMessageTarget>(message, reply_slot));
    dispatch_call(command, frame_uri, body, headers, std::move(reply), std::move(reply_slot));
  }

  // Builds the call from a message's parts (taking `body` and `headers`) and hands it on.
  // `slot`: the slot that a call borrowed, where a body given as a length lies.
  void dispatch_call(const gchar* command, const gchar* frame_uri, GVariant* body, GVariantIter* headers,
                     std::shared_ptr<MainThreadReply> reply, std::optional<ReplySlot> slot) {
    CommandCall call;
    call.command = command;
    call.page_url = frame_uri;
    call.window = shared_from_this();
    call.reply = std::move(reply);
    if (slot) call.reply_room = ReplyRoom{slot->ring, slot->ring->slot(slot->index)};
    if (slot && g_variant_is_of_type(body, G_VARIANT_TYPE_UINT32)) {
      // A length past the slot's end leaves the call without a body, which every command
      // refuses as it refuses a wrong one.
      if (auto bytes = slot->ring->read(slot->index, g_variant_get_uint32(body))) {
        call.body = SharedBytes{slot->ring, *bytes};
      }
    } else if (g_variant_is_of_type(body, G_VARIANT_TYPE_BYTESTRING)) {
      gsize size = 0;
      const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(body, &size, 1));
      call.body = Bytes(data, data + size);
    } else if (g_variant_is_of_type(body, G_VARIANT_TYPE_STRING)) {
      gsize length = 0;
      const gchar* text = g_variant_get_string(body, &length);
      call.unread_json = std::string(text, length);  // read off the main thread
    }
    const gchar* name = nullptr;
    const gchar* value = nullptr;
    while (g_variant_iter_next(headers, "{&s&s}", &name, &value)) {
      GCharPtr lower(g_ascii_strdown(name, -1));
      call.headers[lower.get()] = value;
    }
    g_variant_iter_free(headers);
    g_variant_unref(body);
    impl_.commands(std::move(call));
  }

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkAppWindow*>(self_ptr);
    if (self->hooks_.on_close_requested && self->hooks_.on_close_requested(*self)) return TRUE;
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer self_ptr) {
    auto* self = static_cast<GtkAppWindow*>(self_ptr);
    auto keep = self->shared_from_this();
    self->view_ = nullptr;
    self->window_ = nullptr;
    self->set_committed_url(nullptr);
    self->rings_.clear();
    if (self->hooks_.on_destroyed) self->hooks_.on_destroyed();
    self->impl_.forget(self);
  }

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
  PageRings rings_;                  // main thread only
  std::string last_shown_url_;       // the last committed page the window may show
  guint pressed_button_ = 0;         // main thread only; 0: no press without its release
};

void GtkDesktop::Impl::forget(GtkAppWindow* window) {
  std::erase_if(windows, [window](const auto& held) { return held.get() == window; });
  if (windows.empty() && loop_running) gtk_main_quit();
}

// ---------------------------------------------------------------------------------------
// The app-local scheme and the scheme of refused navigations.

namespace {

void serve_app_asset(WebKitURISchemeRequest* request, gpointer context_ptr) {
  const auto* context = static_cast<const AppContext*>(context_ptr);
  // The path as the URL carries it (still percent-encoded, without query or fragment).
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = corvale::serve_app_asset(*context, path != nullptr ? path : "");
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  AssetResponse& asset = served.value();
  const auto size = static_cast<gint64>(asset.body.size());
  auto* body = new std::string(std::move(asset.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  std::string content_type = std::string(asset.mime) + (asset.mime.starts_with("text/") ? ";charset=utf-8" : "");
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : asset.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void refuse_blocked(WebKitURISchemeRequest* request, gpointer) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "navigation refused");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

struct ExtensionSetup {
  std::string directory;
  std::string role;
};

void initialize_extensions(WebKitWebContext* web_context, gpointer setup_ptr) {
  const auto* setup = static_cast<const ExtensionSetup*>(setup_ptr);
  webkit_web_context_set_web_extensions_directory(web_context, setup->directory.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(web_context, g_variant_new_string(setup->role.c_str()));
}

WebKitWebContext* new_web_context(const AppContext& context, const std::string& extension_dir, std::string_view role) {
  WebKitWebContext* web_context = webkit_web_context_new();
  webkit_web_context_add_path_to_sandbox(web_context, extension_dir.c_str(), TRUE);
  g_signal_connect_data(web_context, "initialize-web-extensions", G_CALLBACK(initialize_extensions),
                        new ExtensionSetup{extension_dir, std::string(role)},
                        [](gpointer data, GClosure*) { delete static_cast<ExtensionSetup*>(data); },
                        G_CONNECT_DEFAULT);
  webkit_web_context_register_uri_scheme(web_context, kAppScheme.c_str(), serve_app_asset,
                                         const_cast<AppContext*>(&context), nullptr);
  webkit_web_context_register_uri_scheme(web_context, kBlockedScheme.c_str(), refuse_blocked, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme.c_str());
  return web_context;
}

}  // namespace

WebKitWebContext* GtkDesktop::Impl::web_context_for(WindowRole role) {
  WebKitWebContext*& slot = role == WindowRole::main ? main_context : mini_tools_context;
  if (slot == nullptr) {
    slot = new_web_context(context, extension_dir, role == WindowRole::main ? wire::kRoleMain : wire::kRoleMiniTools);
    // The mini tools window's hooks take no download: every one is refused there.
    g_signal_connect(slot, "download-started", G_CALLBACK(on_download_started), this);
  }
  return slot;
}

// The engine's network process starts now, beside the rest of start-up, and looks up the
// service's name: the start page's probe then finds both ready.
void GtkDesktop::Impl::warm_up_network() {
  const std::string host(service_hosts().front());
  webkit_web_context_prefetch_dns(web_context_for(WindowRole::main), host.c_str());
}

// Every engine download belongs to the window whose view began it; one that belongs to
// none is refused.
void GtkDesktop::Impl::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer impl_ptr) {
  auto* impl = static_cast<GtkDesktop::Impl*>(impl_ptr);
  WebKitWebView* view = webkit_download_get_web_view(download);
  for (const auto& window : impl->windows) {
    if (view != nullptr && window->owns_view(view)) {
      window->take_download(download);
      return;
    }
  }
  webkit_download_cancel(download);
}

// ---------------------------------------------------------------------------------------

GtkDesktop::GtkDesktop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkDesktop::~GtkDesktop() {
  impl_->windows.clear();
  if (impl_->main_context != nullptr) g_object_unref(impl_->main_context);
  if (impl_->mini_tools_context != nullptr) g_object_unref(impl_->mini_tools_context);
}

Result<std::unique_ptr<GtkDesktop>> GtkDesktop::create(const AppContext& context, MainQueue& main,
                                                       CommandHandler commands) {
  g_set_prgname(context.config.identifier.c_str());
  g_set_application_name(context.config.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  gtk_window_set_default_icon_name(context.config.identifier.c_str());
  auto extension_dir = find_extension_dir();
  if (!extension_dir) return fail(std::string("the page bridge ") + kBridgeLibrary + " is not installed");

  auto impl = std::make_unique<Impl>(context, main, std::move(commands));
  impl->extension_dir = *extension_dir;
  impl->warm_up_network();
  attach_to_glib_main_context(main);
  return std::unique_ptr<GtkDesktop>(new GtkDesktop(std::move(impl)));
}

std::shared_ptr<AppWindow> GtkDesktop::find_window(std::string_view label) {
  for (const auto& window : impl_->windows) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

Status GtkDesktop::launch_default_for_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    if (error != nullptr) g_error_free(error);
    return fail("no handler");
  }
  return {};
}

std::optional<std::vector<Monitor>> GtkDesktop::monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  std::vector<Monitor> list;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    list.push_back(Monitor{area.x * scale, area.y * scale, area.width * scale, area.height * scale,
                           static_cast<double>(scale)});
  }
  return list;
}

std::optional<std::string> GtkDesktop::web_engine_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

bool GtkDesktop::is_packaged() {
  std::error_code error;
  return std::filesystem::exists("/.flatpak-info", error) || std::getenv("SNAP") != nullptr;
}

Result<std::shared_ptr<AppWindow>> GtkDesktop::create_window(const WindowSettings& settings, WindowHooks hooks) {
  if (find_window(settings.label)) return fail("a window labelled " + settings.label + " exists already");
  auto window = std::make_shared<GtkAppWindow>(*impl_, settings.label, std::move(hooks));
  impl_->windows.push_back(window);
  if (auto built = window->build(settings, impl_->web_context_for(settings.role)); !built) {
    impl_->forget(window.get());
    return fail(built.error());
  }
  return std::shared_ptr<AppWindow>(window);
}

const AppConfig& GtkDesktop::config() const { return impl_->context.config; }

GtkWindow* GtkDesktop::native_window(AppWindow* window) const {
  for (const auto& held : impl_->windows) {
    if (held.get() == window) return held->gtk_window();
  }
  return nullptr;
}

std::optional<unsigned> GtkDesktop::take_pressed_button(AppWindow* window) {
  for (const auto& held : impl_->windows) {
    if (held.get() == window) return held->take_pressed_button();
  }
  return std::nullopt;
}

Status GtkDesktop::prefer_dark_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return fail("the theme cannot be set");
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  return {};
}

void GtkDesktop::watch_fd(int fd, std::function<void()> fn) {
  auto* callback = new std::function<void()>(std::move(fn));
  g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd, G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_CONTINUE;
      },
      callback, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkDesktop::watch_end_signals(std::function<bool()> end) {
  struct Watch {
    Impl* impl;
    std::function<bool()> end;
  };
  auto watch = std::make_shared<Watch>(Watch{impl_.get(), std::move(end)});
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add_full(
        G_PRIORITY_DEFAULT, signal,
        [](gpointer data) -> gboolean {
          auto& held = **static_cast<std::shared_ptr<Watch>*>(data);
          if (!held.end() && held.impl->loop_running) gtk_main_quit();
          return G_SOURCE_CONTINUE;
        },
        new std::shared_ptr<Watch>(watch), [](gpointer data) { delete static_cast<std::shared_ptr<Watch>*>(data); });
  }
}

void GtkDesktop::run(std::function<void()> on_ready) {
  auto* ready = new std::function<void()>(std::move(on_ready));
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      ready, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  impl_->loop_running = true;
  gtk_main();
  impl_->loop_running = false;
  // From here nothing posted runs any more, and nothing runs on the thread that posts.
  impl_->main.close();
}

}  // namespace corvale
