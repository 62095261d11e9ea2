#include "convert/convert.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "convert/chunks.h"
#include "convert/file_io.h"
#include "convert/pieces.h"
#include "convert/strategy.h"
#include "core/step_log.h"
#include "encoding/transcode.h"
#include "platform/file.h"
#include "platform/stop.h"

namespace encship {
namespace {

using encoding::TranscodeFault;

// Its owner may always write a new `tmp`, so that the next run can
// replace it.
constexpr std::uint32_t kOwnerWrite = 0200;

// The most bytes asked of one copy inside the system: a count that every
// system's call takes whole (Linux copies at most 2 GiB less a page).
constexpr std::uint64_t kMostCopiedPerCall = std::uint64_t{1} << 30;

RunError decode_error() { return RunError::message("Failed to decode input file"); }
RunError encode_error() { return RunError::message("Failed to encode to output file"); }

Result<void> check_path(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return std::unexpected(RunError::wrapped(ErrorKind::InvalidInput, platform::kPathWithNulText));
  return {};
}

// A file that failed to open, named where it is no regular file (a named
// pipe, a device): the system's own words would not say which file.
RunError open_error(std::string_view role, const std::string& path, platform::OsError error) {
  if (platform::not_regular_file(error))
    return RunError::message(fmt::format("{} `{}` is not a regular file", role, path));
  return RunError::system(error);
}

// A new `tmp` may be read by no one who may not read the source.
Result<platform::FileHandle> create_tmp(const std::string& tmp,
                                        const platform::FileIdentity& source) {
  if (auto checked = check_path(tmp); !checked) return std::unexpected(std::move(checked.error()));
  auto created = platform::create_file(tmp, source.permissions | kOwnerWrite);
  if (!created) return std::unexpected(open_error("tmp", tmp, created.error()));
  return std::move(*created);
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

// Writes the part of `result` that lies beyond the file's `old_length` at
// its place, and waits until it is on the disk: only bytes written allocate
// room on every file system (a longer length alone allocates nothing on
// many: tmpfs, network drives, ext4 under Wine), and a network drive may
// report a full disk only once they reach it. On failure the file is cut
// back to its old length, its bytes as they were.
Result<void> write_beyond_end(platform::FileHandle& file, std::string_view result,
                              std::uint64_t old_length) {
  if (result.size() <= old_length) return {};
  Result<void> written;
  if (auto moved = platform::seek(file, old_length); !moved) {
    written = std::unexpected(RunError::system(moved.error()));
  } else {
    written = write_all(file, result.substr(old_length));
  }
  if (written) {
    if (auto synced = platform::sync_to_disk(file); !synced)
      written = std::unexpected(RunError::system(synced.error()));
  }
  if (!written) (void)platform::set_file_size(file, old_length);
  return written;
}

// A `tmp` that is the source itself: the same file (its links, owner and
// permissions) ends up holding the result, made whole in memory first.
// The bytes beyond the old end come first, so that a full disk fails the
// step with the file as it was; then the start is written over, the one
// stretch in which a kill or a failing disk can leave the file part old,
// part new; a shorter result is on the disk before the file is cut to it,
// so that a crash cannot leave the old bytes cut short.
Result<void> convert_in_place(platform::FileHandle source, const std::string& path,
                              TextEncoding from, TextEncoding to) {
  encoding::ByteBuffer converted;
  if (auto read = convert_into_memory(source, from, to, converted); !read) return read;
  source.close();
  const std::string_view result = converted.view();
  auto file = platform::open_for_overwriting(path);
  if (!file) return std::unexpected(open_error("tmp", path, file.error()));
  auto old_length = platform::regular_file_size(*file);
  if (!old_length) return std::unexpected(RunError::system(old_length.error()));
  const std::uint64_t length = old_length->value_or(0);
  if (auto grown = write_beyond_end(*file, result, length); !grown) return grown;
  if (auto rewound = platform::rewind(*file); !rewound)
    return std::unexpected(RunError::system(rewound.error()));
  const std::size_t start =
      static_cast<std::size_t>(std::min<std::uint64_t>(result.size(), length));
  if (auto written = write_all(*file, result.substr(0, start)); !written) return written;
  if (result.size() >= length) return {};
  if (auto synced = platform::sync_to_disk(*file); !synced)
    return std::unexpected(RunError::system(synced.error()));
  if (auto cut = platform::set_file_size(*file, result.size()); !cut)
    return std::unexpected(RunError::system(cut.error()));
  return {};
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
Result<std::uint64_t> check_source(platform::FileHandle& source, TextEncoding from, TextEncoding to,
                                   ChunkMemory& memory) {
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
    auto copied = platform::copy_some(
        source, tmp, static_cast<std::size_t>(std::min(length - done, kMostCopiedPerCall)));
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
  // Only regular files are opened: a named pipe would hold the run until
  // something writes to it, a device such as /dev/zero never ends.
  auto source = platform::open_for_reading(file.source);
  if (!source) return std::unexpected(open_error("source", file.source, source.error()));
  auto identity = platform::file_identity(*source);
  if (!identity) return std::unexpected(RunError::system(identity.error()));
  if (is_source(file.tmp, *identity))
    return convert_in_place(std::move(*source), file.tmp, from, to);
  ChunkMemory memory(spans_chunks(*source));
  return convert_streaming(*source, *identity, file.tmp, from, to, memory);
}

// A stop request that broke off an opening or a read that waited (a
// network drive that does not answer, a file another program holds) ends
// the step as stopped; a file whose reads do not wait is converted to its
// end.
RunError unless_stopped_while_waiting(RunError error) {
  const auto* system = std::get_if<SystemCause>(&error.cause());
  if (system == nullptr || !platform::interrupted_by_stop(platform::OsError{system->code}))
    return error;
  auto request = platform::take_stop_request();
  if (!request) return error;
  return stopped_by(*request, "a local file");
}

}  // namespace

Result<void> convert_file(const File& file, TextEncoding from, TextEncoding to) {
  Result<void> result;
  try {
    result = convert(file, from, to);
  } catch (const std::bad_alloc&) {
    // A file converted in place, read whole, that does not fit in memory
    // fails this step like any system call, with its lines logged.
    result = std::unexpected(RunError::system(static_cast<int>(std::errc::not_enough_memory)));
  }
  if (!result) result = std::unexpected(unless_stopped_while_waiting(std::move(result.error())));
  // The step's own line does not say which of many files failed.
  if (!result) log::error("Failed to convert {} to {}", file.source, file.tmp);
  log_step_outcome("convert_file", result);
  return result;
}

}  // namespace encship
