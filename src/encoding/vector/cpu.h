// The vector instructions the kernels use, in levels, and the one place
// that asks the processor for them. Each level's instruction sets are
// written once, below: its functions are compiled for that list (through
// its ENCSHIP_TARGET_* macro) and run only where the processor has every
// set of it. A set compiled for but not checked can run as another
// instruction on a processor without it (LZCNT runs as BSR, which counts
// from the other end) and give wrong results there.
#pragma once

#include <optional>
#include <string_view>

namespace encship::encoding {

// Lowest first; each level's list holds the lists of those below it, so
// that a path of a level may fall back on the loops of a lower one.
enum class VectorLevel { None, Avx2, Avx512 };

// The instruction sets of each level, as the target attribute and the
// run-time check both take them.
#define ENCSHIP_AVX2_SETS "avx2,bmi,bmi2,lzcnt,popcnt"
#define ENCSHIP_AVX512_SETS ENCSHIP_AVX2_SETS ",avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2"
// The encoders' 64-byte check also shuffles bits: AVX-512 code with one
// set more, run where the processor has it and the AVX-512 level runs.
#define ENCSHIP_AVX512_BITALG_SETS ENCSHIP_AVX512_SETS ",avx512bitalg"

#define ENCSHIP_TARGET_AVX2 __attribute__((target(ENCSHIP_AVX2_SETS)))
#define ENCSHIP_TARGET_AVX512 __attribute__((target(ENCSHIP_AVX512_SETS)))
#define ENCSHIP_TARGET_AVX512_BITALG __attribute__((target(ENCSHIP_AVX512_BITALG_SETS)))

// The list of a level ("" for None).
std::string_view instruction_sets(VectorLevel level);

// Whether the functions of `level` may run: the processor has every set
// of its list (asked once), and no cap below the level is set. Asked where
// a path is chosen, not per byte.
bool vector_level_usable(VectorLevel level);

// The same for the functions of ENCSHIP_TARGET_AVX512_BITALG.
bool avx512_bitalg_usable();

// Whether the processor has one set of the lists, by its name there;
// nothing for a name the check does not know (and so never passes).
std::optional<bool> processor_has(std::string_view set);

// Caps the levels that may run, so that tests can run the AVX2 and the
// per-character paths on a machine that has AVX-512. The program never
// sets it: each path takes what the processor has.
void set_vector_limit(VectorLevel level);

}  // namespace encship::encoding
