#include "encoding/vector/cpu.h"

#include <array>
#include <atomic>
#include <cstddef>

#if defined(__x86_64__) && defined(__clang__)
#include <cpuid.h>
#endif

namespace encship::encoding {
namespace {

#if defined(__x86_64__)

// This clang's check knows no "lzcnt": the bit of CPUID that it reads.
#if defined(__clang__)
bool has_lzcnt() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_LZCNT) != 0;
}
#else
bool has_lzcnt() { return __builtin_cpu_supports("lzcnt") != 0; }
#endif

// Every set that the lists name, and how the processor is asked for it
// (for the vector sets, the compiler's check also asks whether the system
// keeps the registers' state).
struct InstructionSet {
  std::string_view name;
  bool (*present)();
};
#define ENCSHIP_ASK(name)                                  \
  InstructionSet {                                         \
    name, [] { return __builtin_cpu_supports(name) != 0; } \
  }
const InstructionSet kKnown[] = {
    ENCSHIP_ASK("avx2"),        ENCSHIP_ASK("bmi"),          ENCSHIP_ASK("bmi2"),
    {"lzcnt", has_lzcnt},       ENCSHIP_ASK("popcnt"),       ENCSHIP_ASK("avx512f"),
    ENCSHIP_ASK("avx512bw"),    ENCSHIP_ASK("avx512vl"),     ENCSHIP_ASK("avx512vbmi"),
    ENCSHIP_ASK("avx512vbmi2"), ENCSHIP_ASK("avx512bitalg"),
};
#undef ENCSHIP_ASK

#endif

// Whether the processor has every set of the list.
bool has_all(std::string_view list) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    if (processor_has(list.substr(0, comma)) != true) return false;
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
  }
  return true;
}

// What the processor runs, asked once: per level, then AVX-512 with BITALG.
struct Found {
  std::array<bool, 3> levels;
  bool avx512_bitalg;
};

// Inlined where it is asked, so that asking costs what the checks of
// each kernel cost before: one call.
[[gnu::always_inline]] inline const Found& found() {
  static const Found found{{true, has_all(ENCSHIP_AVX2_SETS), has_all(ENCSHIP_AVX512_SETS)},
                           has_all(ENCSHIP_AVX512_BITALG_SETS)};
  return found;
}

std::atomic<VectorLevel> limit{VectorLevel::Avx512};

}  // namespace

std::string_view instruction_sets(VectorLevel level) {
  switch (level) {
    case VectorLevel::None: return "";
    case VectorLevel::Avx2: return ENCSHIP_AVX2_SETS;
    case VectorLevel::Avx512: return ENCSHIP_AVX512_SETS;
  }
  return "";
}

std::optional<bool> processor_has(std::string_view set) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  for (const InstructionSet& known : kKnown)
    if (known.name == set) return known.present();
#endif
  return std::nullopt;
}

bool vector_level_usable(VectorLevel level) {
  return limit.load(std::memory_order_relaxed) >= level &&
         found().levels[static_cast<std::size_t>(level)];
}

bool avx512_bitalg_usable() {
  return limit.load(std::memory_order_relaxed) >= VectorLevel::Avx512 && found().avx512_bitalg;
}

void set_vector_limit(VectorLevel level) { limit.store(level, std::memory_order_relaxed); }

}  // namespace encship::encoding
