#include "convert/chunks.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "binary_run.h"

namespace encship {
namespace {

using testing::ScratchDir;

std::string detailed(const Result<void>& result) {
  return result ? "success" : result.error().detailed();
}

// A file read in chunks that each leave a few bytes for the next, as a
// character cut at a chunk's end does, and written out again behind the
// reading: the copy is the file, on one thread and with a second one
// reading ahead and writing behind, in large pages or not, whatever its
// length against the chunks'.
TEST(Chunks, ReadAheadAndWrittenBehindKeepTheBytes) {
  const std::size_t sizes[] = {0,
                               1,
                               kConvertChunkSize - 1,
                               kConvertChunkSize,
                               kConvertChunkSize + 1,
                               2 * kConvertChunkSize + kConvertChunkSize / 2};
  for (bool overlap : {false, true}) {
    for (bool large : {false, true}) {
      for (std::size_t kept : {std::size_t{0}, std::size_t{1}, ChunkMemory::kLeftoverRoom}) {
        for (std::size_t size : sizes) {
          const std::string what = (overlap ? "overlapping, " : "one thread, ") +
                                   std::string(large ? "large pages, " : "") + "keeping " +
                                   std::to_string(kept) + " of " + std::to_string(size);
          std::string content(size, '\0');
          for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 131 + i / 251);
          ScratchDir dir;
          dir.write("in.txt", content);
          auto in = platform::open_for_reading((dir / "in.txt").string());
          auto out = platform::create_file((dir / "out.txt").string());
          ASSERT_TRUE(in && out) << what;
          ChunkMemory memory(large);
          WriteBehind output(*out, overlap, memory);
          Chunks chunks(*in, overlap, memory);
          do {
            ASSERT_EQ(detailed(chunks.read()), "success") << what;
            const std::string_view bytes = chunks.bytes();
            const std::size_t taken =
                chunks.at_end() ? bytes.size() : bytes.size() - std::min(kept, bytes.size());
            output.buffer().append(bytes.data(), taken);
            chunks.use(taken);
            ASSERT_EQ(detailed(output.flush()), "success") << what;
          } while (!chunks.at_end());
          ASSERT_EQ(detailed(output.finish()), "success") << what;
          EXPECT_EQ(chunks.total(), size) << what;
          EXPECT_TRUE(dir.read("out.txt") == content) << what;
        }
      }
    }
  }
}

// More bytes left for the next chunk than a character can have is a fault
// of the caller, not a chunk too long for its buffer.
TEST(Chunks, LeftoverLongerThanACharacterFails) {
  ScratchDir dir;
  dir.write("in.txt", std::string(kConvertChunkSize + 10, 'a'));
  auto in = platform::open_for_reading((dir / "in.txt").string());
  ASSERT_TRUE(in);
  ChunkMemory memory(false);
  Chunks chunks(*in, true, memory);
  ASSERT_EQ(detailed(chunks.read()), "success");
  chunks.use(chunks.bytes().size() - ChunkMemory::kLeftoverRoom - 1);
  EXPECT_EQ(detailed(chunks.read()), "Message { text: \"Unused bytes exceed a character\" }");
}

}  // namespace
}  // namespace encship
