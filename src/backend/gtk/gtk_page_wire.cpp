#include "backend/gtk/gtk_page_wire.h"

#include <algorithm>
#include <utility>

#include "bridge/reply_channel.h"
#include "bridge/wire.h"

namespace corvale {

namespace {

const std::string kInvokeMessage(wire::kInvokeMessage);
const std::string kInvokeSlotMessage(wire::kInvokeSlotMessage);
const std::string kRingMessage(wire::kRingMessage);
const std::string kRefusedMessage(wire::kRefusedNavigationMessage);
const std::string kRefusedParameters(wire::kRefusedNavigationParameters);

// The page's pending promise: answered, and released, on the main thread only.
class UserMessageTarget final : public ReplyTarget {
 public:
  explicit UserMessageTarget(WebKitUserMessage* message, std::optional<ReplySlot> slot = std::nullopt)
      : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))), slot_(std::move(slot)) {}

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
    webkit_user_message_send_reply(message_.get(), webkit_user_message_new(kind.c_str(), parameters));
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
      webkit_user_message_send_reply(message_.get(),
                                     webkit_user_message_new(kind.c_str(), g_variant_new_string(kNoRoom)));
      return;
    }
    send_slot_length(length);
  }

  void send_slot_length(std::size_t length) {
    const std::string kind(wire::kReplySlotBytes);
    webkit_user_message_send_reply(
        message_.get(), webkit_user_message_new(kind.c_str(), g_variant_new_uint32(static_cast<guint32>(length))));
  }

  // Only a body given a reply room answers BytesInRoom; this stands for a broken promise.
  static constexpr char kNoRoom[] = "The app's answer did not fit where the page reads it.";

  GObjectPtr<WebKitUserMessage> message_;
  std::optional<ReplySlot> slot_;
};

void refuse_unreadable(MainQueue& main, WebKitUserMessage* message) {
  MainThreadReply(main, "", std::make_unique<UserMessageTarget>(message)).send(Rejection{"The command could not be read."});
}

}  // namespace

bool PageWire::receive(WebKitUserMessage* message, const std::shared_ptr<AppWindow>& window) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, kRefusedMessage.c_str()) == 0) {
    receive_refused_navigation(message);
  } else if (g_strcmp0(name, kInvokeMessage.c_str()) == 0) {
    receive_call(message, false, window);
  } else if (g_strcmp0(name, kInvokeSlotMessage.c_str()) == 0) {
    receive_call(message, true, window);
  } else if (g_strcmp0(name, kRingMessage.c_str()) == 0) {
    rings_.adopt(message);
  } else {
    return false;
  }
  return true;
}

// Decided as the refused request the link would have become, so nothing loads at all.
void PageWire::receive_refused_navigation(WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE(kRefusedParameters.c_str()))) return;
  const gchar* url = nullptr;
  gboolean gesture = FALSE;
  g_variant_get(params, "(&sb)", &url, &gesture);
  refused_(url, gesture != FALSE);
}

// A page's call. `with_slot`: it borrowed a slot of its page's ring, where its body may
// lie and where a raw answer goes back. The slot is taken as the page names it: the
// bytes in it are the page's own, whatever it does with them.
void PageWire::receive_call(WebKitUserMessage* message, bool with_slot, const std::shared_ptr<AppWindow>& window) {
  GVariant* params = webkit_user_message_get_parameters(message);
  const std::string parameter_type(with_slot ? wire::kInvokeSlotParameters : wire::kInvokeParameters);
  if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE(parameter_type.c_str()))) {
    return refuse_unreadable(main_, message);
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
    if (auto ring = rings_.find(ring_id); ring && !ring->slot(slot).empty()) reply_slot = ReplySlot{ring, slot};
  } else {
    g_variant_get(params, "(&s&sva{ss})", &command, &frame_uri, &body, &headers);
  }
  GVariantPtr owned_body(body);
  GVariantIterPtr owned_headers(headers);
  if (with_slot && !reply_slot) return refuse_unreadable(main_, message);
  auto reply = std::make_shared<MainThreadReply>(main_, command, std::make_unique<UserMessageTarget>(message, reply_slot));
  dispatch_call(command, frame_uri, std::move(owned_body), std::move(owned_headers), std::move(reply),
                std::move(reply_slot), window);
}

// Builds the call from a message's parts and hands it on. `slot`: the slot that a call
// borrowed, where a body given as a length lies.
void PageWire::dispatch_call(const char* command, const char* frame_uri, GVariantPtr body, GVariantIterPtr headers,
                             std::shared_ptr<MainThreadReply> reply, std::optional<ReplySlot> slot,
                             const std::shared_ptr<AppWindow>& window) {
  CommandCall call;
  call.command = command;
  call.page_url = frame_uri;
  call.window = window;
  call.reply = std::move(reply);
  if (slot) call.reply_room = ReplyRoom{slot->ring, slot->ring->slot(slot->index)};
  if (slot && g_variant_is_of_type(body.get(), G_VARIANT_TYPE_UINT32)) {
    // A length past the slot's end leaves the call without a body, which every command
    // refuses as it refuses a wrong one.
    if (auto bytes = slot->ring->read(slot->index, g_variant_get_uint32(body.get()))) {
      call.body = SharedBytes{slot->ring, *bytes};
    }
  } else if (g_variant_is_of_type(body.get(), G_VARIANT_TYPE_BYTESTRING)) {
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(body.get(), &size, 1));
    call.body = Bytes(data, data + size);
  } else if (g_variant_is_of_type(body.get(), G_VARIANT_TYPE_STRING)) {
    gsize length = 0;
    const gchar* text = g_variant_get_string(body.get(), &length);
    call.unread_json = std::string(text, length);  // read off the main thread
  }
  const gchar* name = nullptr;
  const gchar* value = nullptr;
  while (g_variant_iter_next(headers.get(), "{&s&s}", &name, &value)) {
    GCharPtr lower(g_ascii_strdown(name, -1));
    call.headers[lower.get()] = value;
  }
  headers.reset();
  body.reset();
  commands_(std::move(call));
}

}  // namespace corvale
