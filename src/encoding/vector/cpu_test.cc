// The run-time check against the lists the kernels are compiled for, and
// against the processor's own word (CPUID, and whether the system keeps
// the vector registers' state): each level runs exactly where the
// processor has every set of its list. The emulated runs of these tests
// (tests/CMakeLists.txt) put that to processors that lack some sets.
#include "encoding/vector/cpu.h"

#include <algorithm>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <gtest/gtest.h>

namespace encship::encoding {
namespace {

std::vector<std::string_view> sets_of(std::string_view list) {
  std::vector<std::string_view> sets;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    sets.push_back(list.substr(0, comma));
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
  }
  return sets;
}

const std::pair<const char*, std::string_view> kLists[] = {
    {"AVX2", ENCSHIP_AVX2_SETS},
    {"AVX-512", ENCSHIP_AVX512_SETS},
    {"AVX-512 with BITALG", ENCSHIP_AVX512_BITALG_SETS},
};

#if defined(__x86_64__)

// The register state the system must keep for a set: none, the AVX
// registers (XCR0 bits 1 and 2), or the AVX-512 ones as well (bits 5 to 7).
constexpr unsigned kNoState = 0, kAvxState = 0x06, kAvx512State = 0xE6;

struct CpuidBit {
  std::string_view set;
  unsigned leaf;
  bool in_ecx;  // else EBX
  unsigned bit;
  unsigned state;
};

const CpuidBit kCpuid[] = {
    {"popcnt", 1, true, 23, kNoState},
    {"bmi", 7, false, 3, kNoState},
    {"bmi2", 7, false, 8, kNoState},
    {"lzcnt", 0x80000001, true, 5, kNoState},
    {"avx2", 7, false, 5, kAvxState},
    {"avx512f", 7, false, 16, kAvx512State},
    {"avx512bw", 7, false, 30, kAvx512State},
    {"avx512vl", 7, false, 31, kAvx512State},
    {"avx512vbmi", 7, true, 1, kAvx512State},
    {"avx512vbmi2", 7, true, 6, kAvx512State},
    {"avx512bitalg", 7, true, 12, kAvx512State},
};

unsigned kept_state() {
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) return 0;
  unsigned low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return low;
}

// The processor's own word on a set, read without the check under test.
bool cpuid_has(std::string_view set) {
  for (const CpuidBit& entry : kCpuid) {
    if (entry.set != set) continue;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(entry.leaf, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    unsigned word = entry.in_ecx ? ecx : ebx;
    return (word >> entry.bit & 1) != 0 && (kept_state() & entry.state) == entry.state;
  }
  ADD_FAILURE() << "no CPUID bit for " << set;
  return false;
}

TEST(CpuLevels, EachListedSetIsCheckedAsTheProcessorTellsIt) {
  for (const auto& [level, list] : kLists) {
    for (std::string_view set : sets_of(list)) {
      std::optional<bool> has = processor_has(set);
      ASSERT_TRUE(has.has_value())
          << level << " lists " << set << ", which the check does not know";
      EXPECT_EQ(*has, cpuid_has(set)) << set;
    }
  }
}

TEST(CpuLevels, UsableExactlyWhereTheProcessorHasEverySetOfTheList) {
  auto has_every_set = [](std::string_view list) {
    std::vector<std::string_view> sets = sets_of(list);
    return std::all_of(sets.begin(), sets.end(), cpuid_has);
  };
  EXPECT_TRUE(vector_level_usable(VectorLevel::None));
  EXPECT_EQ(vector_level_usable(VectorLevel::Avx2), has_every_set(ENCSHIP_AVX2_SETS));
  EXPECT_EQ(vector_level_usable(VectorLevel::Avx512), has_every_set(ENCSHIP_AVX512_SETS));
  EXPECT_EQ(avx512_bitalg_usable(), has_every_set(ENCSHIP_AVX512_BITALG_SETS));
  EXPECT_EQ(instruction_sets(VectorLevel::Avx2), ENCSHIP_AVX2_SETS);
  EXPECT_EQ(instruction_sets(VectorLevel::Avx512), ENCSHIP_AVX512_SETS);
}

#endif

// A level's paths fall back on the loops of the levels below, which must
// then run too.
TEST(CpuLevels, EachListHoldsTheListsBelowIt) {
  for (std::size_t k = 1; k < std::size(kLists); ++k) {
    std::vector<std::string_view> higher = sets_of(kLists[k].second);
    for (std::string_view set : sets_of(kLists[k - 1].second))
      EXPECT_NE(std::find(higher.begin(), higher.end(), set), higher.end())
          << kLists[k].first << " lacks " << set << " of " << kLists[k - 1].first;
  }
}

// The tests that compare the levels' results depend on the cap.
TEST(CpuLevels, CapStopsTheLevelsAboveIt) {
  const bool avx2 = vector_level_usable(VectorLevel::Avx2);
  set_vector_limit(VectorLevel::Avx2);
  EXPECT_FALSE(vector_level_usable(VectorLevel::Avx512));
  EXPECT_FALSE(avx512_bitalg_usable());
  EXPECT_EQ(vector_level_usable(VectorLevel::Avx2), avx2);
  set_vector_limit(VectorLevel::None);
  EXPECT_FALSE(vector_level_usable(VectorLevel::Avx2));
  EXPECT_TRUE(vector_level_usable(VectorLevel::None));
  set_vector_limit(VectorLevel::Avx512);
  EXPECT_EQ(vector_level_usable(VectorLevel::Avx2), avx2);
}

}  // namespace
}  // namespace encship::encoding
