#include "backend/gtk/portal_hotkeys.h"

#include <gio/gio.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backend/gtk/glib_ptr.h"
#include "backend/x11/x11_keys.h"

namespace corvale {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr const char* kRegistryInterface = "org.freedesktop.host.portal.Registry";
// A portal that D-Bus starts on demand answers within this; a listener whose starter
// gave up meanwhile still ends, and closes what it opened.
constexpr int kCallTimeoutMs = 10'000;
constexpr guint kResponseWaitMs = 10'000;

// Makes `context` the thread's default for the scope, so that calls and signal
// subscriptions made in it are dispatched there.
class ContextScope {
 public:
  explicit ContextScope(GMainContext* context) : context_(context) { g_main_context_push_thread_default(context_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
  ~ContextScope() { g_main_context_pop_thread_default(context_); }

 private:
  GMainContext* context_;
};

// What a Request object answered: its response code and results.
struct PortalAnswer {
  guint32 code = 2;
  GVariantPtr results;
};

// The ids of the shortcuts a BindShortcuts answer lists.
std::set<std::string> shortcut_ids(GVariant* results) {
  std::set<std::string> ids;
  GVariantPtr list{g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))};
  if (!list) return ids;
  GVariantIter iter;
  g_variant_iter_init(&iter, list.get());
  const gchar* id = nullptr;
  while (g_variant_iter_next(&iter, "(&sa{sv})", &id, nullptr)) ids.insert(id);
  return ids;
}

class PortalHotkeyGrab final : public HotkeyGrab {
 public:
  PortalHotkeyGrab(GMainContext* context, GDBusConnection* connection, std::string app_id)
      : context_(context), connection_(connection), app_id_(std::move(app_id)) {}
  PortalHotkeyGrab(const PortalHotkeyGrab&) = delete;
  PortalHotkeyGrab& operator=(const PortalHotkeyGrab&) = delete;

  ~PortalHotkeyGrab() override {
    release();
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_main_context_unref(context_);
  }

  std::optional<ShortcutFailure> grab(std::span<const ShortcutCombo> keys) override;
  std::optional<std::size_t> next_press() override;
  void release() override;

  void wake() override {
    presses_.wake();
    g_main_context_wakeup(context_);
  }

 private:
  void register_host_app();
  bool offers_global_shortcuts();
  // The steps of grab: a session, the subscription to its presses, the binding.
  bool create_session();
  void subscribe_to_presses();
  std::optional<ShortcutFailure> bind_shortcuts(std::span<const ShortcutCombo> keys);
  std::optional<PortalAnswer> request(const char* method, GVariant* parameters, const std::string& token);
  std::string next_token() { return "corvale" + std::to_string(++tokens_); }
  std::string request_path(const std::string& token) const;
  void on_activated(GVariant* parameters);

  GMainContext* context_;
  GDBusConnection* connection_;
  std::string app_id_;
  std::string session_;
  guint activated_subscription_ = 0;
  std::vector<std::string> ids_;
  PressQueue presses_;
  unsigned tokens_ = 0;
};

// A program that runs outside a sandbox tells the portal which application it is, before
// any other call on this connection; otherwise the portal guesses, or knows no name under
// which to keep the shortcuts. Portals without the registry, and sandboxed programs (which
// the portal knows already), refuse it: that changes nothing.
void PortalHotkeyGrab::register_host_app() {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GError* raw = nullptr;
  GVariantPtr registered(g_dbus_connection_call_sync(
      connection_, kPortalName, kPortalPath, kRegistryInterface, "Register",
      g_variant_new("(sa{sv})", app_id_.c_str(), &options), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
      nullptr, &raw));
  GErrorPtr error(raw);
}

bool PortalHotkeyGrab::offers_global_shortcuts() {
  GError* raw = nullptr;
  GVariantPtr version(g_dbus_connection_call_sync(
      connection_, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, &raw));
  GErrorPtr error(raw);
  return version != nullptr;
}

std::string PortalHotkeyGrab::request_path(const std::string& token) const {
  // The portal names a request after the caller's unique bus name without its colon and
  // with its dots as underscores.
  std::string sender = g_dbus_connection_get_unique_name(connection_) + 1;
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// Calls a portal method that answers through a Request object, and waits for the answer.
// The Response subscription is made before the call, so the answer cannot be missed.
std::optional<PortalAnswer> PortalHotkeyGrab::request(const char* method, GVariant* parameters,
                                                       const std::string& token) {
  struct Wait {
    std::optional<PortalAnswer> answer;
    bool timed_out = false;
  } wait;
  std::string path = request_path(token);
  guint subscription = g_dbus_connection_signal_subscribe(
      connection_, kPortalName, kRequestInterface, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* response,
         gpointer data) {
        auto* waiting = static_cast<Wait*>(data);
        if (!g_variant_is_of_type(response, G_VARIANT_TYPE("(ua{sv})"))) return;
        PortalAnswer answer;
        GVariant* results = nullptr;
        g_variant_get(response, "(u@a{sv})", &answer.code, &results);
        answer.results.reset(results);
        waiting->answer = std::move(answer);
      },
      &wait, nullptr);

  GError* raw = nullptr;
  GVariantPtr handle(g_dbus_connection_call_sync(connection_, kPortalName, kPortalPath, kShortcutsInterface,
                                                  method, parameters, G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw));
  GErrorPtr error(raw);
  if (handle) {
    GSource* timeout = g_timeout_source_new(kResponseWaitMs);
    g_source_set_callback(
        timeout,
        [](gpointer data) -> gboolean {
          static_cast<Wait*>(data)->timed_out = true;
          return G_SOURCE_REMOVE;
        },
        &wait, nullptr);
    g_source_attach(timeout, context_);
    while (!wait.answer && !wait.timed_out) g_main_context_iteration(context_, TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
  }
  g_dbus_connection_signal_unsubscribe(connection_, subscription);
  return std::move(wait.answer);
}

std::optional<ShortcutFailure> PortalHotkeyGrab::grab(std::span<const ShortcutCombo> keys) {
  ContextScope scope(context_);
  register_host_app();
  if (!offers_global_shortcuts()) return ShortcutFailure::unavailable;
  if (!create_session()) return ShortcutFailure::not_started;
  // Presses are taken from the moment the portal may bind them.
  subscribe_to_presses();
  return bind_shortcuts(keys);
}

bool PortalHotkeyGrab::create_session() {
  std::string token = next_token();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(next_token().c_str()));
  auto created = request("CreateSession", g_variant_new("(a{sv})", &options), token);
  if (!created || created->code != 0) return false;
  GVariantPtr handle(g_variant_lookup_value(created->results.get(), "session_handle", nullptr));
  if (!handle) return false;
  // Documented as a string, sent by some portals as an object path.
  if (g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
    session_ = g_variant_get_string(handle.get(), nullptr);
  }
  if (!g_variant_is_object_path(session_.c_str())) {
    session_.clear();
    return false;
  }
  return true;
}

void PortalHotkeyGrab::subscribe_to_presses() {
  activated_subscription_ = g_dbus_connection_signal_subscribe(
      connection_, kPortalName, kShortcutsInterface, "Activated", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer self) { static_cast<PortalHotkeyGrab*>(self)->on_activated(parameters); },
      this, nullptr);
}

std::optional<ShortcutFailure> PortalHotkeyGrab::bind_shortcuts(std::span<const ShortcutCombo> keys) {
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  for (const ShortcutCombo& key : keys) {
    GVariantBuilder about;
    g_variant_builder_init(&about, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&about, "{sv}", "description", g_variant_new_string(key.description.c_str()));
    if (auto trigger = x11::portal_trigger(key.modifiers, key.key)) {
      g_variant_builder_add(&about, "{sv}", "preferred_trigger", g_variant_new_string(trigger->c_str()));
    }
    g_variant_builder_add(&shortcuts, "(sa{sv})", key.id.c_str(), &about);
    ids_.push_back(key.id);
  }
  std::string token = next_token();
  GVariantBuilder bind_options;
  g_variant_builder_init(&bind_options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&bind_options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  auto bound = request("BindShortcuts",
                       g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &bind_options), token);
  // Dismissed by the user, or no answer: nothing is bound.
  if (!bound || bound->code != 0) {
    release();
    return ShortcutFailure::no_answer;
  }
  // The portal answers with the shortcuts it bound: one left out is taken elsewhere.
  std::set<std::string> bound_ids = shortcut_ids(bound->results.get());
  for (const std::string& id : ids_) {
    if (!bound_ids.contains(id)) {
      release();
      return ShortcutFailure::in_use;
    }
  }
  return std::nullopt;
}

void PortalHotkeyGrab::on_activated(GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  const gchar* session = nullptr;
  const gchar* id = nullptr;
  g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
  if (session_ != session) return;
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    if (ids_[i] == id) presses_.push(i);
  }
}

std::optional<std::size_t> PortalHotkeyGrab::next_press() {
  ContextScope scope(context_);
  return presses_.next([this] {
    if (g_dbus_connection_is_closed(connection_)) return false;
    g_main_context_iteration(context_, TRUE);
    return true;
  });
}

void PortalHotkeyGrab::release() {
  ContextScope scope(context_);
  if (activated_subscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(connection_, activated_subscription_);
    activated_subscription_ = 0;
  }
  ids_.clear();
  if (session_.empty()) return;
  // Closing the session unbinds its shortcuts; the reply proves the portal has done so.
  GError* raw = nullptr;
  GVariantPtr closed(g_dbus_connection_call_sync(connection_, kPortalName, session_.c_str(), kSessionInterface,
                                                  "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, &raw));
  GErrorPtr error(raw);
  session_.clear();
}

}  // namespace

HotkeyConnection PortalHotkeyBackend::connect() {
  GError* raw = nullptr;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (!address) return ShortcutFailure::unavailable;
  GMainContext* context = g_main_context_new();
  GDBusConnection* connection = nullptr;
  {
    ContextScope scope(context);
    raw = nullptr;
    connection = g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    error.reset(raw);
  }
  if (connection == nullptr) {
    g_main_context_unref(context);
    return ShortcutFailure::unavailable;
  }
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return std::shared_ptr<HotkeyGrab>(std::make_shared<PortalHotkeyGrab>(context, connection, app_id_));
}

}  // namespace corvale
