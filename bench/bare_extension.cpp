// The bench's bare command channel, web-process side. It speaks the product bridge's
// wire and nothing more, with no argument checks and no hardening: it exists to be
// measured against. On the main frame:
//   window.__bare.invoke(cmd, payload, options) sends "corvale-invoke" (s cmd,
//     s frame_uri, v body, a{ss} headers) and settles with the reply "json" (s),
//     "bytes" (ay) or "error" (s);
//   window.__bare.ring(cmd, payload, options) borrows a slot of the page's shared ring
//     (made and sent on first use, as the product does) and sends "corvale-invoke-slot":
//     typed-array bytes go into the slot, JSON stays in the message; a "slot-bytes"
//     reply is read from the slot. It rejects with "no slot" when every slot is out.

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>

#include <string>

#include "bridge/shared_ring.h"
#include "bridge/wire.h"

namespace {

// The plain invoke name; the slot and ring message names come from wire.
constexpr char kInvokeMessage[] = "corvale-invoke";

// Evaluated for each main-frame window object. Given the two native senders, it returns a frozen
// object whose invoke and ring wrap each call in a Promise. Each passes the options' headers, or
// an empty object when there are none.
constexpr char kFactory[] = R"JS((function (post, postRing) {
  const call = (send) => (cmd, payload, options) => new Promise((resolve, reject) =>
    send(cmd, payload, (options && options.headers) || {}, resolve, reject));
  return Object.freeze({ invoke: call(post), ring: call(postRing) });
}))JS";

// The one page's ring: the bench has one bare page.
struct BareRing {
  std::unique_ptr<corvale::SharedRing> ring;
  std::unique_ptr<corvale::SlotPool> free;
  bool sent = false;
};
// Process-wide. Made on the first ring call and never reset, so later window objects reuse the
// ring already sent.
BareRing bare_ring;

// Creates the ring and its slot pool on first use and sends the descriptor with id 1, the slot
// count and the slot size. sent is set before creation, so if creation fails, every later call
// gets nullptr. release_fd hands the descriptor over, and the fd list takes ownership of it.
corvale::SharedRing* ring_for(WebKitWebPage* page) {
  if (bare_ring.sent) return bare_ring.ring.get();
  bare_ring.sent = true;
  bare_ring.ring = corvale::SharedRing::create(corvale::kRingSlotCount);
  if (!bare_ring.ring) return nullptr;
  bare_ring.free = std::make_unique<corvale::SlotPool>(corvale::kRingSlotCount);
  int fd = bare_ring.ring->release_fd();
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);
  // Ring id 1 is the same id post_ring puts in every slot call.
  GVariant* shape = g_variant_new("(tuu)", guint64{1}, corvale::kRingSlotCount, corvale::kRingSlotBytes);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new_with_fd_list(std::string(corvale::wire::kRingMessage).c_str(), shape, fds),
                                       nullptr, nullptr, nullptr);
  g_object_unref(fds);
  return bare_ring.ring.get();
}

// Held by the native function; weak, so it keeps neither the page nor the frame alive.
struct Origin {
  GWeakRef page;
  GWeakRef frame;
};

// Destroy notify for each native function's data: clears both weak refs, then frees the Origin.
void free_origin(gpointer data) {
  auto* origin = static_cast<Origin*>(data);
  g_weak_ref_clear(&origin->page);
  g_weak_ref_clear(&origin->frame);
  delete origin;
}

// Holds one reference each to the page's resolve and reject until settle; slot -1 means no slot
// was borrowed.
struct Pending {
  JSCValue* resolve;
  JSCValue* reject;
  int slot = -1;  // the ring slot the call borrowed
};

// Returns any slot to the pool, calls resolve or reject with value, then drops both references and
// the Pending. value stays owned by the caller.
void settle(Pending* call, bool resolved, JSCValue* value) {
  if (call->slot >= 0) bare_ring.free->release(static_cast<guint32>(call->slot));
  g_autoptr(JSCValue) ignored =
      jsc_value_function_call(resolved ? call->resolve : call->reject, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  (void)ignored;  // held only to be released
  g_object_unref(call->resolve);
  g_object_unref(call->reject);
  delete call;
}

// Typed arrays and ArrayBuffers become a byte array copied into the variant. undefined becomes
// "{}". Anything else becomes its JSON text, or "null" when it has none.
GVariant* body_of(JSCValue* payload) {
  if (jsc_value_is_typed_array(payload)) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, jsc_value_typed_array_get_data(payload, nullptr),
                                     jsc_value_typed_array_get_size(payload), 1);
  }
  if (jsc_value_is_array_buffer(payload)) {
    gsize size = 0;
    const void* data = jsc_value_array_buffer_get_data(payload, &size);
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, size, 1);
  }
  if (jsc_value_is_undefined(payload)) return g_variant_new_string("{}");
  g_autofree char* json = jsc_value_to_json(payload, 0);
  return g_variant_new_string(json != nullptr ? json : "null");
}

// Builds a{ss} from the object's enumerable property names, with each value turned to a string:
// for example, {range: 5} gives ("range", "5"). An object with no properties gives an empty array.
GVariant* headers_of(JSCValue* headers) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  g_auto(GStrv) names = jsc_value_object_enumerate_properties(headers);
  for (char** name = names; name != nullptr && *name != nullptr; ++name) {
    g_autoptr(JSCValue) value = jsc_value_object_get_property(headers, *name);
    g_autofree char* text = jsc_value_to_string(value);
    g_variant_builder_add(&builder, "{ss}", *name, text);
  }
  return g_variant_builder_end(&builder);
}

// Settles the Promise from the view's reply. No reply rejects with "not delivered". A byte reply
// resolves to a new ArrayBuffer, copied out of the message or out of the call's slot before settle
// releases the slot. "json" resolves to the parsed value, and any other name rejects with its
// string.
void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Pending*>(data);
  JSCContext* context = jsc_value_get_context(call->resolve);
  g_autoptr(WebKitUserMessage) reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  if (reply == nullptr) {
    g_autoptr(JSCValue) text = jsc_value_new_string(context, "not delivered");
    return settle(call, false, text);
  }
  const char* name = webkit_user_message_get_name(reply);
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  if (std::strcmp(name, "bytes") == 0 || name == corvale::wire::kReplySlotBytes) {
    gsize size = 0;
    const void* data_in = nullptr;
    if (std::strcmp(name, "bytes") == 0) {
      data_in = g_variant_get_fixed_array(parameters, &size, 1);
    } else {
      size = g_variant_get_uint32(parameters);
      data_in = bare_ring.ring->slot(static_cast<guint32>(call->slot)).data();
    }
    g_autoptr(JSCValue) array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
    if (size > 0) std::memcpy(jsc_value_typed_array_get_data(array, nullptr), data_in, size);
    g_autoptr(JSCValue) buffer = jsc_value_typed_array_get_buffer(array);
    return settle(call, true, buffer);
  }
  const char* text = g_variant_get_string(parameters, nullptr);
  if (std::strcmp(name, "json") == 0) {
    g_autoptr(JSCValue) value = jsc_value_new_from_json(context, text);
    return settle(call, true, value);
  }
  g_autoptr(JSCValue) message = jsc_value_new_string(context, text);
  settle(call, false, message);
}

// Sends one plain invoke carrying the main frame's current URI. The weak refs are promoted only
// for this call, and if the page or frame is gone, nothing is sent. The Pending is freed by
// settle.
void post(JSCValue* cmd, JSCValue* payload, JSCValue* headers, JSCValue* resolve, JSCValue* reject,
          gpointer data) {
  auto* origin = static_cast<Origin*>(data);
  g_autoptr(WebKitWebPage) page = static_cast<WebKitWebPage*>(g_weak_ref_get(&origin->page));
  g_autoptr(WebKitFrame) frame = static_cast<WebKitFrame*>(g_weak_ref_get(&origin->frame));
  if (page == nullptr || frame == nullptr) return;
  g_autofree char* command = jsc_value_to_string(cmd);
  // "v" wraps the body and "@a{ss}" takes the finished headers; both floating variants become part
  // of parameters.
  GVariant* parameters = g_variant_new("(ssv@a{ss})", command, webkit_frame_get_uri(frame), body_of(payload),
                                       headers_of(headers));
  auto* call = new Pending{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kInvokeMessage, parameters), nullptr,
                                       &on_reply, call);
}

// As post, but the call borrows a slot: typed-array bytes travel in it, and a raw reply
// may come back in it.
void post_ring(JSCValue* cmd, JSCValue* payload, JSCValue* headers, JSCValue* resolve, JSCValue* reject,
               gpointer data) {
  auto* origin = static_cast<Origin*>(data);
  g_autoptr(WebKitWebPage) page = static_cast<WebKitWebPage*>(g_weak_ref_get(&origin->page));
  g_autoptr(WebKitFrame) frame = static_cast<WebKitFrame*>(g_weak_ref_get(&origin->frame));
  if (page == nullptr || frame == nullptr) return;
  // Pending is made first so that a call with no ring or no free slot can be rejected through
  // settle with slot -1.
  auto* call = new Pending{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  corvale::SharedRing* ring = ring_for(page);
  auto slot = ring != nullptr ? bare_ring.free->acquire() : std::nullopt;
  if (!slot) {
    g_autoptr(JSCValue) text = jsc_value_new_string(jsc_value_get_context(resolve), "no slot");
    return settle(call, false, text);
  }
  call->slot = static_cast<int>(*slot);
  GVariant* body = nullptr;
  // Only typed-array bytes go into the slot, with their length as the body. An ArrayBuffer or JSON
  // still travels in the message through body_of.
  if (jsc_value_is_typed_array(payload)) {
    gsize size = jsc_value_typed_array_get_size(payload);
    std::memcpy(ring->slot(*slot).data(), jsc_value_typed_array_get_data(payload, nullptr), size);
    body = g_variant_new_uint32(static_cast<guint32>(size));
  } else {
    body = body_of(payload);
  }
  g_autofree char* command = jsc_value_to_string(cmd);
  // Ring id 1 and the slot index let the view find the same slot. The slot stays borrowed until
  // settle releases it on reply.
  GVariant* parameters = g_variant_new("(ssv@a{ss}tu)", command, webkit_frame_get_uri(frame), body,
                                       headers_of(headers), guint64{1}, *slot);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(std::string(corvale::wire::kInvokeSlotMessage).c_str(), parameters),
                                       nullptr, &on_reply, call);
}

// Installs window.__bare on main frames only, each time the window object is cleared. Each native
// function owns its own Origin, freed by free_origin when that function is released.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  auto* origin = new Origin;
  g_weak_ref_init(&origin->page, page);
  g_weak_ref_init(&origin->frame, frame);
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  g_autoptr(JSCValue) factory = jsc_context_evaluate(context, kFactory, -1);
  auto* ring_origin = new Origin;
  g_weak_ref_init(&ring_origin->page, page);
  g_weak_ref_init(&ring_origin->frame, frame);
  // Takes five JSC values and returns nothing: the command, payload, headers, resolve and reject
  // that the factory passes.
  g_autoptr(JSCValue) native = jsc_value_new_function(
      context, nullptr, reinterpret_cast<GCallback>(&post), origin, &free_origin, G_TYPE_NONE, 5, JSC_TYPE_VALUE,
      JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  g_autoptr(JSCValue) native_ring = jsc_value_new_function(
      context, nullptr, reinterpret_cast<GCallback>(&post_ring), ring_origin, &free_origin, G_TYPE_NONE, 5,
      JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  g_autoptr(JSCValue) bare =
      jsc_value_function_call(factory, JSC_TYPE_VALUE, native, JSC_TYPE_VALUE, native_ring, G_TYPE_NONE);
  g_autoptr(JSCValue) global = jsc_context_get_global_object(context);
  jsc_value_object_set_property(global, "__bare", bare);
}

}  // namespace

// Entry point WebKit calls when it loads the extension. It hooks window-object-cleared on the
// default script world, which covers every page in the process.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect_data(webkit_script_world_get_default(), "window-object-cleared",
                        reinterpret_cast<GCallback>(&on_window_object_cleared), nullptr, nullptr,
                        G_CONNECT_DEFAULT);
}
