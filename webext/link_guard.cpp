#include "link_guard.h"

#include <string>

#include "bridge/wire.h"
#include "backend/gtk/glib_ptr.h"
#include "shell/url_policy.h"
#include "webext_scripts.h"

namespace corvale::webext {

namespace {

const std::string kRefusedMessage(wire::kRefusedNavigationMessage);

// The page the frame belongs to, held weakly: a native function of the page's world
// must keep nothing alive.
struct GuardOrigin {
  GWeakRef page;
  ContextRole role;

  GuardOrigin(WebKitWebPage* web_page, ContextRole context_role) : role(context_role) {
    g_weak_ref_init(&page, web_page);
  }
  ~GuardOrigin() { g_weak_ref_clear(&page); }
  GuardOrigin(const GuardOrigin&) = delete;
  GuardOrigin& operator=(const GuardOrigin&) = delete;
};

void delete_origin(gpointer origin) { delete static_cast<GuardOrigin*>(origin); }

gboolean may_show(const char* url, gpointer origin) {
  return url != nullptr && main_document_allowed(static_cast<GuardOrigin*>(origin)->role, url) ? TRUE : FALSE;
}

// Hands a refused navigation to the app, which decides what becomes of it (the browser,
// on a user's gesture, or nothing).
void refuse(const char* url, gboolean gesture, gpointer origin) {
  GObjectPtr<WebKitWebPage> page{static_cast<WebKitWebPage*>(g_weak_ref_get(&static_cast<GuardOrigin*>(origin)->page))};
  if (!page || url == nullptr || !g_utf8_validate(url, -1, nullptr)) return;
  webkit_web_page_send_message_to_view(
      page.get(), webkit_user_message_new(kRefusedMessage.c_str(), g_variant_new("(sb)", url, gesture)), nullptr,
      nullptr, nullptr);
}

// A frame may download through the engine when it is the main frame (which shows only the
// service or the app's own pages) or a frame of the hosted service.
bool may_download(WebKitFrame* frame) {
  if (webkit_frame_is_main_frame(frame)) return true;
  const char* uri = webkit_frame_get_uri(frame);
  if (uri == nullptr) return false;
  auto url = parse_url(uri);
  return url && is_maker_site_url(*url);
}

// The page's main frame, held weakly on the page (the page's own getter is deprecated),
// and the address its document had when it was committed: while a new document loads,
// the frame already answers the pending address. A same-document change keeps the origin.
constexpr char kMainFrameKey[] = "corvale-main-frame";
constexpr char kMainDocumentKey[] = "corvale-main-document";

void remember_main_frame(WebKitWebPage* page, WebKitFrame* frame) {
  auto* ref = g_new0(GWeakRef, 1);
  g_weak_ref_init(ref, frame);
  g_object_set_data_full(G_OBJECT(page), kMainFrameKey, ref, [](gpointer held) {
    g_weak_ref_clear(static_cast<GWeakRef*>(held));
    g_free(held);
  });
  const char* uri = webkit_frame_get_uri(frame);
  g_object_set_data_full(G_OBJECT(page), kMainDocumentKey, g_strdup(uri != nullptr ? uri : ""), g_free);
}

GObjectPtr<WebKitFrame> main_frame_of(WebKitWebPage* page) {
  auto* ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(page), kMainFrameKey));
  return GObjectPtr<WebKitFrame>{ref != nullptr ? static_cast<WebKitFrame*>(g_weak_ref_get(ref)) : nullptr};
}

}  // namespace

WebKitScriptWorld* link_guard_world() {
  static WebKitScriptWorld* world = webkit_script_world_new_with_name("corvale-link-guard");
  return world;
}

void install_link_guard(WebKitWebPage* page, WebKitFrame* frame, ContextRole role) {
  if (webkit_frame_is_main_frame(frame)) remember_main_frame(page, frame);
  GObjectPtr<JSCContext> context{webkit_frame_get_js_context_for_script_world(frame, link_guard_world())};
  // webext/js/link_guard.js: a function that adds the guard's listeners to the frame.
  GObjectPtr<JSCValue> factory{jsc_context_evaluate(context.get(), scripts::kGuardFactory, -1)};
  GObjectPtr<JSCValue> show{jsc_value_new_function(context.get(), nullptr, reinterpret_cast<GCallback>(&may_show),
                                                   new GuardOrigin(page, role), &delete_origin, G_TYPE_BOOLEAN, 1,
                                                   G_TYPE_STRING)};
  GObjectPtr<JSCValue> hand_over{jsc_value_new_function(context.get(), nullptr, reinterpret_cast<GCallback>(&refuse),
                                                        new GuardOrigin(page, role), &delete_origin, G_TYPE_NONE, 2,
                                                        G_TYPE_STRING, G_TYPE_BOOLEAN)};
  GObjectPtr<JSCValue> is_main{jsc_value_new_boolean(context.get(), webkit_frame_is_main_frame(frame))};
  GObjectPtr<JSCValue> downloads{jsc_value_new_boolean(context.get(), may_download(frame) ? TRUE : FALSE)};
  if (factory && jsc_value_is_function(factory.get())) {
    GObjectPtr<JSCValue> ignored{jsc_value_function_call(factory.get(), JSC_TYPE_VALUE, show.get(), JSC_TYPE_VALUE,
                                                         hand_over.get(), JSC_TYPE_VALUE, is_main.get(), JSC_TYPE_VALUE,
                                                         downloads.get(), G_TYPE_NONE)};
  }
  if (JSCException* exception = jsc_context_get_exception(context.get())) {
    g_warning("corvale-bridge: could not guard a frame's links: %s", jsc_exception_get_message(exception));
  }
  jsc_context_clear_exception(context.get());
}

std::string main_frame_address(WebKitWebPage* page) {
  const auto* uri = static_cast<const char*>(g_object_get_data(G_OBJECT(page), kMainDocumentKey));
  return uri != nullptr ? uri : "";
}

std::string document_address(WebKitFrame* frame) {
  GObjectPtr<JSCContext> context{webkit_frame_get_js_context_for_script_world(frame, link_guard_world())};
  if (!context) return "";
  GObjectPtr<JSCValue> href{jsc_context_evaluate(context.get(), "location.href", -1)};
  std::string address;
  if (href && jsc_value_is_string(href.get()) && jsc_context_get_exception(context.get()) == nullptr) {
    GCharPtr text{jsc_value_to_string(href.get())};
    if (text) address = text.get();
  }
  jsc_context_clear_exception(context.get());
  return address;
}

bool main_frame_has_activation(WebKitWebPage* page) {
  GObjectPtr<WebKitFrame> frame = main_frame_of(page);
  if (!frame) return false;
  GObjectPtr<JSCContext> context{webkit_frame_get_js_context_for_script_world(frame.get(), link_guard_world())};
  GObjectPtr<JSCValue> active{
      jsc_context_evaluate(context.get(), "!!(navigator.userActivation && navigator.userActivation.isActive)", -1)};
  const bool result = active && jsc_value_is_boolean(active.get()) && jsc_value_to_boolean(active.get());
  jsc_context_clear_exception(context.get());
  return result;
}

}  // namespace corvale::webext
