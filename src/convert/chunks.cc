/*
 * Hands out buffers, fills them from the source and writes results from them. A Worker runs each
 * read and write, and its outcome is looked at only after wait(), since the job itself sets got_
 * or written_.
 */
#include "convert/chunks.h"

#include <cstring>
#include <span>
#include <utility>

#include "convert/file_io.h"
#include "platform/memory.h"

namespace encship {

ChunkMemory::~ChunkMemory() { platform::release_working_memory(block_, kBlockSize); }

char* ChunkMemory::buffer(int which) {
  if (char* slot = large_slot(which)) return slot;
  if (!buffers_[which]) buffers_[which] = std::make_unique_for_overwrite<char[]>(kCapacity);
  return buffers_[which].get();
}

encoding::ByteBuffer& ChunkMemory::output(int which) {
  // The result's room begins right after the chunk's kCapacity bytes in the same slot, and is lent
  // once.
  if (char* slot = large_slot(which); slot != nullptr && !lent_[which]) {
    outputs_[which].borrow(slot + kCapacity, kSlotSize - kCapacity);
    lent_[which] = true;
  }
  return outputs_[which];
}

char* ChunkMemory::large_slot(int which) {
  if (!large_) return nullptr;
  if (block_ == nullptr) {
    block_ = platform::allocate_working_memory(kBlockSize);
    if (block_ == nullptr) {
      // Later calls then go straight to the separate buffers.
      large_ = false;
      return nullptr;
    }
  }
  return block_ + which * kSlotSize;
}

bool spans_chunks(platform::FileHandle& source) {
  auto size = platform::regular_file_size(source);
  return size && *size && **size > kConvertChunkSize;
}

Result<void> Chunks::read() {
  // The bytes left unused go just before the new ones.
  char* fresh = next_ + kLeftoverRoom;
  if (size_ > kLeftoverRoom)
    return std::unexpected(RunError::message("Unused bytes exceed a character"));
  // A read already running writes only from fresh on, so the leftover can move in before it.
  // Without overlap both ranges lie in one buffer, hence memmove.
  if (size_ != 0) std::memmove(fresh - size_, data_, size_);
  if (!reading_) read_ahead();
  reader_.wait();
  reading_ = false;
  if (!got_) return std::unexpected(RunError::system(got_.error()));
  data_ = fresh - size_;
  size_ += *got_;
  total_ += *got_;
  // A file of exactly one chunk needs a second read, which gets 0 bytes.
  at_end_ = *got_ < kConvertChunkSize;
  std::swap(current_, next_);
  if (!at_end_ && current_ != next_) read_ahead();
  return {};
}

void Chunks::read_ahead() {
  char* into = next_ + kLeftoverRoom;
  reading_ = true;
  reader_.start(
      [this, into] { got_ = read_full(file_, std::span<char>(into, kConvertChunkSize)); });
}

Result<void> WriteBehind::flush() {
  writer_.wait();
  if (!written_) return std::move(written_);
  encoding::ByteBuffer& full = buffer();
  // The buffer is captured before current_ changes; calling buffer() inside the job could pick the
  // other one.
  writer_.start([this, &full] { written_ = write_all(file_, full.view()); });
  // Without overlap the write has ended, and the other buffer is the same.
  current_ ^= 1;
  buffer().clear();
  return {};
}

Result<void> WriteBehind::finish() {
  writer_.wait();
  return std::move(written_);
}

}  // namespace encship
