/*
 * Exercises SharedRing, a memfd-backed block of fixed-size slots that one side creates and the
 * other adopts from a descriptor, and SlotPool, which lends slot indices. Create seals the memory
 * against resizing, and release_fd gives its descriptor away only once. Adopt takes ownership of
 * the descriptor it is given and closes it whether it accepts it or refuses it. It accepts only a
 * memfd sealed against both growing and shrinking, whose size equals the slot count times
 * kRingSlotBytes, with between one and kMaxRingSlots slots.
 */
#include "bridge/shared_ring.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

namespace corvale {
namespace {

// A memfd as a web process might hand one over, sealed as given.
int memfd_of(std::size_t bytes, int seals) {
  // Without MFD_ALLOW_SEALING the F_ADD_SEALS call below would fail, so the unsealed and partly
  // sealed cases could not be built; EXPECT is used rather than ASSERT because gtest's ASSERT
  // macros only work in functions returning void.
  int fd = ::memfd_create("ring-test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
  if (seals != 0) {
    EXPECT_EQ(::fcntl(fd, F_ADD_SEALS, seals), 0);
  }
  return fd;
}

TEST(SharedRing, BytesCrossBothWaysThroughOneMapping) {
  auto made = SharedRing::create(4);
  ASSERT_TRUE(made);
  // Both rings then map the same memory, so bytes written through one are read through the other.
  auto taken = SharedRing::adopt(made->release_fd(), 4, kRingSlotBytes);
  ASSERT_TRUE(taken);
  // A second release_fd finds nothing left and returns -1.
  EXPECT_EQ(made->release_fd(), -1);  // handed over once

  auto body = made->slot(3);
  ASSERT_EQ(body.size(), kRingSlotBytes);
  // i * 7 truncated to a byte varies along the slot, so a read taken from the wrong offset would
  // not match.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
  auto seen = taken->read(3, kRingSlotBytes);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(std::equal(body.begin(), body.end(), seen->begin()));

  // A reply written by the application into the lent slot.
  taken->slot(3)[0] = 0xAB;
  EXPECT_EQ(made->slot(3)[0], 0xAB);
}

TEST(SharedRing, ReadsStayInsideTheirSlot) {
  auto ring = SharedRing::create(2);
  ASSERT_TRUE(ring);
  // With two slots, a full-slot read of index 1 and a zero-length read succeed, while one byte
  // past the slot or any index of 2 or more fails.
  EXPECT_TRUE(ring->read(1, kRingSlotBytes));
  EXPECT_TRUE(ring->read(0, 0));
  EXPECT_FALSE(ring->read(1, kRingSlotBytes + 1));
  EXPECT_FALSE(ring->read(2, 1));
  // slot() answers an out-of-range index with an empty span instead of failing.
  EXPECT_TRUE(ring->slot(2).empty());
  // Slots lie back to back, each starting kRingSlotBytes after the one before.
  EXPECT_EQ(ring->slot(1).data() - ring->slot(0).data(), static_cast<std::ptrdiff_t>(kRingSlotBytes));
}

TEST(SharedRing, CreatedRingCannotChangeSize) {
  auto ring = SharedRing::create(2);
  ASSERT_TRUE(ring);
  int fd = ring->release_fd();
  ASSERT_GE(fd, 0);
  // A created ring refuses both shrinking and growing.
  EXPECT_NE(::ftruncate(fd, 1), 0);
  EXPECT_NE(::ftruncate(fd, 4 * kRingSlotBytes), 0);
  EXPECT_NE(::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE), 0);  // no further seals either
  ::close(fd);
}

TEST(SharedRing, AdoptRefusesWhatCouldFaultOrLie) {
  const std::size_t two = 2 * kRingSlotBytes;
  struct Case {
    const char* name;
    int fd;
    std::uint32_t slots;
    std::uint64_t slot_bytes;
  };
  std::FILE* plain = std::tmpfile();  // a regular file: cannot be sealed at all
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(::ftruncate(::fileno(plain), static_cast<off_t>(two)), 0);
  // Each case departs from a valid two-slot ring in one way; "other slot size" keeps the total at
  // two slots' bytes (4 × half a slot), so its refusal rests on the slot size alone.
  const Case cases[] = {
      {"unsealed", memfd_of(two, 0), 2, kRingSlotBytes},
      {"may still shrink", memfd_of(two, F_SEAL_GROW), 2, kRingSlotBytes},
      {"may still grow", memfd_of(two, F_SEAL_SHRINK), 2, kRingSlotBytes},
      {"smaller than announced", memfd_of(kRingSlotBytes, F_SEAL_SHRINK | F_SEAL_GROW), 2, kRingSlotBytes},
      {"larger than announced", memfd_of(3 * kRingSlotBytes, F_SEAL_SHRINK | F_SEAL_GROW), 2, kRingSlotBytes},
      {"other slot size", memfd_of(two, F_SEAL_SHRINK | F_SEAL_GROW), 4, kRingSlotBytes / 2},
      {"no slots", memfd_of(0, F_SEAL_SHRINK | F_SEAL_GROW), 0, kRingSlotBytes},
      {"too many slots", memfd_of(two, F_SEAL_SHRINK | F_SEAL_GROW), kMaxRingSlots + 1, kRingSlotBytes},
      {"not shared memory", ::dup(::fileno(plain)), 2, kRingSlotBytes},
      {"no descriptor", -1, 2, kRingSlotBytes},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(SharedRing::adopt(c.fd, c.slots, c.slot_bytes, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
    // F_GETFD returns -1 on a closed descriptor, which shows adopt closed it even while refusing;
    // the -1 case has nothing to close.
    if (c.fd >= 0) {
      EXPECT_EQ(::fcntl(c.fd, F_GETFD), -1) << c.name << ": the descriptor was not closed";
    }
  }
  std::fclose(plain);
}

TEST(SharedRing, AdoptedRingOutlivesItsDescriptor) {
  int fd = memfd_of(kRingSlotBytes, F_SEAL_SHRINK | F_SEAL_GROW);
  ASSERT_EQ(::pwrite(fd, "abc", 3, 0), 3);
  auto ring = SharedRing::adopt(fd, 1, kRingSlotBytes);
  ASSERT_TRUE(ring);
  // Adopt also closes the descriptor when it accepts; the mapping keeps the memory, so the bytes
  // written by pwrite before adopting are still read back.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  auto seen = ring->read(0, 3);
  ASSERT_TRUE(seen);
  EXPECT_EQ(std::string(seen->begin(), seen->end()), "abc");
}

TEST(SlotPool, LendsEachSlotOnceUntilGivenBack) {
  SlotPool pool(3);
  std::set<std::uint32_t> lent;
  for (int i = 0; i < 3; ++i) {
    auto slot = pool.acquire();
    ASSERT_TRUE(slot);
    lent.insert(*slot);
  }
  EXPECT_EQ(lent, (std::set<std::uint32_t>{0, 1, 2}));
  // With all three indices lent, acquire returns an empty optional.
  EXPECT_FALSE(pool.acquire());

  pool.release(1);
  pool.release(1);  // twice: still one free slot
  pool.release(7);  // no such slot
  // The duplicate release and the out-of-range 7 added nothing, so exactly one index is free, and
  // it is the one lent next.
  EXPECT_EQ(pool.free_count(), 1u);
  EXPECT_EQ(pool.acquire(), 1u);
  EXPECT_FALSE(pool.acquire());
}

}  // namespace
}  // namespace corvale
