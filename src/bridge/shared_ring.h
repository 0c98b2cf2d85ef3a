// A ring of fixed-size slots in one sealed shared-memory file, mapped once by the web
// process that makes it and once by the application. Large call bodies and raw replies
// then cross between the two processes as a slot number and a length, instead of being
// copied into every message.
//
// The web process creates the ring for its page, sends the descriptor once, and lends one
// slot to a call until the call is answered; the application reads the body from the slot
// and may put a raw reply back into it. The file is sealed against shrinking and growing
// before it is handed over, so the application's mapping can never lose its pages under
// it (reading a shrunk shared mapping would kill the process with SIGBUS).
//
// The other process can change a slot's bytes at any time: whoever reads a slot uses the
// bytes once (writes them out, or copies them) and never checks them and trusts them later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvale {

inline constexpr std::uint32_t kRingSlotBytes = 65'536;
// Enough for the save road's chunks in flight and the page's other calls beside them.
inline constexpr std::uint32_t kRingSlotCount = 16;
inline constexpr std::uint32_t kMaxRingSlots = 64;
// Smaller bodies travel inside the message: a slot saves nothing on a few bytes.
inline constexpr std::size_t kRingMinBodyBytes = 4'096;

class SharedRing {
 public:
  // The web process's side: a new memfd of `slots` slots of kRingSlotBytes, sealed
  // against shrinking, growing and further seals, mapped for reading and writing. Nothing
  // when the system refuses any step (`why` then says which).
  static std::unique_ptr<SharedRing> create(std::uint32_t slots, std::string* why = nullptr);

  // The application's side: maps a ring received from a web process. The descriptor is
  // taken over and closed in every case. Refused unless it is sealed against shrinking
  // and growing, holds 1 to kMaxRingSlots slots of exactly kRingSlotBytes and has exactly
  // that size.
  static std::unique_ptr<SharedRing> adopt(int fd, std::uint32_t slots, std::uint64_t slot_bytes,
                                           std::string* why = nullptr);

  ~SharedRing();
  SharedRing(const SharedRing&) = delete;
  SharedRing& operator=(const SharedRing&) = delete;

  std::uint32_t slots() const { return slots_; }

  // The creator's descriptor, handed to whoever sends it (who then owns it); -1 once
  // handed out, and always for an adopted ring.
  int release_fd();

  // The whole of slot `index`, or an empty span when there is no such slot.
  std::span<std::uint8_t> slot(std::uint32_t index) const;

  // The first `length` bytes of slot `index`; nothing when the slot does not exist or
  // the length passes its end.
  std::optional<std::span<const std::uint8_t>> read(std::uint32_t index, std::size_t length) const;

 private:
  SharedRing(std::uint8_t* base, std::uint32_t slots, int fd);

  std::uint8_t* base_;
  std::uint32_t slots_;
  int fd_;
};

// The slots of a ring that are free to lend, for the side that lends them. One thread
// only (the web process's main thread).
class SlotPool {
 public:
  explicit SlotPool(std::uint32_t slots);

  // A free slot, lent until release(); nothing when every slot is out.
  std::optional<std::uint32_t> acquire();
  // Gives a lent slot back; a slot that is not out (or does not exist) is ignored.
  void release(std::uint32_t slot);
  std::size_t free_count() const { return free_.size(); }

 private:
  std::vector<std::uint32_t> free_;
  std::vector<bool> lent_;
};

}  // namespace corvale
