// A cap on the vector instructions the codecs may use, so that tests can
// run the AVX2 and per-character paths on a machine that has AVX-512. The
// program never sets it: each codec still asks the processor once and
// takes what it has.
#pragma once

#include <atomic>

namespace encship::encoding {

enum class VectorLevel { None, Avx2, Avx512 };

inline std::atomic<VectorLevel> vector_limit{VectorLevel::Avx512};

// For tests only.
inline void set_vector_limit(VectorLevel level) { vector_limit.store(level, std::memory_order_relaxed); }

// Whether paths of `level` may run; read where a path is chosen, not per byte.
inline bool vector_level_allowed(VectorLevel level) {
  return vector_limit.load(std::memory_order_relaxed) >= level;
}

}  // namespace encship::encoding
