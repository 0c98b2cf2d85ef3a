#include "backend/gtk/gtk_window.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "bridge/wire.h"
#include "backend/gtk/gtk_engine_download.h"
#include "backend/gtk/render_policy.h"

namespace corvale {

namespace {

const std::string kBlockedScheme(wire::kBlockedScheme);
// The script world in which the app reads the main frame's address.
constexpr const char* kAddressWorld = "corvale-address";

bool has_scheme(const std::string& url, std::string_view scheme) {
  return url.size() > scheme.size() && url.compare(0, scheme.size(), scheme) == 0 && url[scheme.size()] == ':';
}

// Debug builds stop at a main-thread-only request made on another thread, where GTK would
// go wrong quietly; release builds leave the check out.
void expect_main_thread([[maybe_unused]] const MainQueue& main, [[maybe_unused]] const char* request) {
#ifndef NDEBUG
  if (!main.on_main_thread()) g_error("GtkAppWindow::%s was called off the main thread", request);
#endif
}

}  // namespace

GtkAppWindow::GtkAppWindow(GtkDesktop::Impl& impl, std::string label, WindowHooks hooks)
    : impl_(impl),
      label_(std::move(label)),
      hooks_(std::move(hooks)),
      wire_(impl.main, impl.commands, [this](const std::string& url, bool gesture) { allows(url, gesture); }) {}

const std::string& GtkAppWindow::label() const { return label_; }

std::optional<std::string> GtkAppWindow::current_url() const {
  std::lock_guard lock(url_mutex_);
  return committed_url_;
}

bool GtkAppWindow::show() {
  expect_main_thread(impl_.main, __func__);
  if (window_ == nullptr) return false;
  gtk_widget_show(GTK_WIDGET(window_));
  return true;
}

bool GtkAppWindow::unminimize() {
  expect_main_thread(impl_.main, __func__);
  if (window_ == nullptr) return false;
  gtk_window_deiconify(window_);
  return true;
}

bool GtkAppWindow::set_focus() {
  expect_main_thread(impl_.main, __func__);
  if (window_ == nullptr) return false;
  gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
  return true;
}

bool GtkAppWindow::navigate(const std::string& url) {
  expect_main_thread(impl_.main, __func__);
  if (view_ == nullptr) return false;
  webkit_web_view_load_uri(view_, url.c_str());
  return true;
}

bool GtkAppWindow::evaluate_script(const std::string& script) {
  expect_main_thread(impl_.main, __func__);
  if (view_ == nullptr) return false;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return true;
}

bool GtkAppWindow::request_close() {
  expect_main_thread(impl_.main, __func__);
  if (window_ == nullptr) return false;
  gtk_window_close(window_);  // queues a delete event: the close protocol runs
  return true;
}

bool GtkAppWindow::destroy() {
  expect_main_thread(impl_.main, __func__);
  if (window_ == nullptr) return false;
  return impl_.main.post([self = shared_from_this()] {
    if (self->window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(self->window_));
  });
}

bool GtkAppWindow::set_zoom(double factor) {
  expect_main_thread(impl_.main, __func__);
  if (view_ == nullptr || !(factor > 0)) return false;
  webkit_web_view_set_zoom_level(view_, factor);
  return true;
}

bool GtkAppWindow::set_keep_above(bool above) {
  expect_main_thread(impl_.main, __func__);
  if (window_ == nullptr) return false;
  keep_above_requested_ = above;
  gtk_window_set_keep_above(window_, above ? TRUE : FALSE);
  return true;
}

std::optional<bool> GtkAppWindow::is_keep_above() const {
  expect_main_thread(impl_.main, __func__);
  if (window_ == nullptr) return std::nullopt;
  // The window manager's word once it has spoken; the request until then.
  if (state_known_) return (state_ & GDK_WINDOW_STATE_ABOVE) != 0;
  return keep_above_requested_;
}

std::optional<bool> GtkAppWindow::is_minimized() const {
  expect_main_thread(impl_.main, __func__);
  if (window_ == nullptr) return std::nullopt;
  return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

std::optional<bool> GtkAppWindow::is_maximized() const {
  expect_main_thread(impl_.main, __func__);
  if (window_ == nullptr) return std::nullopt;
  return gtk_window_is_maximized(window_) != FALSE;
}

std::optional<PhysicalPosition> GtkAppWindow::outer_position() const {
  expect_main_thread(impl_.main, __func__);
  if (window_ == nullptr) return std::nullopt;
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return PhysicalPosition{x * scale, y * scale};
}

std::optional<PhysicalSize> GtkAppWindow::inner_size() const {
  expect_main_thread(impl_.main, __func__);
  if (window_ == nullptr) return std::nullopt;
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  auto scale = static_cast<std::uint32_t>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  return PhysicalSize{static_cast<std::uint32_t>(width) * scale, static_cast<std::uint32_t>(height) * scale};
}

std::optional<double> GtkAppWindow::scale_factor() const {
  expect_main_thread(impl_.main, __func__);
  if (window_ == nullptr) return std::nullopt;
  return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

bool GtkAppWindow::set_min_inner_size(PhysicalSize size) {
  expect_main_thread(impl_.main, __func__);
  if (window_ == nullptr) return false;
  GdkGeometry geometry{};
  geometry.min_width = to_logical(size.width);
  geometry.min_height = to_logical(size.height);
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  return true;
}

bool GtkAppWindow::set_inner_size(PhysicalSize size) {
  expect_main_thread(impl_.main, __func__);
  if (window_ == nullptr) return false;
  gtk_window_resize(window_, std::max(1, to_logical(size.width)), std::max(1, to_logical(size.height)));
  return true;
}

bool GtkAppWindow::set_outer_position(PhysicalPosition position) {
  expect_main_thread(impl_.main, __func__);
  if (window_ == nullptr) return false;
  gtk_window_move(window_, to_logical(position.x), to_logical(position.y));
  return true;
}

bool GtkAppWindow::maximize() {
  expect_main_thread(impl_.main, __func__);
  if (window_ == nullptr) return false;
  gtk_window_maximize(window_);
  return true;
}

bool GtkAppWindow::request_attention() {
  expect_main_thread(impl_.main, __func__);
  if (window_ == nullptr) return false;
  gtk_window_set_urgency_hint(window_, TRUE);
  return true;
}

GtkWindow* GtkAppWindow::gtk_window() const { return window_; }

bool GtkAppWindow::owns_view(WebKitWebView* view) const { return view_ != nullptr && view_ == view; }

std::optional<guint> GtkAppWindow::take_pressed_button() {
  const guint button = std::exchange(pressed_button_, 0);
  if (button == 0 || window_ == nullptr) return std::nullopt;
  return button;
}

void GtkAppWindow::take_download(WebKitDownload* download) {
  if (!hooks_.on_download) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect_data(download, "decide-destination", G_CALLBACK(on_decide_destination),
                        new std::weak_ptr<GtkAppWindow>(weak_from_this()),
                        [](gpointer held, GClosure*) { delete static_cast<std::weak_ptr<GtkAppWindow>*>(held); },
                        G_CONNECT_DEFAULT);
}

Status GtkAppWindow::build(const WindowSettings& settings, WebKitWebContext* web_context) {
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
  apply_render_policy(web_settings.get());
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

void GtkAppWindow::connect_signals() {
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

gboolean GtkAppWindow::without_reload(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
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
void GtkAppWindow::enable_screen_capture(WebKitSettings* web_settings) {
  webkit_settings_set_enable_media_stream(web_settings, TRUE);
  if (g_strcmp0(std::getenv("CORVALE_MOCK_CAPTURE_DEVICES"), "1") == 0) {
    webkit_settings_set_enable_mock_capture_devices(web_settings, TRUE);
  }
}

// Screen capture without a microphone is put to the window's hook; every other request
// (camera, microphone, notifications, location...) is left to the engine, which refuses.
gboolean GtkAppWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self_ptr) {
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

void GtkAppWindow::set_committed_url(const char* uri) {
  std::lock_guard lock(url_mutex_);
  if (uri == nullptr) {
    committed_url_.reset();
  } else {
    committed_url_ = uri;
  }
}

// `gesture`: the engine says a user's action asked for this. A program is started for
// it only when an input event reached the view since the last start: once per gesture.
bool GtkAppWindow::allows(const std::string& url, bool gesture) {
  if (!hooks_.on_navigation) return true;
  return hooks_.on_navigation(url, [this, gesture] { return gesture && take_launch_allowance(); });
}

void GtkAppWindow::new_window_requested(const std::string& url, bool gesture) {
  if (!hooks_.on_new_window) return;
  hooks_.on_new_window(url, [this, gesture] { return gesture && take_launch_allowance(); });
}

bool GtkAppWindow::take_launch_allowance() {
  const bool allowed = launch_allowance_;
  launch_allowance_ = false;
  return allowed;
}

// A click or key press on the view: the user may start one program through the page.
gboolean GtkAppWindow::on_user_input(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  static_cast<GtkAppWindow*>(self_ptr)->launch_allowance_ = true;
  return FALSE;
}

// Presses and releases of mouse buttons on the view, seen before the page's own
// handling: a drag out of the window follows only a press of the user's.
gboolean GtkAppWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self_ptr) {
  if (event->type == GDK_BUTTON_PRESS) static_cast<GtkAppWindow*>(self_ptr)->pressed_button_ = event->button;
  return FALSE;
}

gboolean GtkAppWindow::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self_ptr) {
  auto* self = static_cast<GtkAppWindow*>(self_ptr);
  if (event->button == self->pressed_button_) self->pressed_button_ = 0;
  return FALSE;
}

// Connected after the view's own handler, so it sees a key only on its second pass:
// WebKit hands every key to the page first and passes it back to GTK only when the page
// neither took it nor prevented its default. WebKitGTK itself has no key for reloading.
gboolean GtkAppWindow::on_unhandled_key(GtkWidget*, GdkEventKey* event, gpointer self_ptr) {
  auto* self = static_cast<GtkAppWindow*>(self_ptr);
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (self->view_ == nullptr || modifiers != GDK_CONTROL_MASK || gdk_keyval_to_lower(event->keyval) != GDK_KEY_r) {
    return FALSE;
  }
  webkit_web_view_reload(self->view_);
  return TRUE;
}

gboolean GtkAppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self_ptr) {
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
    // decided now; no frame can show them anyway. Nor local files: pages cannot load
    // them, so only a file dropped on the view asks for one, and a load started for it
    // would stop the page's requests in flight even though it is refused.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
    if (has_scheme(url, "mailto") || has_scheme(url, "file")) {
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
gboolean GtkAppWindow::on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer window_ptr) {
  auto self = static_cast<std::weak_ptr<GtkAppWindow>*>(window_ptr)->lock();
  if (!self || self->view_ == nullptr || !self->hooks_.on_download) {
    webkit_download_cancel(download);
    return TRUE;
  }
  self->hooks_.on_download(*self, engine_download(download, suggested_name));
  return TRUE;
}

// An attachment, or a type the view cannot show.
bool GtkAppWindow::would_download(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(webkit_response_policy_decision_get_response(decision));
  char* raw = nullptr;
  if (headers == nullptr || !soup_message_headers_get_content_disposition(headers, &raw, nullptr)) return false;
  GCharPtr disposition(raw);
  return disposition && g_ascii_strcasecmp(disposition.get(), "attachment") == 0;
}

GtkWidget* GtkAppWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self_ptr) {
  auto* self = static_cast<GtkAppWindow*>(self_ptr);
  std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  self->new_window_requested(url, webkit_navigation_action_is_user_gesture(action) != FALSE);
  return nullptr;
}

void GtkAppWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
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
void GtkAppWindow::check_committed_page(const std::string& uri) {
  if (!hooks_.on_navigation || hooks_.on_navigation(uri, [] { return false; })) {
    last_shown_url_ = uri;
    return;
  }
  if (!last_shown_url_.empty() && view_ != nullptr) webkit_web_view_load_uri(view_, last_shown_url_.c_str());
}

// Same-document changes (history.pushState, fragments) move the committed address
// without a new load. While a load runs, the property may hold the pending address of a
// provisional load instead, so the document is asked where it is.
void GtkAppWindow::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer self_ptr) {
  auto* self = static_cast<GtkAppWindow*>(self_ptr);
  if (webkit_web_view_is_loading(view)) {
    self->ask_document_address();
  } else {
    self->take_committed_url(webkit_web_view_get_uri(view));
  }
}

void GtkAppWindow::ask_document_address() {
  if (view_ == nullptr) return;
  auto* question = new AddressQuestion{weak_from_this(), ++address_generation_};
  webkit_web_view_evaluate_javascript(view_, "location.href", -1, kAddressWorld, nullptr, nullptr,
                                      &on_document_address, question);
}

void GtkAppWindow::on_document_address(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<AddressQuestion> question(static_cast<AddressQuestion*>(data));
  GError* raw = nullptr;
  GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw));
  GErrorPtr error(raw);
  if (!value) return;
  auto self = question->window.lock();
  if (self && self->address_generation_ == question->generation && jsc_value_is_string(value.get())) {
    GCharPtr address(jsc_value_to_string(value.get()));
    self->set_committed_url(address.get());
  }
}

void GtkAppWindow::take_committed_url(const char* uri) {
  ++address_generation_;  // answers to earlier questions are out of date now
  set_committed_url(uri);
}

// A refused main-frame request was rewritten to the blocked scheme by the extension.
gboolean GtkAppWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*,
                                      gpointer self_ptr) {
  auto* self = static_cast<GtkAppWindow*>(self_ptr);
  std::string uri = failing_uri != nullptr ? failing_uri : "";
  if (!has_scheme(uri, kBlockedScheme)) return FALSE;
  GCharPtr original(g_uri_unescape_string(uri.c_str() + kBlockedScheme.size() + 1, nullptr));
  if (original) self->allows(original.get(), self->gesture_url_ == original.get());
  return TRUE;  // no error page; the current page stays
}

gboolean GtkAppWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                 gpointer self_ptr) {
  auto* self = static_cast<GtkAppWindow*>(self_ptr);
  WebProcessExit exit = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? WebProcessExit::crashed
                        : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? WebProcessExit::exceeded_memory
                                                                             : WebProcessExit::terminated_by_app;
  self->wire_.forget_pages();
  if (self->hooks_.on_web_process_terminated) self->hooks_.on_web_process_terminated(*self, exit);
  return FALSE;
}

gboolean GtkAppWindow::on_configure(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<GtkAppWindow*>(self_ptr);
  if (self->hooks_.on_placement_changed) self->hooks_.on_placement_changed(*self);
  return FALSE;
}

// The urgency hint asked for the user's attention; once the window has it, stop.
gboolean GtkAppWindow::on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
  return FALSE;
}

gboolean GtkAppWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self_ptr) {
  auto* self = static_cast<GtkAppWindow*>(self_ptr);
  self->state_ = event->new_window_state;
  self->state_known_ = true;
  return FALSE;
}

void GtkAppWindow::on_scale_changed(GObject*, GParamSpec*, gpointer self_ptr) {
  auto* self = static_cast<GtkAppWindow*>(self_ptr);
  if (self->hooks_.on_placement_changed) self->hooks_.on_placement_changed(*self);
}

int GtkAppWindow::to_logical(std::int64_t physical) const {
  int scale = window_ != nullptr ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
  return static_cast<int>(physical / std::max(1, scale));
}

gboolean GtkAppWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self_ptr) {
  auto* self = static_cast<GtkAppWindow*>(self_ptr);
  return self->wire_.receive(message, self->shared_from_this()) ? TRUE : FALSE;
}

gboolean GtkAppWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<GtkAppWindow*>(self_ptr);
  if (self->hooks_.on_close_requested && self->hooks_.on_close_requested(*self)) return TRUE;
  return FALSE;
}

void GtkAppWindow::on_destroy(GtkWidget*, gpointer self_ptr) {
  auto* self = static_cast<GtkAppWindow*>(self_ptr);
  auto keep = self->shared_from_this();
  self->view_ = nullptr;
  self->window_ = nullptr;
  self->set_committed_url(nullptr);
  self->wire_.forget_pages();
  if (self->hooks_.on_destroyed) self->hooks_.on_destroyed();
  self->impl_.forget(self);
}

}  // namespace corvale
