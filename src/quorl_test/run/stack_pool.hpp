// Stacks for check threads, mapped once and reused: every check still gets a new thread,
// but the thread runs on a stack the pool mapped on first need instead of one the C
// library maps, protects and releases for each thread. Each stack has an inaccessible
// guard region below it, so an overflow faults there instead of writing into the memory
// below. A stack goes back to the pool only after the thread that ran on it has been
// joined; one whose thread never ends is never reused.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <deque>
#include <vector>

namespace quorl_test::detail {

// One mapped stack: the guard region, then the stack, and the thread attributes that make
// a new thread run on it.
struct ThreadStack {
  void* mapping = nullptr;
  pthread_attr_t attributes{};
};

class StackPool {
 public:
  // Stacks of `stack_size` bytes, rounded up to whole pages, each above a guard region.
  explicit StackPool(std::size_t stack_size) noexcept;
  // Unmaps the stacks given back; a stack still out stays mapped, since its thread may
  // still run on it.
  ~StackPool();
  StackPool(const StackPool&) = delete;
  StackPool& operator=(const StackPool&) = delete;

  // A stack no thread runs on, mapped now if none is free; nullptr when the system has no
  // memory for one.
  [[nodiscard]] ThreadStack* acquire() noexcept;
  // Gives back a stack whose thread has been joined, or that no thread was started on.
  void release(ThreadStack* stack) noexcept;

  [[nodiscard]] std::size_t stack_size() const noexcept { return stack_size_; }
  [[nodiscard]] std::size_t guard_size() const noexcept { return guard_size_; }
  [[nodiscard]] std::size_t mapped_count() const noexcept { return stacks_.size(); }

 private:
  std::size_t guard_size_;
  std::size_t stack_size_;
  std::deque<ThreadStack> stacks_;  // every stack mapped; a deque never moves them
  std::vector<ThreadStack*> free_;
};

}  // namespace quorl_test::detail
