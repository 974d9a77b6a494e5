// The pool of check-thread stacks: anonymous mappings with an inaccessible region at
// their low end, made when no free stack is left and unmapped when the pool goes.
#include "quorl_test/run/stack_pool.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace quorl_test::detail {
namespace {

// Large enough that a frame of a few pages cannot step over it into the mapping below.
constexpr std::size_t guard_bytes = std::size_t{64} << 10;

std::size_t page_size() noexcept {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

std::size_t round_up(std::size_t value, std::size_t unit) noexcept {
  return (value + unit - 1) / unit * unit;
}

}  // namespace

StackPool::StackPool(std::size_t stack_size) noexcept
    : guard_size_(round_up(guard_bytes, page_size())), stack_size_(round_up(stack_size, page_size())) {}

StackPool::~StackPool() {
  for (ThreadStack* stack : free_) {
    pthread_attr_destroy(&stack->attributes);
    munmap(stack->mapping, guard_size_ + stack_size_);
  }
}

ThreadStack* StackPool::acquire() noexcept {
  if (!free_.empty()) {
    ThreadStack* stack = free_.back();
    free_.pop_back();
    return stack;
  }
  const std::size_t length = guard_size_ + stack_size_;
  // Address space only: pages come when the thread first touches them.
  void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  if (mprotect(mapping, guard_size_, PROT_NONE) != 0) {
    munmap(mapping, length);
    return nullptr;
  }
  ThreadStack& stack = stacks_.emplace_back();
  stack.mapping = mapping;
  pthread_attr_init(&stack.attributes);
  pthread_attr_setstack(&stack.attributes, static_cast<char*>(mapping) + guard_size_, stack_size_);
  free_.reserve(stacks_.size());  // so that release() never allocates
  return &stack;
}

void StackPool::release(ThreadStack* stack) noexcept { free_.push_back(stack); }

}  // namespace quorl_test::detail
