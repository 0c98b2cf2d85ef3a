// The shared ring of one web page, on the web process's side. It is made on the first call
// that can use it and handed to the app once; each call that uses it borrows one slot and
// gives it back when the call is settled. Web process main thread only.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "bridge/shared_ring.h"

namespace corvale::webext {

class PageRing;

// One slot lent to one call, given back when this is destroyed. The ring stays mapped
// while a slot of it is out, also after its page is gone.
class LentSlot {
 public:
  LentSlot(std::shared_ptr<PageRing> ring, std::uint32_t index);
  ~LentSlot();
  LentSlot(const LentSlot&) = delete;
  LentSlot& operator=(const LentSlot&) = delete;

  std::uint64_t ring_id() const;
  std::uint32_t index() const { return index_; }
  std::span<std::uint8_t> bytes() const;

 private:
  std::shared_ptr<PageRing> ring_;
  std::uint32_t index_;
};

class PageRing : public std::enable_shared_from_this<PageRing> {
 public:
  // A free slot of `page`'s ring, making the ring and handing it to the app first when
  // the page has none yet. Nothing when every slot is out or the ring cannot be made
  // (the call then carries its bytes itself; a ring that failed once is not tried again).
  static std::unique_ptr<LentSlot> lend(WebKitWebPage* page);

  PageRing(std::unique_ptr<SharedRing> ring, std::uint64_t id);

  std::uint64_t id() const { return id_; }
  std::span<std::uint8_t> slot(std::uint32_t index) const { return ring_->slot(index); }
  void give_back(std::uint32_t index) { free_.release(index); }

 private:
  std::unique_ptr<SharedRing> ring_;
  SlotPool free_;
  std::uint64_t id_;
};

}  // namespace corvale::webext
