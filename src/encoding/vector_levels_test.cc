// The vector paths of the codecs against the per-character code: capped at
// each level, every conversion gives the same bytes and stops at the same
// fault. Machines without AVX-512, or without AVX2, take the lower paths.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "encoding/codecs/codec.h"
#include "encoding/encoding.h"
#include "encoding/transcode.h"
#include "encoding/vector/cpu.h"

namespace encship {
namespace {

using namespace std::string_literals;
using encoding::TranscodeFault;
using encoding::VectorLevel;

// Restores the processor's own level however a test ends.
struct VectorLimit {
  explicit VectorLimit(VectorLevel level) { encoding::set_vector_limit(level); }
  ~VectorLimit() { encoding::set_vector_limit(VectorLevel::Avx512); }
};

// Everything a conversion shows: the fault and output of transcode, the
// fault of the checking pass, and where the decoder itself stops.
struct Outcome {
  TranscodeFault fault;
  std::string output;
  TranscodeFault checked;
  bool decoded;
  std::ptrdiff_t decoder_stop;
  bool check_passed;
  std::ptrdiff_t check_stop;

  bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& o) {
  return fmt::format("fault {} ({} bytes out), checked {}, decoded {} stop {}, check {} stop {}",
                     static_cast<int>(o.fault), o.output.size(), static_cast<int>(o.checked),
                     o.decoded, o.decoder_stop, o.check_passed, o.check_stop);
}

Outcome convert(TextEncoding from, TextEncoding to, std::string_view bytes) {
  Outcome o{};
  encoding::ByteBuffer out;
  o.fault = encoding::transcode(from, to, bytes, out);
  o.output = std::string(out.view());
  encoding::Transcoder checker(from, to);
  checker.feed(bytes, true, nullptr);
  o.checked = checker.fault();

  auto begin = reinterpret_cast<const encoding::Byte*>(bytes.data());
  auto end = begin + bytes.size();
  auto decoder = encoding::make_decoder(from.id());
  std::string text(bytes.size() * decoder->max_growth() + encoding::kDecodeStepRoom, '\0');
  const encoding::Byte* in = begin;
  char* written = text.data();
  o.decoded = decoder->decode(in, end, written, text.data() + text.size()) && decoder->finish();
  o.decoder_stop = in - begin;
  auto checking = encoding::make_decoder(from.id());
  in = begin;
  o.check_passed = checking->check(in, end, end) && checking->finish();
  o.check_stop = in - begin;
  return o;
}

// Converts at every level and expects what the per-character code gives.
void expect_same_at_every_level(TextEncoding from, TextEncoding to, const std::string& bytes,
                                const std::string& what) {
  Outcome reference;
  {
    VectorLimit limit(VectorLevel::None);
    reference = convert(from, to, bytes);
  }
  for (VectorLevel level : {VectorLevel::Avx512, VectorLevel::Avx2}) {
    VectorLimit limit(level);
    Outcome got = convert(from, to, bytes);
    EXPECT_TRUE(got == reference) << from.name() << " to " << to.name() << ", " << what
                                  << ", capped at "
                                  << (level == VectorLevel::Avx512 ? "AVX-512" : "AVX2")
                                  << ":\n  got       " << describe(got) << "\n  reference "
                                  << describe(reference);
  }
}

// The start of the character at or after `at`.
std::size_t character_start(const std::string& text, std::size_t at) {
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

std::string spliced(const std::string& s, std::size_t at, std::string_view piece) {
  return s.substr(0, at) + std::string(piece) + s.substr(at);
}

struct Document {
  const char* label;
  const char* sample;  // one paragraph, repeated to fill the text
};

// Real paragraphs: each script's punctuation, digits, markup and symbols.
const Document kDocuments[] = {
    {"utf-8", "<p>Zürich, 3 März — «Ça va?» 東京 😀 naïve café №5</p>\n"},
    {"utf-16le", "<li>Ελλάδα: 12,50 € — 日本語「テスト」 😀🎉 ok</li>\r\n"},
    {"utf-16be", "Привет, мир! (2024) «ёлка» — 한국어 𝔘𝔫𝔦 😀\n"},
    {"windows-1252", "L’été à Noël — « déjà vu » ; Größe: 12 €, ±5 °C, © 2024 Œuvre™…\n"},
    {"windows-1251",
     "<b>Съешь же ещё</b> этих мягких булок, да выпей чаю. №5, 12–15 мая — 1 200 €.\n"},
    {"koi8-r", "Съешь же ещё этих мягких французских булок, да выпей же чаю: 12:30, т. 5.\n"},
    {"ibm866", "Привет, мир! Ёжик в тумане - глава 3; цена 45 руб. ░▒▓ │┤╡\n"},
    {"iso-8859-7", "Η γρήγορη καφέ αλεπού πηδά πάνω από τον τεμπέλη σκύλο. Τιμή: 15,50 €!\n"},
    {"windows-1253", "«Καλημέρα», είπε ο Γιώργος — σελ. 3, §2; 10% έκπτωση.\n"},
    {"windows-1255", "שלום עולם! מחיר: ₪ 45.90 (כולל מע\"מ) — עמוד 7.\n"},
    {"windows-1256", "مرحبا بالعالم! السعر: 45 ريال، الصفحة 3 — «نص».\n"},
    {"iso-8859-2", "Zażółć gęślą jaźń; Příliš žluťoučký kůň - 12 Kč.\n"},
    {"x-user-defined", "abc\uF780\uF7FF xyz <tag/> 123\n"},
    {"gb18030", "<p>中文测试：你好，世界！《红楼梦》第3回——“黛玉进府”。价格：¥128.00元 😀</p>\n"},
    {"gbk", "中文测试：你好，世界！《红楼梦》第3回——“黛玉进府”。价格：128.00元€\n"},
    {"big5", "繁體中文測試：你好，世界！「紅樓夢」第3回──價格：NT$128。<br>\n"},
    {"shift_jis",
     "<p>日本語のテキスト：「こんにちは、世界！」第３章――価格は￥１，２００円。ｱｲｳｴｵ</p>\n"},
    {"euc-jp", "東京都の天気：晴れ、気温２５℃。「ニュース」第12号――ｶﾀｶﾅ。\n"},
    {"iso-2022-jp", "件名：会議のお知らせ（第３回）\n日時：１２月１７日　場所：本社 ABC-123\n"},
    {"euc-kr", "한국어 텍스트: 안녕하세요, 세계! 「가격」은 12,000원입니다. 漢字 혼용.\n"},
};

TEST(VectorLevels, SameResultsAtEveryLevel) {
  const TextEncoding utf8 = *find_encoding("utf-8");
  for (const Document& document : kDocuments) {
    const TextEncoding encoding = *find_encoding(document.label);
    const bool utf16 = encoding.id() == EncodingId::Utf16Le || encoding.id() == EncodingId::Utf16Be;
    // A byte sequence that the encoding never decodes.
    std::string invalid;
    if (utf16) {
      invalid = encoding.id() == EncodingId::Utf16Le ? "\x00\xDC"s : "\xDC\x00"s;
    } else {
      VectorLimit limit(VectorLevel::None);
      for (int b = 0x80; b < 0x100 && invalid.empty(); ++b)
        if (!encoding.decode(std::string(1, static_cast<char>(b)) + "a"))
          invalid = std::string(1, static_cast<char>(b));
    }
    // Shifted so that the characters fall differently on the blocks.
    for (std::size_t shift = 0; shift < 3; ++shift) {
      std::string text(shift, 'x');
      while (text.size() < 900) text += document.sample;
      std::string bytes;
      {
        VectorLimit limit(VectorLevel::None);
        auto encoded = encoding.encode(text);
        ASSERT_TRUE(encoded.has_value()) << document.label;
        bytes = *encoded;
      }
      const std::string where = fmt::format("shift {}", shift);
      expect_same_at_every_level(utf8, encoding, text, where);
      expect_same_at_every_level(encoding, utf8, bytes, where);
      expect_same_at_every_level(encoding, utf8, bytes.substr(0, bytes.size() - 1),
                                 where + ", cut short");

      // Faults on and around the block boundaries, and near the end.
      for (std::size_t at : {31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 511, 512}) {
        if (!invalid.empty()) {
          std::size_t in_bytes = std::min(utf16 ? at & ~std::size_t{1} : at, bytes.size());
          expect_same_at_every_level(encoding, utf8, spliced(bytes, in_bytes, invalid),
                                     fmt::format("{}, invalid byte at {}", where, in_bytes));
        }
        expect_same_at_every_level(utf8, encoding, spliced(text, at, "\xFF"),
                                   fmt::format("{}, invalid UTF-8 at {}", where, at));
        // U+10FFFF: private, beyond the BMP, in no legacy repertoire.
        std::size_t start = character_start(text, at);
        expect_same_at_every_level(utf8, encoding, spliced(text, start, "\xF4\x8F\xBF\xBF"),
                                   fmt::format("{}, unencodable at {}", where, start));
        // A character the single-byte and Japanese encodings lack.
        expect_same_at_every_level(utf8, encoding, spliced(text, start, "\xE4\xB8\xAD"),
                                   fmt::format("{}, U+4E2D at {}", where, start));
      }
      std::size_t last = character_start(text, text.size() - 5);
      expect_same_at_every_level(utf8, encoding, spliced(text, last, "\xE2\x98\x83"),
                                 fmt::format("{}, U+2603 at {}", where, last));
    }
  }
}

}  // namespace
}  // namespace encship
