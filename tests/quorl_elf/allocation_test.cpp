// The success paths of the core allocate nothing: every global allocation in this test
// program is counted through a replaced operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include <quorl_elf/quorl_elf.hpp>

namespace {
std::atomic<std::size_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// GCC cannot tell that this pair replaces the global one, and flags free() of new'd memory.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

TEST(Allocation, SuccessPathsAllocateNothing) {
  std::vector<std::uint8_t> image(16, 0xA5);
  const std::uint64_t accepted[18] = {1,       0xFF,    0xFFFF,   0xFFFFF, 0xFFFFFFFF, ~0ull,
                                      0x4C004, 0xFFFFC, 0x1FFFFC, 0x50000, 0,          0,
                                      0,       0,       0x7FFF8,  0xFFFF0, 0x1FFFE0,   0x1FFFFF};
  const std::uint8_t bytes[3] = {1, 2, 3};
  std::vector<quorl_elf::Relocation> table;  // every defined type, all on the same word
  for (std::uint32_t type = 0; type < 18; ++type) {
    if (type < 10 || type > 13) table.push_back({4, type, accepted[type]});
  }
  const std::size_t before = allocations.load();
  bool all_ok = true;
  for (std::uint32_t type = 0; type < 18; ++type) {
    if (type >= 10 && type <= 13) continue;
    all_ok &= quorl_elf::apply_relocation(image, 4, type, accepted[type], 0x4C000).has_value();
  }
  all_ok &= quorl_elf::apply_relocations(image, table, 0x4C000).has_value();
  all_ok &= quorl_elf::check_relocation(image.size(), 4, 9, 0x50000, 0x4C000).has_value();
  all_ok &= quorl_elf::read_u32(image, 12).has_value();
  all_ok &= quorl_elf::write(image, 13, bytes).has_value();
  all_ok &= quorl_elf::align(0x4C0DC, 16).has_value();
  all_ok &= quorl_elf::align_address(0x4C0DC, 16).has_value();
  const std::size_t after = allocations.load();
  EXPECT_TRUE(all_ok);
  EXPECT_EQ(after - before, 0u);
}

TEST(Allocation, TheCounterSeesTheErrorPath) {
  // Guards the test above against a counter that never counts.
  std::vector<std::uint8_t> image(4);
  const std::size_t before = allocations.load();
  EXPECT_FALSE(quorl_elf::apply_relocation(image, 0, 4, ~0ull, 0).has_value());
  EXPECT_GT(allocations.load(), before);
  const quorl_elf::Relocation table[] = {{0, 4, ~0ull}};
  const std::size_t before_batch = allocations.load();
  EXPECT_FALSE(quorl_elf::apply_relocations(image, table, 0).has_value());
  EXPECT_GT(allocations.load(), before_batch);
}

}  // namespace
