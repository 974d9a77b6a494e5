// Speed of apply_relocation: one call per defined type, and a batch of 1,000,000 mixed
// relocations over a 16 MiB image three ways: a loop of apply_relocation calls, one
// apply_relocations call (all or nothing), and a loop that does the same stores with no
// checks. After the run it prints the ratios of the three batches.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <quorl_elf/quorl_elf.hpp>

namespace {

constexpr std::uint32_t image_base = 0x4C000;

void BM_ApplyRelocation(benchmark::State& state) {
  const auto type = static_cast<std::uint32_t>(state.range(0));
  const std::uint64_t value = state.range(1);
  std::vector<std::uint8_t> image(64, 0x5A);
  std::uint64_t offset = 0;
  for (auto _ : state) {
    auto result = quorl_elf::apply_relocation(image, offset, type, value, image_base);
    benchmark::DoNotOptimize(result);
    offset = (offset + 8) & 31;
  }
  benchmark::ClobberMemory();
}
BENCHMARK(BM_ApplyRelocation)
    ->ArgNames({"type", "value"})
    ->Args({0, 0})
    ->Args({1, 0xAB})
    ->Args({2, 0x1234})
    ->Args({3, 0xABCDE})
    ->Args({4, 0x12345678})
    ->Args({5, 0x0123456789ABCDEF})
    ->Args({6, 0x50000})
    ->Args({7, 0x50120})
    ->Args({8, 0x50120})
    ->Args({9, 0x50000})
    ->Args({14, 0x7FFF8})
    ->Args({15, 0xFFFF0})
    ->Args({16, 0x1FFFE0})
    ->Args({17, 0x1FFFFF});

// The error path end to end: the failing call builds its message, then it is rendered.
void BM_ErrorBuildAndRender(benchmark::State& state) {
  std::vector<std::uint8_t> image(8);
  std::ostringstream sink;
  for (auto _ : state) {
    auto result = quorl_elf::apply_relocation(image, 0, 8, 0x200000, image_base);
    sink.str({});
    sink << result.error();
    benchmark::DoNotOptimize(sink);
  }
}
BENCHMARK(BM_ErrorBuildAndRender);

// Debug rendering of a 1 KiB message mixing ASCII, escapes, accented and combining letters,
// CJK, emoji, control characters and an invalid byte.
void BM_RenderMixed1KiB(benchmark::State& state) {
  const std::string piece =
      "reloc \"sym\"\t0x4c0e0 caf\xC3\xA9 e\xCC\x81 \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80 \x1b\x80\n";
  std::string message;
  while (message.size() + piece.size() <= 1024) message += piece;
  message.resize(1024, 'x');
  const auto error = quorl_elf::ElfError::tool(message);
  std::ostringstream sink;
  for (auto _ : state) {
    sink.str({});
    sink << error;
    benchmark::DoNotOptimize(sink);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_RenderMixed1KiB);

using quorl_elf::Relocation;

constexpr std::size_t image_size = 16u << 20;
constexpr std::size_t batch_size = 1'000'000;

// Mixed defined types with random in-bounds offsets and values every type accepts.
const std::vector<Relocation>& batch() {
  static const std::vector<Relocation> relocations = [] {
    std::mt19937_64 rng(42);
    constexpr std::uint32_t types[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15, 16, 17};
    std::vector<Relocation> out;
    out.reserve(batch_size);
    for (std::size_t i = 0; i < batch_size; ++i) {
      const std::uint32_t type = types[rng() % std::size(types)];
      const std::uint64_t r = rng();
      std::uint64_t value = 0;
      switch (type) {
        case 1:
          value = r & 0xFF;
          break;
        case 2:
          value = r & 0xFFFF;
          break;
        case 3:
          value = r & 0xFFFFF;
          break;
        case 4:
          value = r & 0xFFFFFFFF;
          break;
        case 5:
          value = r;
          break;
        case 6:
        case 9:
          value = image_base + (r & 0x3FFFC);
          break;
        case 7:
          value = r & 0xFFFFC;
          break;
        case 8:
          value = r & 0x1FFFFC;
          break;
        case 14:
          value = r & 0x7FFF8;
          break;
        case 15:
          value = r & 0xFFFF0;
          break;
        case 16:
          value = r & 0x1FFFE0;
          break;
        default:
          value = r & 0x1FFFFF;
          break;
      }
      out.push_back({(rng() % (image_size - 8)), type, value});
    }
    return out;
  }();
  return relocations;
}

void BM_BatchChecked(benchmark::State& state) {
  const auto& relocations = batch();
  std::vector<std::uint8_t> image(image_size, 0x5A);
  for (auto _ : state) {
    bool ok = true;
    for (const auto& r : relocations) {
      ok &= quorl_elf::apply_relocation(image, r.offset, r.type, r.value, image_base).has_value();
    }
    if (!ok) state.SkipWithError("a relocation of the batch failed");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * relocations.size()));
}
BENCHMARK(BM_BatchChecked)->Unit(benchmark::kMillisecond);

// The same relocations through one apply_relocations call: a pass that checks them all,
// then a pass that stores.
void BM_BatchAllOrNothing(benchmark::State& state) {
  const auto& relocations = batch();
  std::vector<std::uint8_t> image(image_size, 0x5A);
  for (auto _ : state) {
    if (!quorl_elf::apply_relocations(image, relocations, image_base)) {
      state.SkipWithError("a relocation of the batch failed");
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * relocations.size()));
}
BENCHMARK(BM_BatchAllOrNothing)->Unit(benchmark::kMillisecond);

std::uint32_t load32(const std::uint8_t* at) {
  std::uint32_t w;
  std::memcpy(&w, at, 4);
  return w;
}
template <class T>
void store(std::uint8_t* at, T v) {
  std::memcpy(at, &v, sizeof v);
}

// The same stores and field arithmetic as the checked batch, with no test at all
// (little-endian host assumed, as the benchmark machine is).
void BM_BatchUnchecked(benchmark::State& state) {
  const auto& relocations = batch();
  std::vector<std::uint8_t> image(image_size, 0x5A);
  for (auto _ : state) {
    for (const auto& r : relocations) {
      std::uint8_t* at = image.data() + r.offset;
      const std::uint64_t v = r.value;
      switch (r.type) {
        case 1:
          *at = static_cast<std::uint8_t>(v);
          break;
        case 2:
          store(at, static_cast<std::uint16_t>(v));
          break;
        case 3:
          store(at, (load32(at) & ~0xFFFFFu) | static_cast<std::uint32_t>(v));
          break;
        case 4:
          store(at, static_cast<std::uint32_t>(v));
          break;
        case 5:
          store(at, v);
          break;
        case 6:
          store(at, static_cast<std::uint16_t>((v - image_base) >> 2));
          break;
        case 7:
          store(at, (load32(at) & ~0x3FFFFu) | static_cast<std::uint32_t>(v >> 2));
          break;
        case 8:
          store(at, (load32(at) & ~0x7FFFFu) | static_cast<std::uint32_t>(v >> 2));
          break;
        case 9: {
          const auto s = static_cast<std::uint32_t>((v - image_base) >> 2);
          store(at, (load32(at) & 0xFFF0F000u) | ((s & 0xF000u) << 4) | (s & 0xFFFu));
          break;
        }
        case 14:
          store(at, static_cast<std::uint16_t>(v >> 3));
          break;
        case 15:
          store(at, static_cast<std::uint16_t>(v >> 4));
          break;
        case 16:
          store(at, static_cast<std::uint16_t>(v >> 5));
          break;
        default:
          store(at, (load32(at) & ~0x1FFFFFu) | static_cast<std::uint32_t>(v));
          break;
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * relocations.size()));
}
BENCHMARK(BM_BatchUnchecked)->Unit(benchmark::kMillisecond);

// Console output as usual, plus the three batch times kept for the ratio lines: the medians
// when the run has repetitions (use --benchmark_repetitions=N with
// --benchmark_enable_random_interleaving=true on a busy machine), else the single runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  double checked = 0;
  double all_or_nothing = 0;
  double unchecked = 0;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.run_name.function_name;
      double* slot = name == "BM_BatchChecked"        ? &checked
                     : name == "BM_BatchAllOrNothing" ? &all_or_nothing
                     : name == "BM_BatchUnchecked"    ? &unchecked
                                                      : nullptr;
      if (slot == nullptr) continue;
      if (median) {
        *slot = run.GetAdjustedRealTime();
        medians_ = true;
      } else if (!medians_) {
        *slot = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  bool medians_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.checked > 0 && reporter.unchecked > 0) {
    std::printf("batch ratio checked/unchecked: %.3f (goal <= 1.3)\n", reporter.checked / reporter.unchecked);
  }
  if (reporter.all_or_nothing > 0 && reporter.checked > 0) {
    std::printf("batch ratio all-or-nothing/checked: %.3f (goal <= 1.2)\n",
                reporter.all_or_nothing / reporter.checked);
  }
  if (reporter.all_or_nothing > 0 && reporter.unchecked > 0) {
    std::printf("batch ratio all-or-nothing/unchecked: %.3f\n", reporter.all_or_nothing / reporter.unchecked);
  }
  return 0;
}
