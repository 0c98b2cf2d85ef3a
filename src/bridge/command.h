// One page command as the bridge hands it to the dispatcher, and its reply.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/window.h"

namespace corvale {

using Bytes = std::vector<std::uint8_t>;
// Request headers; names are lower-case (header names compare without regard to case).
using Headers = std::map<std::string, std::string>;

// A rejection carries one plain sentence; the page's promise rejects with exactly it.
struct Rejection {
  std::string message;
};

// The page's rejection with this sentence, or with a failed Result's sentence:
// `if (!saved) return refuse(saved);`.
inline Rejection refuse(std::string_view sentence) { return Rejection{std::string(sentence)}; }
template <typename T>
Rejection refuse(const Result<T>& failed) {
  return Rejection{failed.error()};
}

// Raw bytes that the body already put into the call's reply room (CommandCall::reply_room):
// the first `length` bytes of it are the reply.
struct BytesInRoom {
  std::size_t length = 0;
};

using Reply = std::variant<Json, Bytes, Rejection, BytesInRoom>;

// Settles the page's promise. Exactly one reply per call; any thread.
class ReplyChannel {
 public:
  virtual ~ReplyChannel() = default;
  virtual void send(Reply reply) = 0;
};

// A raw body left where the web process put it (a slot of its page's shared ring), kept
// mapped by `keeper` while the call holds it. The web process can still change the bytes:
// they are used once (written out or copied), never checked first and trusted after.
struct SharedBytes {
  std::shared_ptr<const void> keeper;
  std::span<const std::uint8_t> bytes;
};

// Room for a raw reply that the call brought with it (the slot of its page's shared ring
// that it borrowed), kept mapped by `keeper` while the call holds it. A body that answers
// bytes may write them here and answer BytesInRoom, so that they are written once, where
// the page reads them, instead of being copied there on the main thread.
struct ReplyRoom {
  std::shared_ptr<void> keeper;
  std::span<std::uint8_t> bytes;
};

// JSON arguments, or a raw body.
using CallBody = std::variant<Json, Bytes, SharedBytes>;

struct CommandCall {
  std::string command;
  std::string page_url;                  // the calling page, as the call carries it
  CallBody body;
  Headers headers;
  std::shared_ptr<AppWindow> window;     // the calling window
  std::shared_ptr<ReplyChannel> reply;
  std::optional<ReplyRoom> reply_room{};  // none when the call brought no ring slot
  // JSON arguments still as the page's text. The dispatcher reads them into `body` off the
  // main thread: on the task's worker, or on the in-order lane for a main-thread command.
  std::optional<std::string> unread_json{};
};

// The call's raw body, wherever it lies; nothing for a JSON body.
inline std::optional<std::span<const std::uint8_t>> raw_body_of(const CommandCall& call) {
  if (const auto* bytes = std::get_if<Bytes>(&call.body)) return std::span<const std::uint8_t>(*bytes);
  if (const auto* shared = std::get_if<SharedBytes>(&call.body)) return shared->bytes;
  return std::nullopt;
}

}  // namespace corvale
