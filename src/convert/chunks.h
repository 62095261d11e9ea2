// Memory for the chunks of the source and their results, the source read
// in chunks (the next one read ahead), and results written behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "convert/convert.h"
#include "convert/worker.h"
#include "core/error.h"
#include "encoding/transcode.h"
#include "platform/file.h"

namespace encship {

// The bytes left over by one piece of the source converted in pieces can
// be half a chunk at most: more, and the source is taken as it comes
// instead.
inline constexpr std::size_t kCarryLimit = kConvertChunkSize / 2;

// Memory for the chunks or pieces of a pass and their results, kept from
// the check to the conversion: fresh pages cost a fault each on first use,
// about as much as reading them full. For a source longer than a chunk,
// each chunk's buffer shares a large page with the room for its result,
// where the system has such pages (measured: 3 ms less for 50 MB).
class ChunkMemory {
 public:
  static constexpr std::size_t kLeftoverRoom = encoding::kLongestSequence;
  static_assert(kCarryLimit >= kLeftoverRoom);
  static constexpr std::size_t kCapacity = kCarryLimit + kConvertChunkSize;
  // Buffers, each with the room for its result: as many as the pieces
  // that take turns (one converted on either thread, one read ahead).
  static constexpr int kSlots = 3;

  explicit ChunkMemory(bool large) : large_(large) {}
  ~ChunkMemory();
  ChunkMemory(const ChunkMemory&) = delete;
  ChunkMemory& operator=(const ChunkMemory&) = delete;

  // kCapacity bytes, the same every time for the same `which`.
  char* buffer(int which);
  // The room for the result of buffer(which).
  encoding::ByteBuffer& output(int which);

 private:
  // The most bytes a conversion writes for one byte read (a single-byte
  // encoding into gb18030's four-byte sequences).
  static constexpr std::size_t kMostBytesOut = 4;
  // Room that the codecs ask for beyond the result itself, a block's
  // output ahead.
  static constexpr std::size_t kResultSlack = 4096;
  // A chunk and its result: the result of converting a chunk whole, at
  // its largest, fits beside it.
  static constexpr std::size_t kSlotSize = std::size_t{2} << 20;
  static_assert(kCapacity * kMostBytesOut + kResultSlack <= kSlotSize - kCapacity);
  static constexpr std::size_t kBlockSize = kSlots * kSlotSize;

  char* large_slot(int which);

  bool large_;
  char* block_ = nullptr;  // kBlockSize bytes, where large_
  std::unique_ptr<char[]> buffers_[kSlots];
  bool lent_[kSlots] = {};
  encoding::ByteBuffer outputs_[kSlots];
};

// Whether the source is a file longer than a chunk, worth the large pages
// of ChunkMemory: the first touch of one costs more than a few small ones.
bool spans_chunks(platform::FileHandle& source);

// The source read from its start in chunks; with `overlap`, the next one
// is read ahead, into a second buffer, while the last is in use. A chunk
// starts with the bytes that the previous one left unused (a character cut
// at its end).
class Chunks {
 public:
  // `done`: bytes of the file already taken by other means.
  Chunks(platform::FileHandle& file, bool overlap, ChunkMemory& memory, std::uint64_t done = 0)
      : file_(file),
        current_(memory.buffer(0)),
        next_(overlap ? memory.buffer(1) : current_),
        total_(done),
        reader_(overlap) {}

  // Takes the next kConvertChunkSize bytes, fewer only at the end.
  Result<void> read();

  std::string_view bytes() const { return {data_, size_}; }
  // Whether the chunk read last is the end of the file.
  bool at_end() const { return at_end_; }
  // The bytes taken so far.
  std::uint64_t total() const { return total_; }

  // Keeps the bytes from `count` on for the next chunk.
  void use(std::size_t count) {
    data_ += count;
    size_ -= count;
  }

 private:
  static constexpr std::size_t kLeftoverRoom = ChunkMemory::kLeftoverRoom;

  // Starts reading the chunk after the current one into `next_`.
  void read_ahead();

  platform::FileHandle& file_;
  char* current_;
  char* next_;  // the same as current_ without overlap
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::uint64_t total_;
  bool at_end_ = false;
  bool reading_ = false;
  std::expected<std::size_t, platform::OsError> got_ = 0;
  // Last, so that it stops before the file goes: no read is left running
  // once the chunks are gone.
  Worker reader_;
};

// Converted chunks written to a file; with `overlap`, while the next is
// being converted, two buffers taking turns.
class WriteBehind {
 public:
  WriteBehind(platform::FileHandle& file, bool overlap, ChunkMemory& memory)
      : file_(file),
        buffers_{&memory.output(0), &memory.output(overlap ? 1 : 0)},
        writer_(overlap) {
    buffer().clear();
  }

  // Where to put the next converted bytes.
  encoding::ByteBuffer& buffer() { return *buffers_[current_]; }

  // Starts writing buffer() and hands out the other one, once its own
  // write has ended; fails with an earlier write's error.
  Result<void> flush();

  // Waits for the last write.
  Result<void> finish();

 private:
  platform::FileHandle& file_;
  encoding::ByteBuffer* buffers_[2];
  int current_ = 0;
  Result<void> written_;
  Worker writer_;  // last: stops first
};

}  // namespace encship
