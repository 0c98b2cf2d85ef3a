// Corvale's web-process extension: the page's command bridge and the main frame's
// navigation policy. The UI process loads it into every web process it starts.
//
// Contract with the UI process
// ----------------------------
// Initialization user data: a string (GVariant "s"), the role of the web context:
//   "main" (the main window) or "mini-tools". Any other value: no bridge, and every
//   main-frame document request is refused.
//
// Bridge: on window-object-cleared, main frame only, in the default script world,
//   window.__CORVALE_BRIDGE__ is defined before any page script runs: not writable,
//   not configurable, not enumerable; a frozen object with a null prototype whose one
//   member, invoke(cmd, payload, options) (frozen), returns a Promise. The built-ins it
//   uses are captured at that moment. Sub-frames get nothing, and no script message
//   handler is registered (window.webkit.messageHandlers does not exist).
//
// Screen capture: in every sub-frame of a page of the "main" role, before its scripts run,
//   MediaDevices.prototype.getDisplayMedia is replaced (not writable, not configurable) by
//   a function that rejects with a NotAllowedError DOMException. The UI process grants
//   capture to the main window's page, and cannot tell which frame asked.
//   - cmd: a string, else the call rejects with "Command must be a string".
//   - payload: undefined -> JSON text "{}"; an ArrayBuffer, typed array or DataView ->
//     its bytes (byteOffset and byteLength honoured; a view that cannot be read
//     rejects with "Payload could not be read"); anything else ->
//     JSON.stringify(payload), and a failure rejects with
//     "Payload must be JSON-serializable".
//   - options.headers (optional object) -> string map, names lower-cased, values
//     String()-converted, lone surrogates (also in cmd) replaced by U+FFFD; a
//     non-object, a throwing getter or a NUL in a name or value rejects with
//     "Headers must be an object of strings".
//
// Call message (web -> UI): WebKitUserMessage "corvale-invoke", sent with
//   webkit_web_page_send_message_to_view, parameters (s cmd, s frame_uri, v body,
//   a{ss} headers): frame_uri is the address of the document now in the main frame
//   (location.href, read in the link guard's world), never that of a load which has only
//   started or which failed; body is <s json> or <ay bytes>.
// Large bodies (web -> UI): a raw body of 4 KiB to 64 KiB is copied into a slot of the
//   page's shared ring (page_ring.h) instead: the page's first such call sends the ring,
//   "corvale-ring" (t ring_id, u slots, u slot_bytes) with the memfd in its fd list, and
//   the call itself is "corvale-invoke-slot" (s cmd, s frame_uri, v body, a{ss} headers,
//   t ring_id, u slot) with body <u length>. Calls of commands that answer bytes borrow a
//   slot too, for the answer. The slot is lent until the call is settled. Without a free
//   slot, or without a ring, the call goes as "corvale-invoke" with its bytes.
// Reply (UI -> web), exactly one per call:
//   "json"  (s)  -> resolves with the parsed value;
//   "bytes" (ay) -> resolves with an ArrayBuffer holding a copy of the bytes;
//   "error" (s)  -> rejects with that plain string (not an Error object);
//   "slot-bytes" (u length), to a call that borrowed a slot -> resolves with an
//   ArrayBuffer holding a copy of the slot's first `length` bytes.
//   A reply of another shape rejects with "The app sent a reply this page cannot read";
//   a call that cannot be delivered or is not answered rejects with
//   "The command could not reach the app".
//
// Navigation policy (send-request of every page): a request is the main frame's
//   document request when its Sec-Fetch-Dest header is "document", or, when that header
//   is absent, when its address (or, on a redirect, the address it was redirected from)
//   is the page's address. Such a request is let through when its role allows it:
//   "main" -> corvale::decide_main_navigation(uri) is allow; "mini-tools" -> its one page
//   (corvale::is_mini_tools_url). Otherwise its address is rewritten to
//   "corvale-blocked:" + g_uri_escape_string(original, NULL, FALSE) and the request goes
//   on, so the load fails and the UI process's load-failed handler sees the original
//   address. Sub-frame requests are never touched. A main-frame document request that
//   Sec-Fetch-Site marks "cross-site" while the page now shown is of the target's own site
//   (another site's frame moving the window) is refused the same way unless the main
//   frame's document has a user's transient activation.
//
// Link guard (link_guard.h): in a script world of its own, in every frame, a click on a
//   link or a form submission that would replace the top-level page with an address the
//   main frame may not show is cancelled before WebKit starts the navigation, and sent to
//   the UI process as WebKitUserMessage "corvale-refused-navigation" (s url, b gesture),
//   gesture being the main frame's transient activation; no reply. Frames off the hosted
//   service (other than the main frame) cannot follow links with a download attribute.

#include <webkit2/webkit-web-extension.h>

#include "backend/gtk/glib_ptr.h"
#include "bridge.h"
#include "link_guard.h"
#include "navigation_guard.h"
#include "webext_scripts.h"

namespace {

using corvale::webext::ContextRole;

ContextRole context_role = ContextRole::unrecognized;

// A frame inside the page never gets to capture the screen: only the page itself may ask.
void refuse_frame_capture(WebKitFrame* frame, WebKitScriptWorld* world) {
  corvale::GObjectPtr<JSCContext> context{webkit_frame_get_js_context_for_script_world(frame, world)};
  if (!context) return;
  // webext/js/refuse_frame_capture.js
  corvale::GObjectPtr<JSCValue> done{
      jsc_context_evaluate(context.get(), corvale::webext::scripts::kRefuseFrameCapture, -1)};
  jsc_context_clear_exception(context.get());
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (context_role == ContextRole::unrecognized) return;
  if (!webkit_frame_is_main_frame(frame)) {
    if (context_role == ContextRole::main) refuse_frame_capture(frame, world);
    return;
  }
  corvale::webext::install_bridge(page, frame, world);
}

void on_guard_world_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  corvale::webext::install_link_guard(page, frame, context_role);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  corvale::webext::guard_main_frame_navigation(page, context_role);
}

ContextRole role_from(const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);  // the entry point's type says const; GLib takes non-const
  if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) return ContextRole::unrecognized;
  return corvale::webext::parse_context_role(g_variant_get_string(data, nullptr));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  context_role = role_from(user_data);
  if (context_role == ContextRole::unrecognized) {
    g_warning("corvale-bridge: unknown web context role; main-frame documents are refused");
  }
  g_signal_connect_data(extension, "page-created", reinterpret_cast<GCallback>(&on_page_created), nullptr,
                        nullptr, G_CONNECT_DEFAULT);
  g_signal_connect_data(webkit_script_world_get_default(), "window-object-cleared",
                        reinterpret_cast<GCallback>(&on_window_object_cleared), nullptr, nullptr,
                        G_CONNECT_DEFAULT);
  g_signal_connect_data(corvale::webext::link_guard_world(), "window-object-cleared",
                        reinterpret_cast<GCallback>(&on_guard_world_cleared), nullptr, nullptr, G_CONNECT_DEFAULT);
}
