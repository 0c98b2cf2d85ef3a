// The UI end of the page wire: the messages that a window's pages send (calls, rings, and
// links their guard refused) read into calls for the dispatcher, and each call's answer
// sent back to the page's pending promise. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/runtime.h"
#include "backend/gtk/glib_ptr.h"
#include "backend/gtk/gtk_desktop.h"
#include "backend/gtk/page_rings.h"
#include "platform/window.h"

namespace corvale {

class MainThreadReply;

// A slot of the calling page's ring that the call lent for its answer.
struct ReplySlot {
  std::shared_ptr<SharedRing> ring;
  std::uint32_t index = 0;
};

class PageWire {
 public:
  // A link or form that the page's link guard cancelled, and whether a user's action
  // asked for it.
  using RefusedNavigation = std::function<void(const std::string& url, bool gesture)>;

  PageWire(MainQueue& main, const CommandHandler& commands, RefusedNavigation refused)
      : main_(main), commands_(commands), refused_(std::move(refused)) {}

  // One message from a page of `window`; false when it is none of the wire's.
  bool receive(WebKitUserMessage* message, const std::shared_ptr<AppWindow>& window);

  // The web process is gone, and its pages with it. The rings went with it; calls still
  // holding one keep it mapped until they end.
  void forget_pages() { rings_.clear(); }

 private:
  void receive_refused_navigation(WebKitUserMessage* message);
  void receive_call(WebKitUserMessage* message, bool with_slot, const std::shared_ptr<AppWindow>& window);
  void dispatch_call(const char* command, const char* frame_uri, GVariantPtr body, GVariantIterPtr headers,
                     std::shared_ptr<MainThreadReply> reply, std::optional<ReplySlot> slot,
                     const std::shared_ptr<AppWindow>& window);

  MainQueue& main_;
  const CommandHandler& commands_;
  RefusedNavigation refused_;
  PageRings rings_;
};

}  // namespace corvale
