#include "convert/pieces.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "convert/file_io.h"
#include "convert/worker.h"

namespace encship {
namespace {

using encoding::TranscodeFault;

// The byte that starts every escape of ISO-2022-JP, and the length of
// each: how far back the start of an escape just before another may lie.
constexpr unsigned char kEscape = 0x1B;
constexpr std::size_t kEscapeLength = 3;
// The highest byte that Cut::AfterAscii cuts after.
constexpr unsigned char kHighestCutByte = 0x2F;

// The pieces that take turns: one converted on each thread, one read ahead.
constexpr int kPiecesInTurn = 3;
static_assert(kPiecesInTurn <= ChunkMemory::kSlots);

// Joins the faults of consecutive parts of the source: a decoding fault
// anywhere wins over an earlier unencodable character.
void add_fault(TranscodeFault& total, TranscodeFault part) {
  if (part == TranscodeFault::Decode ||
      (part == TranscodeFault::Encode && total == TranscodeFault::None))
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

template <typename T>
std::unexpected<RunError> failed(Result<T>& result) {
  return std::unexpected(std::move(result.error()));
}

// One reading of the source in pieces (see convert_in_pieces).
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
class PiecesConversion {
 public:
  PiecesConversion(platform::FileHandle& source, TextEncoding from, TextEncoding to,
                   platform::FileHandle* tmp, std::optional<std::uint64_t> length,
                   ChunkMemory& memory)
      : source_(source),
        from_(from),
        to_(to),
        tmp_(tmp),
        length_(length),
        decoding_total_(encoding::make_decoder(from.id())->total()),
        cut_(piece_cut(from, to)),
        own_piece_(tmp == nullptr ? kConvertChunkSize / 2 : kConvertChunkSize) {
    for (int i = 0; i < kPiecesInTurn; ++i) {
      pieces_[i].bytes = memory.buffer(i);
      pieces_[i].output = &memory.output(i);
    }
  }

  Result<PiecesOutcome> run() {
    if (auto read = read_piece(source_, Piece{}, pieces_[0], cut_); !read) return failed(read);
    auto finished = in_turns();
    if (!finished) return failed(finished);
    if (!*finished) {
      if (auto rest = as_it_comes(); !rest) return failed(rest);
    }
    return outcome_;
  }

 private:
  // As one transcoder would: a check ends at the first fault that decides
  // the outcome; a conversion goes on after an unencodable character (not
  // writing) for a decoding fault or a change of length.
  bool settled() const {
    return outcome_.fault == TranscodeFault::Decode ||
           (outcome_.fault == TranscodeFault::Encode && decoding_total_ && tmp_ == nullptr);
  }

  // Adds `bytes` taken to the outcome; false, with the outcome a decoding
  // fault, once the source is longer than `length_`.
  bool count(std::size_t bytes) {
    outcome_.length += bytes;
    if (!length_ || outcome_.length <= *length_) return true;
    outcome_.fault = TranscodeFault::Decode;
    return false;
  }

  // Takes the outcome of a piece converted on its own; false as count.
  bool take(const Piece& piece) {
    add_fault(outcome_.fault, piece.fault);
    return count(piece.length);
  }

  // Converts the piece by a transcoder of its own; on either thread.
  void convert(Piece& piece) const {
    encoding::Transcoder transcoder(from_, to_);
    piece.output->clear();
    transcoder.feed(piece.own(), true, tmp_ != nullptr ? piece.output : nullptr);
    piece.fault = transcoder.fault();
  }

  Result<void> write_unwritten() {
    if (unwritten_ == nullptr) return {};
    return write_all(*tmp_, std::exchange(unwritten_, nullptr)->output->view());
  }

  Piece& after(const Piece& piece) { return pieces_[(&piece - pieces_ + 1) % kPiecesInTurn]; }

  // Two pieces a turn from `previous_` on, one on each thread, for as long
  // as the pieces can be cut. True once the outcome is settled; false where
  // the rest is to be taken as it comes from `previous_` on.
  Result<bool> in_turns() {
    for (;;) {
      Piece& first = *previous_;
      if (first.length == 0 && !first.last) return false;
      Piece& second = after(first);
      Piece& ahead = after(second);
      const bool write = tmp_ != nullptr && outcome_.fault == TranscodeFault::None;
      Result<void> wrote_before;
      Result<void> wrote_first;
      // The second thread writes what this one converted last turn, then
      // converts `first` and writes it; meanwhile this one reads `second`,
      // converts it and reads the piece after it.
      worker_.start([&, before = std::exchange(unwritten_, nullptr)] {
        if (before != nullptr) wrote_before = write_all(*tmp_, before->output->view());
        convert(first);
        if (wrote_before && write && first.fault == TranscodeFault::None)
          wrote_first = write_all(*tmp_, first.output->view());
      });
      Result<void> read;
      Result<void> read_ahead;
      if (!first.last) read = read_piece(source_, first, second, cut_, own_piece_);
      const bool second_whole = !first.last && read && (second.length != 0 || second.last);
      if (second_whole) {
        convert(second);
        if (!second.last) read_ahead = read_piece(source_, second, ahead, cut_);
      }
      worker_.wait();
      if (!wrote_before) return failed(wrote_before);
      if (!wrote_first) return failed(wrote_first);
      if (!read) return failed(read);
      if (!take(first)) return true;
      if (first.last || settled()) return true;
      previous_ = &second;
      if (!second_whole) return false;
      if (!take(second)) return true;
      if (tmp_ != nullptr && outcome_.fault == TranscodeFault::None) unwritten_ = &second;
      if (second.last || settled()) {
        if (auto written = write_unwritten(); !written) return failed(written);
        return true;
      }
      if (!read_ahead) return failed(read_ahead);
      previous_ = &ahead;
    }
  }

  // The rest on this thread, by one transcoder: `previous_` holds its
  // start, not yet taken.
  Result<void> as_it_comes() {
    if (auto written = write_unwritten(); !written) return written;
    encoding::Transcoder transcoder(from_, to_);
    const bool writing = tmp_ != nullptr && outcome_.fault == TranscodeFault::None;
    Piece* piece = previous_;
    Piece* other = &after(*piece);
    for (;;) {
      piece->output->clear();
      piece->length =
          transcoder.feed(piece->held(), piece->last, tmp_ != nullptr ? piece->output : nullptr);
      if (!count(piece->length)) return {};
      if (transcoder.fault() == TranscodeFault::Decode) break;
      if (writing)
        if (auto written = write_all(*tmp_, piece->output->view()); !written) return written;
      if (piece->last || (tmp_ == nullptr && !transcoder.undecided())) break;
      if (auto read = read_piece(source_, *piece, *other, Cut::None); !read) return read;
      std::swap(piece, other);
    }
    add_fault(outcome_.fault, transcoder.fault());
    return {};
  }

  platform::FileHandle& source_;
  const TextEncoding from_;
  const TextEncoding to_;
  platform::FileHandle* const tmp_;
  const std::optional<std::uint64_t> length_;
  const bool decoding_total_;
  const Cut cut_;
  const std::size_t own_piece_;  // the length of the pieces this thread converts
  PiecesOutcome outcome_;
  Piece pieces_[kPiecesInTurn];
  Piece* previous_ = &pieces_[0];
  // Converted and not yet written: written first by the next job, or here.
  Piece* unwritten_ = nullptr;
  // Last: no job outlives the pieces.
  Worker worker_{true};
};

}  // namespace

std::size_t cut_point(Cut cut, std::string_view bytes) {
  std::size_t floor = bytes.size() > kCarryLimit ? bytes.size() - kCarryLimit : 0;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  switch (cut) {
    case Cut::None: break;
    case Cut::AfterAscii:
      for (std::size_t end = bytes.size(); end > floor; --end)
        if (at(end - 1) <= kHighestCutByte) return end;
      break;
    case Cut::BeforeEscape:
      for (std::size_t start = bytes.size(); start > std::max(floor, kEscapeLength);) {
        --start;
        if (at(start) == kEscape && at(start - 1) != kEscape && at(start - 2) != kEscape &&
            at(start - 3) != kEscape)
          return start;
      }
      break;
  }
  return 0;
}

Result<PiecesOutcome> convert_in_pieces(platform::FileHandle& source, TextEncoding from,
                                        TextEncoding to, platform::FileHandle* tmp,
                                        std::optional<std::uint64_t> length, ChunkMemory& memory) {
  return PiecesConversion(source, from, to, tmp, length, memory).run();
}

}  // namespace encship
