#include "bridge.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/wire.h"
#include "backend/gtk/glib_ptr.h"
#include "link_guard.h"
#include "page_ring.h"
#include "webext_scripts.h"

namespace corvale::webext {

namespace {

const std::string kBridgeName(wire::kBridgeGlobal);
const std::string kInvokeMessage(wire::kInvokeMessage);
const std::string kInvokeSlotMessage(wire::kInvokeSlotMessage);

// Sentences a page sees when a call fails on this side rather than in the app.
constexpr char kBadCommand[] = "Command must be a string";
constexpr char kBadPayload[] = "Payload must be JSON-serializable";
constexpr char kBadHeaders[] = "Headers must be an object of strings";
constexpr char kUnreadablePayload[] = "Payload could not be read";
constexpr char kNotDelivered[] = "The command could not reach the app";
constexpr char kBadReply[] = "The app sent a reply this page cannot read";

// Where calls come from, held weakly: the hidden native function must keep neither
// the page nor the frame alive, and holds no JSCValue (a GC root would leak the window).
class CallOrigin {
 public:
  CallOrigin(WebKitWebPage* page, WebKitFrame* frame) {
    g_weak_ref_init(&page_, page);
    g_weak_ref_init(&frame_, frame);
  }
  ~CallOrigin() {
    g_weak_ref_clear(&page_);
    g_weak_ref_clear(&frame_);
  }
  CallOrigin(const CallOrigin&) = delete;
  CallOrigin& operator=(const CallOrigin&) = delete;

  GObjectPtr<WebKitWebPage> page() {
    return GObjectPtr<WebKitWebPage>{static_cast<WebKitWebPage*>(g_weak_ref_get(&page_))};
  }

  // The address of the document the main frame shows, or "" once the frame is gone.
  std::string frame_uri() {
    GObjectPtr<WebKitFrame> frame{static_cast<WebKitFrame*>(g_weak_ref_get(&frame_))};
    return frame ? document_address(frame.get()) : "";
  }

 private:
  GWeakRef page_;
  GWeakRef frame_;
};

void delete_origin(gpointer origin) { delete static_cast<CallOrigin*>(origin); }

// One call in flight. It holds the promise's resolve and reject functions until the
// call is settled, then drops them; it settles exactly once, rejecting if destroyed
// unsettled.
class PendingCall {
 public:
  PendingCall(JSCValue* resolve, JSCValue* reject)
      : resolve_(g_object_ref(resolve)), reject_(g_object_ref(reject)) {}
  ~PendingCall() { reject(kNotDelivered); }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  JSCContext* context() const { return jsc_value_get_context(resolve_.get()); }

  // The ring slot that the call borrowed, given back when the call is settled or dropped.
  void hold(std::unique_ptr<LentSlot> slot) { slot_ = std::move(slot); }
  const LentSlot* slot() const { return slot_.get(); }

  void resolve(JSCValue* value) { settle(resolve_.get(), value); }

  void reject(const char* sentence) {
    if (!reject_) return;
    GObjectPtr<JSCValue> text{jsc_value_new_string(context(), sentence)};
    settle(reject_.get(), text.get());
  }

 private:
  void settle(JSCValue* function, JSCValue* argument) {
    if (!resolve_) return;
    JSCContext* context = jsc_value_get_context(function);
    GObjectPtr<JSCValue> ignored{jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE)};
    jsc_context_clear_exception(context);
    resolve_.reset();
    reject_.reset();
    slot_.reset();
  }

  GObjectPtr<JSCValue> resolve_;
  GObjectPtr<JSCValue> reject_;
  std::unique_ptr<LentSlot> slot_;
};

// GVariant strings must be valid UTF-8. The factory already makes page strings
// well-formed; this keeps an odd one from failing the whole message.
std::string valid_utf8(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  GCharPtr repaired{g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()))};
  return repaired.get();
}

// A page string as UTF-8; nullopt when it holds a NUL, which would cut a C string short.
std::optional<std::string> page_string(JSCValue* value) {
  GBytesPtr bytes{jsc_value_to_string_as_bytes(value)};
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  std::string_view text{data != nullptr ? data : "", data != nullptr ? size : 0};
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return valid_utf8(text);
}

GVariant* bytes_variant(const void* data, gsize size) {
  static const guint8 kEmpty = 0;
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, size > 0 && data != nullptr ? data : &kEmpty,
                                   data != nullptr ? size : 0, 1);
}

// The bytes of an ArrayBuffer or typed array body (with its offset and length); nothing
// for any other body.
std::optional<std::span<const std::uint8_t>> raw_body(JSCValue* body) {
  const void* data = nullptr;
  gsize size = 0;
  if (jsc_value_is_typed_array(body)) {
    data = jsc_value_typed_array_get_data(body, nullptr);
    size = jsc_value_typed_array_get_size(body);
  } else if (jsc_value_is_array_buffer(body)) {
    data = jsc_value_array_buffer_get_data(body, &size);
  } else {
    return std::nullopt;
  }
  if (data == nullptr) return std::span<const std::uint8_t>();
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size);
}

// A call over the cap never crosses: the app would have to hold all of it and read it.
// `room` is what the cap leaves once the headers are counted.
std::optional<std::string> oversized(const std::string& command, gsize body_bytes, gsize room) {
  if (body_bytes <= room) return std::nullopt;
  return wire::oversized_call_refusal(command, body_bytes + (wire::kMaxCallBytes - room));
}

// The call's body: raw bytes for an ArrayBuffer or typed array, "{}" for undefined, JSON
// text for everything else. A JSON text over `room` bytes is refused with the command's
// sentence.
std::variant<GVariant*, std::string> body_variant(JSCValue* body, const std::string& command, gsize room) {
  if (auto raw = raw_body(body)) return bytes_variant(raw->data(), raw->size());
  if (jsc_value_is_undefined(body)) return g_variant_new_string("{}");

  JSCContext* context = jsc_value_get_context(body);
  jsc_context_clear_exception(context);
  GCharPtr json{jsc_value_to_json(body, 0)};  // a cycle, a BigInt or a throwing toJSON leaves an exception
  const bool failed = jsc_context_get_exception(context) != nullptr || !json;
  jsc_context_clear_exception(context);
  if (failed) return std::string(kBadPayload);
  if (auto refusal = oversized(command, std::strlen(json.get()), room)) return *refusal;
  return g_variant_new_string(valid_utf8(json.get()).c_str());
}

// The prototype-less object of strings built by the factory, as a{ss}.
std::variant<GVariant*, const char*> headers_variant(JSCValue* headers) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  GStrvPtr names{jsc_value_is_object(headers) ? jsc_value_object_enumerate_properties(headers) : nullptr};
  for (char** name = names.get(); name != nullptr && *name != nullptr; ++name) {
    GObjectPtr<JSCValue> value{jsc_value_object_get_property(headers, *name)};
    std::optional<std::string> text = value ? page_string(value.get()) : std::nullopt;
    if (!text) {
      g_variant_builder_clear(&builder);
      return kBadHeaders;
    }
    g_variant_builder_add(&builder, "{ss}", valid_utf8(*name).c_str(), text->c_str());
  }
  return g_variant_builder_end(&builder);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer user_data);

bool answers_bytes(std::string_view command) {
  return std::find(wire::kBytesReplyCommands.begin(), wire::kBytesReplyCommands.end(), command) !=
         wire::kBytesReplyCommands.end();
}

// Large raw bodies cross in a slot of the page's ring; smaller ones in the message, where a
// slot would save nothing.
bool body_takes_slot(const std::optional<std::span<const std::uint8_t>>& raw) {
  return raw && raw->size() >= kRingMinBodyBytes && raw->size() <= kRingSlotBytes;
}

// A slot of the page's ring for this call: for a body that takes one, and for the answer
// of a command that answers bytes. Nothing when the call travels whole in its message
// (small bodies, every slot out, no ring).
std::unique_ptr<LentSlot> slot_for(WebKitWebPage* page, std::string_view command,
                                   const std::optional<std::span<const std::uint8_t>>& raw) {
  if (!body_takes_slot(raw) && !answers_bytes(command)) return nullptr;
  return PageRing::lend(page);
}

// The native half of invoke(), reachable only through the factory's closure.
void post(JSCValue* cmd, JSCValue* body, JSCValue* headers, JSCValue* resolve, JSCValue* reject,
          gpointer user_data) {
  auto call = std::make_unique<PendingCall>(resolve, reject);
  auto& origin = *static_cast<CallOrigin*>(user_data);

  std::optional<std::string> command = jsc_value_is_string(cmd) ? page_string(cmd) : std::nullopt;
  if (!command) return call->reject(kBadCommand);
  GObjectPtr<WebKitWebPage> page = origin.page();
  if (!page) return call->reject(kNotDelivered);
  auto headers_value = headers_variant(headers);
  if (auto* failure = std::get_if<const char*>(&headers_value)) return call->reject(*failure);
  GVariant* header_map = std::get<GVariant*>(headers_value);
  const gsize header_bytes = g_variant_get_size(header_map);
  const gsize room = header_bytes > wire::kMaxCallBytes ? 0 : wire::kMaxCallBytes - header_bytes;
  const auto raw = raw_body(body);
  std::optional<std::string> refusal = header_bytes > wire::kMaxCallBytes
                                           ? std::optional<std::string>(wire::oversized_call_refusal(*command, header_bytes))
                                           : raw ? oversized(*command, raw->size(), room) : std::nullopt;
  if (refusal) {
    g_variant_unref(g_variant_ref_sink(header_map));  // still floating
    return call->reject(refusal->c_str());
  }
  auto slot = slot_for(page.get(), *command, raw);
  std::variant<GVariant*, std::string> body_value = std::string(kBadPayload);
  if (slot && body_takes_slot(raw)) {
    std::copy(raw->begin(), raw->end(), slot->bytes().begin());  // the body's one copy
    body_value = g_variant_new_uint32(static_cast<guint32>(raw->size()));
  } else {
    body_value = body_variant(body, *command, room);
  }
  if (auto* failure = std::get_if<std::string>(&body_value)) {
    g_variant_unref(g_variant_ref_sink(header_map));  // still floating
    return call->reject(failure->c_str());
  }
  const std::string frame_uri = valid_utf8(origin.frame_uri());
  WebKitUserMessage* message = nullptr;
  if (slot) {
    GVariant* parameters = g_variant_new("(ssv@a{ss}tu)", command->c_str(), frame_uri.c_str(),
                                         std::get<GVariant*>(body_value), std::get<GVariant*>(headers_value),
                                         static_cast<guint64>(slot->ring_id()), static_cast<guint32>(slot->index()));
    message = webkit_user_message_new(kInvokeSlotMessage.c_str(), parameters);
    call->hold(std::move(slot));
  } else {
    GVariant* parameters = g_variant_new("(ssv@a{ss})", command->c_str(), frame_uri.c_str(),
                                         std::get<GVariant*>(body_value), std::get<GVariant*>(headers_value));
    message = webkit_user_message_new(kInvokeMessage.c_str(), parameters);
  }
  webkit_web_page_send_message_to_view(page.get(), message, nullptr, &on_reply, call.release());
}

// Resolves with a copy of the bytes in memory that JSC allocates: an ArrayBuffer over a
// GVariant's memory aborts the web process, and one over the ring would change under the
// page.
void resolve_with_copy(PendingCall& call, std::span<const std::uint8_t> bytes) {
  JSCContext* context = call.context();
  GObjectPtr<JSCValue> array{jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, bytes.size())};
  void* target = array ? jsc_value_typed_array_get_data(array.get(), nullptr) : nullptr;
  if (!array || jsc_context_get_exception(context) != nullptr || (!bytes.empty() && target == nullptr)) {
    jsc_context_clear_exception(context);
    return call.reject(kBadReply);
  }
  if (!bytes.empty()) std::memcpy(target, bytes.data(), bytes.size());
  GObjectPtr<JSCValue> buffer{jsc_value_typed_array_get_buffer(array.get())};
  call.resolve(buffer.get());
}

// Settles a call with the app's answer: "json" (s), "bytes" (ay), "slot-bytes" (u, for a
// call that borrowed a slot) or "error" (s).
void deliver_reply(PendingCall& call, WebKitUserMessage* reply) {
  const std::string_view name = webkit_user_message_get_name(reply);
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  const bool is_text = parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING);

  if (name == wire::kReplyError && is_text) return call.reject(g_variant_get_string(parameters, nullptr));

  JSCContext* context = call.context();
  if (name == wire::kReplyJson && is_text) {
    jsc_context_clear_exception(context);
    GObjectPtr<JSCValue> value{jsc_value_new_from_json(context, g_variant_get_string(parameters, nullptr))};
    const bool failed = !value || jsc_context_get_exception(context) != nullptr;
    jsc_context_clear_exception(context);
    return failed ? call.reject(kBadReply) : call.resolve(value.get());
  }
  if (name == wire::kReplyBytes && parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING)) {
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(parameters, &size, 1));
    return resolve_with_copy(call, {data, size});
  }
  if (name == wire::kReplySlotBytes && call.slot() != nullptr && parameters != nullptr &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE_UINT32)) {
    const std::size_t length = g_variant_get_uint32(parameters);
    const auto slot = call.slot()->bytes();
    if (length <= slot.size()) return resolve_with_copy(call, slot.first(length));
  }
  call.reject(kBadReply);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer user_data) {
  std::unique_ptr<PendingCall> call{static_cast<PendingCall*>(user_data)};
  GError* raw_error = nullptr;
  GObjectPtr<WebKitUserMessage> reply{
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &raw_error)};
  GErrorPtr error{raw_error};
  if (!reply) {
    g_debug("corvale-bridge: call not delivered: %s", error ? error->message : "no reply");
    return call->reject(kNotDelivered);
  }
  deliver_reply(*call, reply.get());
}

}  // namespace

void install_bridge(WebKitWebPage* page, WebKitFrame* frame, WebKitScriptWorld* world) {
  GObjectPtr<JSCContext> context{webkit_frame_get_js_context_for_script_world(frame, world)};
  // webext/js/bridge_factory.js: a function that makes the bridge around the native post.
  GObjectPtr<JSCValue> factory{jsc_context_evaluate(context.get(), scripts::kBridgeFactory, -1)};
  GObjectPtr<JSCValue> native_post{jsc_value_new_function(
      context.get(), nullptr, reinterpret_cast<GCallback>(&post), new CallOrigin(page, frame), &delete_origin,
      G_TYPE_NONE, 5, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE)};
  GObjectPtr<JSCValue> bad_command{jsc_value_new_string(context.get(), kBadCommand)};
  GObjectPtr<JSCValue> bad_headers{jsc_value_new_string(context.get(), kBadHeaders)};
  GObjectPtr<JSCValue> unreadable_payload{jsc_value_new_string(context.get(), kUnreadablePayload)};
  GObjectPtr<JSCValue> bridge;
  if (factory && jsc_value_is_function(factory.get())) {
    bridge.reset(jsc_value_function_call(factory.get(), JSC_TYPE_VALUE, native_post.get(), JSC_TYPE_VALUE,
                                         bad_command.get(), JSC_TYPE_VALUE, bad_headers.get(), JSC_TYPE_VALUE,
                                         unreadable_payload.get(), G_TYPE_NONE));
  }
  if (bridge && jsc_value_is_object(bridge.get())) {
    GObjectPtr<JSCValue> global{jsc_context_get_global_object(context.get())};
    // No flags: not writable, not configurable, not enumerable.
    jsc_value_object_define_property_data(global.get(), kBridgeName.c_str(), static_cast<JSCValuePropertyFlags>(0),
                                          bridge.get());
  }
  if (JSCException* exception = jsc_context_get_exception(context.get())) {
    g_warning("corvale-bridge: could not define %s: %s", kBridgeName.c_str(), jsc_exception_get_message(exception));
  } else if (!bridge) {
    g_warning("corvale-bridge: could not build %s", kBridgeName.c_str());
  }
  jsc_context_clear_exception(context.get());
}

}  // namespace corvale::webext
