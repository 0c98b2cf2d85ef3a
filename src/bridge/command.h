// One page command as the bridge hands it to the dispatcher, and its reply.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "platform/window.h"

namespace corvale {

using Bytes = std::vector<std::uint8_t>;
// Request headers; names are lower-case (header names compare without regard to case).
using Headers = std::map<std::string, std::string>;

// A rejection carries one plain sentence; the page's promise rejects with exactly it.
struct Rejection {
  std::string message;
};

using Reply = std::variant<Json, Bytes, Rejection>;

// Settles the page's promise. Exactly one reply per call; any thread.
class ReplyChannel {
 public:
  virtual ~ReplyChannel() = default;
  virtual void send(Reply reply) = 0;
};

struct CommandCall {
  std::string command;
  std::string page_url;                  // the calling page, as the call carries it
  std::variant<Json, Bytes> body;        // JSON arguments, or a raw body
  Headers headers;
  std::shared_ptr<AppWindow> window;     // the calling window
  std::shared_ptr<ReplyChannel> reply;
};

}  // namespace corvale
