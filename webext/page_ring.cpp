#include "page_ring.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "bridge/wire.h"
#include "backend/gtk/glib_ptr.h"

namespace corvale::webext {

namespace {

// The rings of this process's pages, by page id, and the pages whose ring could not be
// made. Main thread only.
std::map<guint64, std::shared_ptr<PageRing>>& rings() {
  static std::map<guint64, std::shared_ptr<PageRing>> by_page;
  return by_page;
}

std::set<guint64>& ringless_pages() {
  static std::set<guint64> pages;
  return pages;
}

// Unique among the rings that one app sees: this process's id and a count.
std::uint64_t next_ring_id() {
  static std::uint32_t count = 0;
  return (static_cast<std::uint64_t>(::getpid()) << 32) | ++count;
}

void forget_page(gpointer page_id, GObject*) {
  const guint64 id = *static_cast<guint64*>(page_id);
  rings().erase(id);
  ringless_pages().erase(id);
  delete static_cast<guint64*>(page_id);
}

void watch_page(WebKitWebPage* page) {
  g_object_weak_ref(G_OBJECT(page), &forget_page, new guint64(webkit_web_page_get_id(page)));
}

// Makes the ring and sends its descriptor to the app, ahead of any call that uses it
// (messages of one page arrive in the order they were sent).
std::shared_ptr<PageRing> make_ring(WebKitWebPage* page) {
  std::string why;
  auto shared = SharedRing::create(kRingSlotCount, &why);
  if (!shared) {
    g_warning("corvale-bridge: large bodies travel in messages: %s", why.c_str());
    return nullptr;
  }
  int fd = shared->release_fd();
  GObjectPtr<GUnixFDList> fds{g_unix_fd_list_new_from_array(&fd, 1)};  // takes the descriptor
  auto ring = std::make_shared<PageRing>(std::move(shared), next_ring_id());
  GVariant* shape = g_variant_new("(tuu)", static_cast<guint64>(ring->id()), kRingSlotCount, kRingSlotBytes);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new_with_fd_list(std::string(wire::kRingMessage).c_str(), shape, fds.get()),
                                       nullptr, nullptr, nullptr);
  return ring;
}

}  // namespace

LentSlot::LentSlot(std::shared_ptr<PageRing> ring, std::uint32_t index) : ring_(std::move(ring)), index_(index) {}

LentSlot::~LentSlot() { ring_->give_back(index_); }

std::uint64_t LentSlot::ring_id() const { return ring_->id(); }

std::span<std::uint8_t> LentSlot::bytes() const { return ring_->slot(index_); }

PageRing::PageRing(std::unique_ptr<SharedRing> ring, std::uint64_t id)
    : ring_(std::move(ring)), free_(ring_->slots()), id_(id) {}

std::unique_ptr<LentSlot> PageRing::lend(WebKitWebPage* page) {
  const guint64 page_id = webkit_web_page_get_id(page);
  if (ringless_pages().contains(page_id)) return nullptr;
  auto found = rings().find(page_id);
  if (found == rings().end()) {
    auto ring = make_ring(page);
    if (!ring) {
      ringless_pages().insert(page_id);
    } else {
      found = rings().emplace(page_id, std::move(ring)).first;
    }
    watch_page(page);
    if (found == rings().end()) return nullptr;
  }
  auto slot = found->second->free_.acquire();
  if (!slot) return nullptr;
  return std::make_unique<LentSlot>(found->second, *slot);
}

}  // namespace corvale::webext
