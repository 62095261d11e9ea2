// Growable output bytes for the encoders and the conversion.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "platform/memory.h"

namespace encship::encoding {

// Growable bytes on malloc/realloc: a large buffer grows by remapping its
// pages instead of copying them, and capacity never written to costs no
// memory.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept
      : data_(other.data_),
        size_(other.size_),
        capacity_(other.capacity_),
        prepared_(other.prepared_),
        borrowed_(other.borrowed_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = other.prepared_ = 0;
    other.borrowed_ = false;
  }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(prepared_, other.prepared_);
    std::swap(borrowed_, other.borrowed_);
    return *this;
  }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer() {
    if (!borrowed_) std::free(data_);
  }

  // Empties the buffer and has it use `capacity` bytes at `data`, which
  // stay the lender's and must outlive their use here; it moves to memory
  // of its own only if it grows beyond them.
  void borrow(char* data, std::size_t capacity) {
    if (!borrowed_) std::free(data_);
    data_ = data;
    size_ = 0;
    capacity_ = prepared_ = capacity;
    borrowed_ = true;
  }

  // Room for at least `capacity` bytes in all, with the memory up to there
  // ready to be written.
  void reserve(std::size_t capacity) {
    if (capacity > capacity_) {
      std::size_t grown = capacity_ + capacity_ / 2;
      if (grown < capacity) grown = capacity;
      if (!move_to(grown)) throw std::bad_alloc();
    }
    if (capacity > prepared_ && capacity_ >= kPrepareStep) {
      // The pages ahead, a few megabytes at a time: far fewer page faults,
      // and at most one step of memory provided but not yet used.
      std::size_t until = std::min(capacity_, std::max(capacity, prepared_ + kPrepareStep));
      platform::prepare_for_writing(data_ + prepared_, until - prepared_);
      prepared_ = until;
    }
  }

  // Like reserve, but without growing beyond `capacity`; false if the
  // memory cannot be had.
  bool try_reserve_exactly(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    return move_to(capacity);
  }

  static constexpr std::size_t kPrepareStep = 8 << 20;

  char* data() { return data_; }
  char* end() { return data_ + size_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // Takes the bytes written up to `new_end` as part of the content.
  void commit(char* new_end) { size_ = static_cast<std::size_t>(new_end - data_); }
  void append(const char* bytes, std::size_t count) {
    reserve(size_ + count);
    if (count != 0) std::memcpy(data_ + size_, bytes, count);
    size_ += count;
  }
  void clear() { size_ = 0; }
  std::string_view view() const { return {data_ == nullptr ? "" : data_, size_}; }

 private:
  // Memory of its own for `capacity` bytes, the content kept; false if
  // none can be had.
  bool move_to(std::size_t capacity) {
    void* moved = borrowed_ ? std::malloc(capacity) : std::realloc(data_, capacity);
    if (moved == nullptr) return false;
    if (borrowed_) {
      if (size_ != 0) std::memcpy(moved, data_, size_);
      prepared_ = size_;
      borrowed_ = false;
    }
    data_ = static_cast<char*>(moved);
    capacity_ = capacity;
    return true;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t prepared_ = 0;  // bytes from the start already provided by the system
  bool borrowed_ = false;     // data_ is someone else's
};

}  // namespace encship::encoding
