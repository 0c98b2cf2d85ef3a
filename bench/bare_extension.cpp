// The bench's bare command channel, web-process side. It speaks the product bridge's
// wire and nothing more: window.__bare.invoke(cmd, payload, options) on the main frame
// sends "corvale-invoke" (s cmd, s frame_uri, v body, a{ss} headers) and settles with
// the reply "json" (s), "bytes" (ay) or "error" (s). No argument checks, no hardening:
// it exists to be measured against.

#include <webkit2/webkit-web-extension.h>

#include <cstring>

namespace {

constexpr char kInvokeMessage[] = "corvale-invoke";

constexpr char kFactory[] = R"JS((function (post) {
  const invoke = (cmd, payload, options) => new Promise((resolve, reject) =>
    post(cmd, payload, (options && options.headers) || {}, resolve, reject));
  return Object.freeze({ invoke });
}))JS";

// Held by the native function; weak, so it keeps neither the page nor the frame alive.
struct Origin {
  GWeakRef page;
  GWeakRef frame;
};

void free_origin(gpointer data) {
  auto* origin = static_cast<Origin*>(data);
  g_weak_ref_clear(&origin->page);
  g_weak_ref_clear(&origin->frame);
  delete origin;
}

struct Pending {
  JSCValue* resolve;
  JSCValue* reject;
};

void settle(Pending* call, bool resolved, JSCValue* value) {
  g_autoptr(JSCValue) ignored =
      jsc_value_function_call(resolved ? call->resolve : call->reject, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  (void)ignored;  // held only to be released
  g_object_unref(call->resolve);
  g_object_unref(call->reject);
  delete call;
}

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
  if (std::strcmp(name, "bytes") == 0) {
    gsize size = 0;
    const void* data_in = g_variant_get_fixed_array(parameters, &size, 1);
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

void post(JSCValue* cmd, JSCValue* payload, JSCValue* headers, JSCValue* resolve, JSCValue* reject,
          gpointer data) {
  auto* origin = static_cast<Origin*>(data);
  g_autoptr(WebKitWebPage) page = static_cast<WebKitWebPage*>(g_weak_ref_get(&origin->page));
  g_autoptr(WebKitFrame) frame = static_cast<WebKitFrame*>(g_weak_ref_get(&origin->frame));
  if (page == nullptr || frame == nullptr) return;
  g_autofree char* command = jsc_value_to_string(cmd);
  GVariant* parameters = g_variant_new("(ssv@a{ss})", command, webkit_frame_get_uri(frame), body_of(payload),
                                       headers_of(headers));
  auto* call = new Pending{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kInvokeMessage, parameters), nullptr,
                                       &on_reply, call);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  auto* origin = new Origin;
  g_weak_ref_init(&origin->page, page);
  g_weak_ref_init(&origin->frame, frame);
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  g_autoptr(JSCValue) factory = jsc_context_evaluate(context, kFactory, -1);
  g_autoptr(JSCValue) native = jsc_value_new_function(
      context, nullptr, reinterpret_cast<GCallback>(&post), origin, &free_origin, G_TYPE_NONE, 5, JSC_TYPE_VALUE,
      JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  g_autoptr(JSCValue) bare = jsc_value_function_call(factory, JSC_TYPE_VALUE, native, G_TYPE_NONE);
  g_autoptr(JSCValue) global = jsc_context_get_global_object(context);
  jsc_value_object_set_property(global, "__bare", bare);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect_data(webkit_script_world_get_default(), "window-object-cleared",
                        reinterpret_cast<GCallback>(&on_window_object_cleared), nullptr, nullptr,
                        G_CONNECT_DEFAULT);
}
