// The shared rings that a window's web pages handed over, kept by their id, on the app's
// side. A call names the ring and slot that hold its body; the ring stays mapped while a
// call still holds it, also after the window forgot it. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "bridge/shared_ring.h"

namespace corvale {

class PageRings {
 public:
  // Takes the ring of a ring message (its shape and the descriptor in its fd list).
  // A ring that fails the checks of SharedRing::adopt is refused and logged.
  void adopt(WebKitUserMessage* message);

  // The ring with this id; null when no page of this window handed it over.
  std::shared_ptr<SharedRing> find(std::uint64_t id) const;

  // The web process is gone, and its pages with it.
  void clear() { rings_.clear(); }

  std::size_t size() const { return rings_.size(); }

 private:
  // Oldest first. A few are kept: a page swapped out for another process may come back.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<SharedRing>>> rings_;
};

}  // namespace corvale
