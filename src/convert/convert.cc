#include "convert/convert.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "encoding/transcode.h"
#include "convert/worker.h"
#include "core/step_log.h"
#include "platform/file.h"

namespace encship {
namespace {

using encoding::TranscodeFault;

RunError decode_error() { return RunError::message("Failed to decode input file"); }
RunError encode_error() { return RunError::message("Failed to encode to output file"); }

Result<void> check_path(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return std::unexpected(RunError::wrapped(ErrorKind::InvalidInput, platform::kPathWithNulText));
  return {};
}

Result<void> write_all(platform::FileHandle& file, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = platform::write_some(file, std::span<const char>(bytes.data(), bytes.size()));
    if (!written) return std::unexpected(RunError::system(written.error()));
    if (*written == 0)
      return std::unexpected(RunError::wrapped(ErrorKind::WriteZero, "failed to write whole buffer"));
    bytes.remove_prefix(*written);
  }
  return {};
}

// A new `tmp` may be read by no one who may not read the source.
Result<platform::FileHandle> create_tmp(const std::string& tmp,
                                        const platform::FileIdentity& source) {
  if (auto checked = check_path(tmp); !checked) return std::unexpected(std::move(checked.error()));
  // Its owner may always write it, so that the next run can replace it.
  auto created = platform::create_file(tmp, source.permissions | 0200);
  if (!created) return std::unexpected(RunError::system(created.error()));
  return std::move(*created);
}

// Reads up to `bytes.size()` bytes, fewer only at the end of the file.
std::expected<std::size_t, platform::OsError> read_full(platform::FileHandle& file,
                                                        std::span<char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto got = platform::read_some(file, bytes.subspan(done));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

// Whether converting takes long enough that reading and writing are
// better done beside it, on another processor: true of the multi-byte
// East Asian codecs. The others convert about as fast as the files are
// read and written, and handing chunks between processors costs them
// more than it saves.
bool worth_overlapping(TextEncoding from, TextEncoding to) {
  auto slow = [](TextEncoding encoding) {
    return encoding.id() >= EncodingId::Gbk && encoding.id() <= EncodingId::EucKr;
  };
  return slow(from) || slow(to);
}

// The bytes left over by one piece of the source converted in pieces can
// be half a chunk at most: more, and the source is taken as it comes
// instead.
constexpr std::size_t kCarryLimit = kConvertChunkSize / 2;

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

  explicit ChunkMemory(bool large) : large_(large) {}
  ~ChunkMemory() { platform::release_working_memory(block_, kBlockSize); }
  ChunkMemory(const ChunkMemory&) = delete;
  ChunkMemory& operator=(const ChunkMemory&) = delete;

  char* buffer(int which) {
    if (char* slot = large_slot(which)) return slot;
    if (!buffers_[which]) buffers_[which] = std::make_unique_for_overwrite<char[]>(kCapacity);
    return buffers_[which].get();
  }

  encoding::ByteBuffer& output(int which) {
    if (char* slot = large_slot(which); slot != nullptr && !lent_[which]) {
      outputs_[which].borrow(slot + kCapacity, kSlotSize - kCapacity);
      lent_[which] = true;
    }
    return outputs_[which];
  }

 private:
  // A chunk and its result: the result of converting a chunk whole, at
  // its largest (4 bytes out for one in), fits beside it.
  static constexpr std::size_t kSlotSize = std::size_t{2} << 20;
  static_assert(kCapacity * 4 + 4096 <= kSlotSize - kCapacity);
  static constexpr std::size_t kBlockSize = 3 * kSlotSize;

  char* large_slot(int which) {
    if (!large_) return nullptr;
    if (block_ == nullptr) {
      block_ = platform::allocate_working_memory(kBlockSize);
      if (block_ == nullptr) {
        large_ = false;
        return nullptr;
      }
    }
    return block_ + which * kSlotSize;
  }

  bool large_;
  char* block_ = nullptr;  // kBlockSize bytes, where large_
  std::unique_ptr<char[]> buffers_[3];
  bool lent_[3] = {};
  encoding::ByteBuffer outputs_[3];
};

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
  Result<void> read() {
    // The bytes left unused go just before the new ones.
    char* fresh = next_ + kLeftoverRoom;
    if (size_ > kLeftoverRoom) return std::unexpected(RunError::message("Unused bytes exceed a character"));
    if (size_ != 0) std::memmove(fresh - size_, data_, size_);
    if (!reading_) read_ahead();
    reader_.wait();
    reading_ = false;
    if (!got_) return std::unexpected(RunError::system(got_.error()));
    data_ = fresh - size_;
    size_ += *got_;
    total_ += *got_;
    at_end_ = *got_ < kConvertChunkSize;
    std::swap(current_, next_);
    if (!at_end_ && current_ != next_) read_ahead();
    return {};
  }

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
  void read_ahead() {
    char* into = next_ + kLeftoverRoom;
    reading_ = true;
    reader_.start([this, into] { got_ = read_full(file_, std::span<char>(into, kConvertChunkSize)); });
  }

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
      : file_(file), buffers_{&memory.output(0), &memory.output(overlap ? 1 : 0)}, writer_(overlap) {
    buffer().clear();
  }

  // Where to put the next converted bytes.
  encoding::ByteBuffer& buffer() { return *buffers_[current_]; }

  // Starts writing buffer() and hands out the other one, once its own
  // write has ended; fails with an earlier write's error.
  Result<void> flush() {
    writer_.wait();
    if (!written_) return std::move(written_);
    encoding::ByteBuffer& full = buffer();
    writer_.start([this, &full] { written_ = write_all(file_, full.view()); });
    // Without overlap the write has ended, and the other buffer is the same.
    current_ ^= 1;
    buffer().clear();
    return {};
  }

  // Waits for the last write.
  Result<void> finish() {
    writer_.wait();
    return std::move(written_);
  }

 private:
  platform::FileHandle& file_;
  encoding::ByteBuffer* buffers_[2];
  int current_ = 0;
  Result<void> written_;
  Worker writer_;  // last: stops first
};

// Whether the source is a file longer than a chunk, worth the large pages
// of ChunkMemory: the first touch of one costs more than a few small ones.
bool spans_chunks(platform::FileHandle& source) {
  auto size = platform::regular_file_size(source);
  return size && *size && **size > kConvertChunkSize;
}

// The source converted into memory, a chunk at a time: only the result is
// held whole.
Result<void> convert_into_memory(platform::FileHandle& source, TextEncoding from, TextEncoding to,
                                 encoding::ByteBuffer& converted) {
  encoding::Transcoder transcoder(from, to);
  ChunkMemory memory(spans_chunks(source));
  Chunks chunks(source, worth_overlapping(from, to), memory);
  do {
    if (auto read = chunks.read(); !read) return read;
    chunks.use(transcoder.feed(chunks.bytes(), chunks.at_end(), &converted));
    if (transcoder.fault() == TranscodeFault::Decode) return std::unexpected(decode_error());
  } while (!chunks.at_end());
  if (transcoder.fault() == TranscodeFault::Encode) return std::unexpected(encode_error());
  return {};
}

// The whole result at once, for sources that cannot be read twice (pipes,
// devices).
Result<void> convert_in_memory(platform::FileHandle source, const platform::FileIdentity& identity,
                               const std::string& tmp, TextEncoding from, TextEncoding to) {
  encoding::ByteBuffer converted;
  if (auto read = convert_into_memory(source, from, to, converted); !read) return read;
  source.close();
  auto created = create_tmp(tmp, identity);
  if (!created) return std::unexpected(std::move(created.error()));
  // The handle closes the file on every way out of here.
  return write_all(*created, converted.view());
}

// A `tmp` that is the source itself: the same file (its links, owner and
// permissions) ends up holding the result. The whole result is made in
// memory first, and the room for it is secured before the file's first
// byte changes, so that a full disk leaves it as it was; only a failure
// while the bytes are being written can leave it part old, part new.
Result<void> convert_in_place(platform::FileHandle source, const std::string& path,
                              TextEncoding from, TextEncoding to) {
  encoding::ByteBuffer converted;
  if (auto read = convert_into_memory(source, from, to, converted); !read) return read;
  source.close();
  auto file = platform::open_for_overwriting(path);
  if (!file) return std::unexpected(RunError::system(file.error()));
  if (auto reserved = platform::reserve_space(*file, converted.view().size()); !reserved)
    return std::unexpected(RunError::system(reserved.error()));
  if (auto written = write_all(*file, converted.view()); !written) return written;
  if (auto cut = platform::set_file_size(*file, converted.view().size()); !cut)
    return std::unexpected(RunError::system(cut.error()));
  return {};
}

// Where the source can be cut into pieces that convert each apart from the
// others, with the outcome of converting it whole. No character of any
// encoder but ISO-2022-JP's leaves a state behind.
enum class Cut {
  None,
  // After any byte from 0x00 to 0x2F: such a byte is never inside a
  // character of UTF-8, of a single-byte encoding or of the stateless East
  // Asian encodings (their trail bytes are 0x30 and up), and leaves no
  // state behind in their decoders.
  AfterAscii,
  // Before an escape of ISO-2022-JP: it sets the decoder's whole state,
  // unless it follows another escape, which the whole decoder finds a
  // fault. So the cut is made only where none of the three bytes before
  // starts one. An escape where a trail byte is due is a fault either way:
  // the piece before ends with a character cut short.
  BeforeEscape,
};

Cut piece_cut(TextEncoding from, TextEncoding to) {
  if (to.id() == EncodingId::Iso2022Jp) return Cut::None;
  switch (from.id()) {
    case EncodingId::Utf16Be:
    case EncodingId::Utf16Le:
    case EncodingId::Replacement:
      return Cut::None;
    case EncodingId::Iso2022Jp:
      return Cut::BeforeEscape;
    default:
      return Cut::AfterAscii;
  }
}

// Whether the source is converted in pieces on two processors: where the
// conversion takes long against reading and writing, as for the East
// Asian codecs and for UTF-8 encoded into anything else (measured: 3 to
// 11 % quicker). Decoding into UTF-8 writes more than it reads, and gained
// nothing.
bool pieces_pay(TextEncoding from, TextEncoding to) {
  if (piece_cut(from, to) == Cut::None) return false;
  return worth_overlapping(from, to) ||
         (from.id() == EncodingId::Utf8 && !encoding::conversion_keeps_bytes(from, to));
}

// Joins the faults of consecutive parts of the source: a decoding fault
// anywhere wins over an earlier unencodable character.
void add_fault(TranscodeFault& total, TranscodeFault part) {
  if (part == TranscodeFault::Decode || (part == TranscodeFault::Encode && total == TranscodeFault::None))
    total = part;
}

// Some bytes of the source: those the piece before left over, then up to
// a chunk more. The piece itself is the first `length` of them.
struct Piece {
  char* bytes = nullptr;  // room for ChunkMemory::kCapacity
  encoding::ByteBuffer* output = nullptr;
  std::size_t size = 0;
  std::size_t length = 0;
  bool last = false;  // the source ends with it
  TranscodeFault fault = TranscodeFault::None;

  std::string_view held() const { return {bytes, size}; }
  std::string_view own() const { return {bytes, length}; }
  std::string_view rest() const { return {bytes + length, size - length}; }
};

// The last place where `cut` allows cutting `bytes`, if no more than
// kCarryLimit bytes follow it; 0 if there is none.
std::size_t cut_point(Cut cut, std::string_view bytes) {
  std::size_t floor = bytes.size() > kCarryLimit ? bytes.size() - kCarryLimit : 0;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  switch (cut) {
    case Cut::None:
      break;
    case Cut::AfterAscii:
      for (std::size_t end = bytes.size(); end > floor; --end)
        if (at(end - 1) <= 0x2F) return end;
      break;
    case Cut::BeforeEscape:
      for (std::size_t start = bytes.size(); start > std::max<std::size_t>(floor, 3);) {
        --start;
        if (at(start) == 0x1B && at(start - 1) != 0x1B && at(start - 2) != 0x1B && at(start - 3) != 0x1B)
          return start;
      }
      break;
  }
  return 0;
}

// Reads the next piece after `previous`, up to `wanted` bytes more (at
// most a chunk); it ends where cut_point says (0 where nowhere), or with
// Cut::None its length is left to the caller.
Result<void> read_piece(platform::FileHandle& source, const Piece& previous, Piece& next, Cut cut,
                        std::size_t wanted = kConvertChunkSize) {
  std::string_view carried = previous.rest();
  if (!carried.empty()) std::memmove(next.bytes, carried.data(), carried.size());
  auto got = read_full(source, std::span<char>(next.bytes + carried.size(), wanted));
  if (!got) return std::unexpected(RunError::system(got.error()));
  next.size = carried.size() + *got;
  next.last = *got < wanted;
  next.length = next.last ? next.size : cut_point(cut, next.held());
  next.fault = TranscodeFault::None;
  return {};
}

// What a reading of the source in pieces found.
struct PiecesOutcome {
  TranscodeFault fault = TranscodeFault::None;
  std::uint64_t length = 0;  // bytes taken
};

// Reads the whole source once, in pieces converted each by a transcoder of
// its own, every other one on a second thread. With `tmp`, writes the
// result in order (nothing more after a fault); without, only finds the
// faults, and stops once the outcome is certain. With `length`, a source
// that turns out longer fails at once. A piece that cannot be cut (no
// place to cut near its end) and all after it are converted as they
// come, by one transcoder.
//
// The work is shared so that neither thread waits long for the other:
// this one reads every piece and converts every other one; the second
// converts the others and writes all results, its own piece's after the
// result this thread converted before it. So three pieces take turns: the
// second thread's, this thread's, and the next one read ahead. A check
// (which takes about twice as long as reading, where it goes in pieces)
// leaves this thread pieces half as long as the second one's, to make up
// for its reading (measured: 4 to 6 % quicker); a conversion also
// writes, on the second thread, and shares equal pieces.
Result<PiecesOutcome> convert_in_pieces(platform::FileHandle& source, TextEncoding from,
                                        TextEncoding to, platform::FileHandle* tmp,
                                        std::optional<std::uint64_t> length, ChunkMemory& memory) {
  const bool decoding_total = encoding::make_decoder(from.id())->total();
  const Cut cut = piece_cut(from, to);
  PiecesOutcome outcome;
  // As one transcoder would: a check ends at the first fault that decides
  // the outcome; a conversion goes on after an unencodable character (not
  // writing) for a decoding fault or a change of length.
  auto settled = [&] {
    return outcome.fault == TranscodeFault::Decode ||
           (outcome.fault == TranscodeFault::Encode && decoding_total && tmp == nullptr);
  };
  auto too_long = [&] { return length && outcome.length > *length; };
  const std::size_t own_piece = tmp == nullptr ? kConvertChunkSize / 2 : kConvertChunkSize;
  auto convert_piece = [&](Piece& piece) {
    encoding::Transcoder transcoder(from, to);
    piece.output->clear();
    transcoder.feed(piece.own(), true, tmp != nullptr ? piece.output : nullptr);
    piece.fault = transcoder.fault();
  };
  auto failed = [](Result<void>& result) { return std::unexpected(std::move(result.error())); };
  Piece pieces[3];
  for (int i = 0; i < 3; ++i) {
    pieces[i].bytes = memory.buffer(i);
    pieces[i].output = &memory.output(i);
  }
  auto after = [&](const Piece& piece) -> Piece& { return pieces[(&piece - pieces + 1) % 3]; };
  Piece* previous = &pieces[0];
  // Converted and not yet written: written first by the next job, or here.
  Piece* unwritten = nullptr;
  auto write_unwritten = [&]() -> Result<void> {
    if (unwritten == nullptr) return {};
    return write_all(*tmp, std::exchange(unwritten, nullptr)->output->view());
  };
  // Last: no job outlives the pieces.
  Worker worker(true);
  if (auto read = read_piece(source, Piece{}, pieces[0], cut); !read) return failed(read);
  for (;;) {
    Piece& first = *previous;
    if (first.length == 0 && !first.last) break;
    Piece& second = after(first);
    Piece& ahead = after(second);
    const bool write = tmp != nullptr && outcome.fault == TranscodeFault::None;
    Result<void> wrote_before;
    Result<void> wrote_first;
    worker.start([&, before = std::exchange(unwritten, nullptr)] {
      if (before != nullptr) wrote_before = write_all(*tmp, before->output->view());
      convert_piece(first);
      if (wrote_before && write && first.fault == TranscodeFault::None)
        wrote_first = write_all(*tmp, first.output->view());
    });
    Result<void> read;
    Result<void> read_ahead;
    if (!first.last) read = read_piece(source, first, second, cut, own_piece);
    const bool second_whole = !first.last && read && (second.length != 0 || second.last);
    if (second_whole) {
      convert_piece(second);
      if (!second.last) read_ahead = read_piece(source, second, ahead, cut);
    }
    worker.wait();
    if (!wrote_before) return failed(wrote_before);
    if (!wrote_first) return failed(wrote_first);
    if (!read) return failed(read);
    add_fault(outcome.fault, first.fault);
    outcome.length += first.length;
    if (too_long()) return PiecesOutcome{TranscodeFault::Decode, outcome.length};
    if (first.last || settled()) return outcome;
    previous = &second;
    if (!second_whole) break;
    add_fault(outcome.fault, second.fault);
    outcome.length += second.length;
    if (too_long()) return PiecesOutcome{TranscodeFault::Decode, outcome.length};
    if (tmp != nullptr && outcome.fault == TranscodeFault::None) unwritten = &second;
    if (second.last || settled()) {
      if (auto written = write_unwritten(); !written) return failed(written);
      return outcome;
    }
    if (!read_ahead) return failed(read_ahead);
    previous = &ahead;
  }
  // The rest as it comes: `previous` holds its start, not yet taken.
  if (auto written = write_unwritten(); !written) return failed(written);
  encoding::Transcoder transcoder(from, to);
  const bool writing = tmp != nullptr && outcome.fault == TranscodeFault::None;
  Piece* piece = previous;
  Piece* other = &after(*piece);
  for (;;) {
    piece->output->clear();
    piece->length = transcoder.feed(piece->held(), piece->last, tmp != nullptr ? piece->output : nullptr);
    outcome.length += piece->length;
    if (too_long()) return PiecesOutcome{TranscodeFault::Decode, outcome.length};
    if (transcoder.fault() == TranscodeFault::Decode) break;
    if (writing)
      if (auto written = write_all(*tmp, piece->output->view()); !written) return failed(written);
    if (piece->last || (tmp == nullptr && !transcoder.undecided())) break;
    if (auto read = read_piece(source, *piece, *other, Cut::None); !read) return failed(read);
    std::swap(piece, other);
  }
  add_fault(outcome.fault, transcoder.fault());
  return outcome;
}

// The step's error for a conversion's fault, if any.
std::optional<RunError> fault_error(TranscodeFault fault) {
  switch (fault) {
    case TranscodeFault::Decode: return decode_error();
    case TranscodeFault::Encode: return encode_error();
    case TranscodeFault::None: break;
  }
  return std::nullopt;
}

// Whether the whole source converts, without writing anything; gives its
// length if so. A decoding fault anywhere wins over an earlier unencodable
// character.
//
// Where checking keeps pace with reading, the next chunk is read on the
// second processor while this one is checked; that beats sharing the check
// out in pieces, which leaves all reading to this thread (measured: 1 to
// 4 ms of 45 for 50 MB). Decoding single-byte encodings and UTF-16 checks
// so fast that reading alone is quicker still.
Result<std::uint64_t> check_source(platform::FileHandle& source, TextEncoding from,
                                   TextEncoding to, ChunkMemory& memory) {
  const bool read_ahead = encoding::check_keeps_pace_with_reading(from, to);
  if (pieces_pay(from, to) && !read_ahead) {
    auto checked = convert_in_pieces(source, from, to, nullptr, std::nullopt, memory);
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (auto failed = fault_error(checked->fault)) return std::unexpected(std::move(*failed));
    return checked->length;
  }
  encoding::Transcoder transcoder(from, to);
  Chunks chunks(source, read_ahead || worth_overlapping(from, to), memory);
  do {
    if (auto read = chunks.read(); !read) return std::unexpected(std::move(read.error()));
    chunks.use(transcoder.feed(chunks.bytes(), chunks.at_end(), nullptr));
  } while (!chunks.at_end() && transcoder.undecided());
  if (auto failed = fault_error(transcoder.fault())) return std::unexpected(std::move(*failed));
  return chunks.total();
}

// Copies up to `length` bytes of the source into `tmp` inside the system.
// Returns the number copied: fewer where the source ended early, or where
// the system cannot copy between the two files.
Result<std::uint64_t> copy_in_system(platform::FileHandle& source, platform::FileHandle& tmp,
                                     std::uint64_t length) {
  std::uint64_t done = 0;
  while (done < length) {
    auto copied = platform::copy_some(source, tmp, static_cast<std::size_t>(
                                                       std::min<std::uint64_t>(length - done, 1 << 30)));
    if (!copied) {
      if (platform::cannot_copy_between(copied.error())) break;
      return std::unexpected(RunError::system(copied.error()));
    }
    if (*copied == 0) break;
    done += *copied;
  }
  return done;
}

// Converts the source chunk by chunk into `tmp`. With `length`, the source
// was checked and found that long: anything else means that it changed
// since, and no partial result may pass for the whole.
Result<void> write_converted(platform::FileHandle& source, platform::FileHandle& tmp,
                             TextEncoding from, TextEncoding to,
                             std::optional<std::uint64_t> length, ChunkMemory& memory) {
  // Checked UTF-8 into UTF-8 is the same bytes: copied from file to file,
  // inside the system where it can, the rest (if any) read and written.
  bool copy = length && encoding::conversion_keeps_bytes(from, to);
  std::uint64_t copied = 0;
  if (copy) {
    auto done = copy_in_system(source, tmp, *length);
    if (!done) return std::unexpected(std::move(done.error()));
    copied = *done;
  }
  if (!copy && pieces_pay(from, to)) {
    auto converted = convert_in_pieces(source, from, to, &tmp, length, memory);
    if (!converted) return std::unexpected(std::move(converted.error()));
    if (converted->fault == TranscodeFault::Decode || (length && converted->length != *length))
      return std::unexpected(decode_error());
    if (auto failed = fault_error(converted->fault)) return std::unexpected(std::move(*failed));
    return {};
  }
  encoding::Transcoder transcoder(from, to);
  bool overlap = worth_overlapping(from, to);
  WriteBehind output(tmp, overlap, memory);
  Chunks chunks(source, overlap, memory, copied);
  do {
    if (auto read = chunks.read(); !read) return read;
    if (length && chunks.total() > *length) return std::unexpected(decode_error());
    std::string_view bytes = chunks.bytes();
    if (copy) {
      chunks.use(bytes.size());
      if (auto written = write_all(tmp, bytes); !written) return written;
      continue;
    }
    chunks.use(transcoder.feed(bytes, chunks.at_end(), &output.buffer()));
    if (transcoder.fault() == TranscodeFault::Decode) return std::unexpected(decode_error());
    if (auto flushed = output.flush(); !flushed) return flushed;
  } while (!chunks.at_end());
  if (auto written = output.finish(); !written) return written;
  if (length && chunks.total() != *length) return std::unexpected(decode_error());
  if (transcoder.fault() == TranscodeFault::Encode) return std::unexpected(encode_error());
  return {};
}

// Two passes over the source, which must be a regular file other than
// `tmp`: the first finds whether it converts, and only then the second
// creates `tmp` and writes the result a chunk at a time.
Result<void> convert_streaming(platform::FileHandle& source, const platform::FileIdentity& identity,
                               const std::string& tmp, TextEncoding from, TextEncoding to,
                               ChunkMemory& memory) {
  std::optional<std::uint64_t> length;
  if (encoding::conversion_can_fail(from, to)) {
    auto checked = check_source(source, from, to, memory);
    if (!checked) return std::unexpected(std::move(checked.error()));
    length = *checked;
  }
  if (auto rewound = platform::rewind(source); !rewound)
    return std::unexpected(RunError::system(rewound.error()));
  auto created = create_tmp(tmp, identity);
  if (!created) return std::unexpected(std::move(created.error()));
  // The handles close both files on every way out of here.
  return write_converted(source, *created, from, to, length, memory);
}

// Whether `tmp` names the file already open as the source (a link to it
// included). A `tmp` that cannot be looked up is not the source.
bool is_source(const std::string& tmp, const platform::FileIdentity& source) {
  if (tmp.find('\0') != std::string::npos) return false;
  auto identity = platform::file_identity(tmp);
  return identity && identity->same_file(source);
}

Result<void> convert(const File& file, TextEncoding from, TextEncoding to) {
  if (auto checked = check_path(file.source); !checked) return checked;
  auto source = platform::open_for_reading(file.source);
  if (!source) return std::unexpected(RunError::system(source.error()));
  auto identity = platform::file_identity(*source);
  if (!identity) return std::unexpected(RunError::system(identity.error()));
  if (!identity->regular) return convert_in_memory(std::move(*source), *identity, file.tmp, from, to);
  if (is_source(file.tmp, *identity)) return convert_in_place(std::move(*source), file.tmp, from, to);
  ChunkMemory memory(spans_chunks(*source));
  return convert_streaming(*source, *identity, file.tmp, from, to, memory);
}

}  // namespace

Result<void> convert_file(const File& file, TextEncoding from, TextEncoding to) {
  Result<void> result;
  try {
    result = convert(file, from, to);
  } catch (const std::bad_alloc&) {
    // A file read whole (in place, or from a pipe) that does not fit in
    // memory fails this step like any system call, with its lines logged.
    result = std::unexpected(RunError::system(static_cast<int>(std::errc::not_enough_memory)));
  }
  // The step's own line does not say which of many files failed.
  if (!result) log::error("Failed to convert {} to {}", file.source, file.tmp);
  log_step_outcome("convert_file", result);
  return result;
}

}  // namespace encship
