// apply_relocations: all or nothing without a copy of the image. Whether a relocation fails
// depends only on the image's size, its offset, type and value and the image base, never on
// the bytes in the image (see passes in <quorl_elf/detail/relocation_impl.hpp>), and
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
  // The check pass reads each type's limits from a table instead of switching on the type,
  // so that a table of mixed types costs no mispredicted jump per relocation.
  bool all_pass = true;
  for (const Relocation& r : relocations) {
    const std::size_t row = r.type < detail::howtos.size() ? r.type : detail::howtos.size();
    all_pass &= detail::passes(detail::limits[row], image.size(), r.offset, r.value, image_base);
  }
  if (!all_pass) [[unlikely]] {
    // The same tests once more, through check_relocation, for the first failure and its error.
    for (std::size_t index = 0; index < relocations.size(); ++index) {
      const Relocation& r = relocations[index];
      Result<void> checked = check_relocation(image.size(), r.offset, r.type, r.value, image_base);
      if (!checked) return std::unexpected(BatchError{index, std::move(checked.error())});
    }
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
