/*
 * Creates or adopts one memfd-backed shared memory region split into fixed-size slots, and lends
 * out slot indices. create makes, sizes and seals a new memfd and keeps its descriptor for
 * release_fd to hand over. adopt checks a received descriptor against the announced shape and its
 * seals before mapping, then closes it. SlotPool tracks only which indices are lent.
 */
#include "bridge/shared_ring.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/unique_fd.h"

namespace corvale {

namespace {

constexpr char kRingName[] = "corvale-ring";
// Without these two seals the other holder could shrink the file under the mapping, and touching
// mapped pages past the new end raises SIGBUS.
constexpr int kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW;

bool refuse(std::string* why, const std::string& reason) {
  if (why != nullptr) *why = reason;
  return false;
}

std::unique_ptr<SharedRing> no_ring(std::string* why, const std::string& reason) {
  refuse(why, reason);
  return nullptr;
}

std::string with_errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Widening before multiplying keeps the product in size_t; fits_shape caps slots at kMaxRingSlots
// before any size is computed from them.
std::size_t ring_bytes(std::uint32_t slots) { return static_cast<std::size_t>(slots) * kRingSlotBytes; }

bool fits_shape(std::uint32_t slots, std::uint64_t slot_bytes, std::string* why) {
  if (slots == 0 || slots > kMaxRingSlots) return refuse(why, "the ring has " + std::to_string(slots) + " slots");
  if (slot_bytes != kRingSlotBytes) return refuse(why, "the ring's slots hold " + std::to_string(slot_bytes) + " bytes");
  return true;
}

// A descriptor the application may map: sealed so that it keeps its size, and exactly as
// large as its announced shape.
bool is_mappable(int fd, std::uint32_t slots, std::string* why) {
  const int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0) return refuse(why, with_errno("the ring cannot be sealed"));
  if ((seals & kRequiredSeals) != kRequiredSeals) return refuse(why, "the ring may still change its size");
  struct stat info {};
  if (::fstat(fd, &info) != 0) return refuse(why, with_errno("the ring cannot be examined"));
  // The size must equal slots times the slot size exactly, so every slot below `slots` lies wholly
  // inside the file.
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != ring_bytes(slots)) {
    return refuse(why, "the ring's size does not match its slots");
  }
  return true;
}

std::uint8_t* map_ring(int fd, std::uint32_t slots, std::string* why) {
  void* base = ::mmap(nullptr, ring_bytes(slots), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    refuse(why, with_errno("the ring cannot be mapped"));
    return nullptr;
  }
  return static_cast<std::uint8_t*>(base);
}

}  // namespace

SharedRing::SharedRing(std::uint8_t* base, std::uint32_t slots, int fd) : base_(base), slots_(slots), fd_(fd) {}

SharedRing::~SharedRing() {
  ::munmap(base_, ring_bytes(slots_));
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<SharedRing> SharedRing::create(std::uint32_t slots, std::string* why) {
  if (!fits_shape(slots, kRingSlotBytes, why)) return nullptr;
  UniqueFd fd(::memfd_create(kRingName, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0) return no_ring(why, with_errno("no shared memory"));
  if (::ftruncate(fd.get(), static_cast<off_t>(ring_bytes(slots))) != 0) {
    return no_ring(why, with_errno("the ring cannot be sized"));
  }
  // F_SEAL_SEAL forbids adding any further seal, so the seals are fixed from here on.
  if (::fcntl(fd.get(), F_ADD_SEALS, kRequiredSeals | F_SEAL_SEAL) != 0) {
    return no_ring(why, with_errno("the ring cannot be sealed"));
  }
  std::uint8_t* base = map_ring(fd.get(), slots, why);
  if (base == nullptr) return nullptr;
  return std::unique_ptr<SharedRing>(new SharedRing(base, slots, fd.release()));
}

std::unique_ptr<SharedRing> SharedRing::adopt(int fd_in, std::uint32_t slots, std::uint64_t slot_bytes,
                                              std::string* why) {
  // The wrapper owns the descriptor from here: every return closes it, the failures included.
  UniqueFd fd(fd_in);
  if (fd.get() < 0) return no_ring(why, "no ring was handed over");
  if (!fits_shape(slots, slot_bytes, why) || !is_mappable(fd.get(), slots, why)) return nullptr;
  std::uint8_t* base = map_ring(fd.get(), slots, why);
  if (base == nullptr) return nullptr;
  return std::unique_ptr<SharedRing>(new SharedRing(base, slots, -1));  // the mapping outlives the descriptor
}

int SharedRing::release_fd() { return std::exchange(fd_, -1); }

std::span<std::uint8_t> SharedRing::slot(std::uint32_t index) const {
  // An index past the ring gives an empty span rather than memory outside the mapping.
  if (index >= slots_) return {};
  return {base_ + static_cast<std::size_t>(index) * kRingSlotBytes, kRingSlotBytes};
}

std::optional<std::span<const std::uint8_t>> SharedRing::read(std::uint32_t index, std::size_t length) const {
  // A length equal to kRingSlotBytes reads the whole slot; one byte more is refused.
  if (index >= slots_ || length > kRingSlotBytes) return std::nullopt;
  return std::span<const std::uint8_t>(slot(index).first(length));
}

SlotPool::SlotPool(std::uint32_t slots) : lent_(slots, false) {
  free_.reserve(slots);
  // Handed out from the back: slot 0 first.
  for (std::uint32_t slot = slots; slot > 0; --slot) free_.push_back(slot - 1);
}

// Free slots form a stack: with 3 slots free_ is {2, 1, 0}, acquire hands out 0 and then 1, and a
// released slot is the next one handed out.
std::optional<std::uint32_t> SlotPool::acquire() {
  if (free_.empty()) return std::nullopt;
  std::uint32_t slot = free_.back();
  free_.pop_back();
  lent_[slot] = true;
  return slot;
}

void SlotPool::release(std::uint32_t slot) {
  // Out-of-range indices and slots not currently lent are ignored, so releasing a slot twice
  // cannot put it in the free list twice.
  if (slot >= lent_.size() || !lent_[slot]) return;
  lent_[slot] = false;
  free_.push_back(slot);
}

}  // namespace corvale
