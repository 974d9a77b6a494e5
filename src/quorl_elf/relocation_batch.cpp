// apply_relocations: all or nothing without a copy of the image. Whether a relocation fails
// depends only on the image's size, its offset, type and value and the image base, never on
// the bytes in the image (see with_field in <quorl_elf/detail/relocation_impl.hpp>), and
// applying one does not change the size. So a first pass that checks every relocation
// decides the outcome of the whole batch, and the second pass, which stores, cannot fail.
#include <cstddef>
#include <expected>
#include <span>
#include <utility>

#include <quorl_elf/relocation.hpp>

namespace quorl_elf {

std::expected<void, BatchError> apply_relocations(std::span<std::uint8_t> image,
                                                  std::span<const Relocation> relocations,
                                                  std::uint32_t image_base) noexcept {
  for (std::size_t index = 0; index < relocations.size(); ++index) {
    const Relocation& r = relocations[index];
    Result<void> checked = check_relocation(image.size(), r.offset, r.type, r.value, image_base);
    if (!checked) [[unlikely]]
      return std::unexpected(BatchError{index, std::move(checked.error())});
  }
  std::uint8_t* const data = image.data();
  for (const Relocation& r : relocations) {
    detail::dispatch(
        r.type,
        [&](auto type) { detail::store_checked<decltype(type)::value>(data, r.offset, r.value, image_base); },
        [] {});
  }
  return {};
}

}  // namespace quorl_elf
