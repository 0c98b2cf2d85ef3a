/*
 * Checks a ring message from a page (a `(tuu)` shape of id, slot count and slot size, plus exactly
 * one descriptor), maps it through SharedRing::adopt and keeps it under its id. At most eight
 * rings are kept, oldest dropped first; find hands out a shared pointer, so a ring dropped here
 * stays mapped while a caller still holds it.
 */
#include "backend/gtk/page_rings.h"

#include <gio/gunixfdlist.h>

#include <algorithm>
#include <string>

namespace corvale {

namespace {

// The cap on kept rings; the ninth distinct id evicts the oldest.
constexpr std::size_t kKeptRings = 8;

}  // namespace

void PageRings::adopt(WebKitUserMessage* message) {
  GVariant* shape = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (shape == nullptr || !g_variant_is_of_type(shape, G_VARIANT_TYPE("(tuu)")) || fds == nullptr ||
      g_unix_fd_list_get_length(fds) != 1) {
    g_warning("corvale: a page handed over a ring of unknown form");
    return;
  }
  guint64 id = 0;
  guint32 slots = 0;
  guint32 slot_bytes = 0;
  g_variant_get(shape, "(tuu)", &id, &slots, &slot_bytes);
  std::string why;
  auto ring = SharedRing::adopt(g_unix_fd_list_get(fds, 0, nullptr), slots, slot_bytes, &why);  // a duplicate
  if (!ring) {
    g_warning("corvale: a page's ring was refused: %s", why.c_str());
    return;
  }
  // A page that hands over a ring under an id already kept replaces it, and since it is appended
  // it counts as the newest. The eviction below only sees distinct ids.
  std::erase_if(rings_, [id](const auto& kept) { return kept.first == id; });
  // With eight rings already kept, the front entry, the oldest, goes before the new one is
  // appended.
  if (rings_.size() >= kKeptRings) rings_.erase(rings_.begin());
  rings_.emplace_back(id, std::shared_ptr<SharedRing>(std::move(ring)));
}

std::shared_ptr<SharedRing> PageRings::find(std::uint64_t id) const {
  auto found = std::find_if(rings_.begin(), rings_.end(), [id](const auto& kept) { return kept.first == id; });
  return found == rings_.end() ? nullptr : found->second;
}

}  // namespace corvale
