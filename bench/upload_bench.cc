// Test data for bench/upload.sh.
//   encship_upload_bench text <path> <bytes> [seed]
//       writes that many bytes of UTF-8 text like a real report: Russian
//       and English prose with its punctuation, numbers and dates, CSV
//       rows and markup lines, CRLF line ends
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Generates repeatable pseudo-random numbers by xorshift, and every choice in the text below draws
// from one such object passed by reference. Each draw changes the state, so adding, removing or
// reordering a draw changes all the text after it for the same seed. The state must not be zero:
// shifts and xors of zero give zero again, and every draw would be 0.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // Gives 0 to n - 1. n must not be 0, since the remainder would be undefined, so a word list
  // passed to the functions below needs at least one entry.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// The CSV rows put these entries between plain double quotes without escaping, so an entry must
// not contain that character; the «» in one of them do no harm.
const std::vector<std::string> russian = {"отчёт",
                                          "за",
                                          "квартал",
                                          "поставка",
                                          "товаров",
                                          "склад",
                                          "№",
                                          "счёт-фактура",
                                          "итого",
                                          "договор",
                                          "от",
                                          "года",
                                          "клиент",
                                          "оплата",
                                          "произведена",
                                          "в",
                                          "полном",
                                          "объёме",
                                          "сумма",
                                          "без",
                                          "НДС",
                                          "остаток",
                                          "на",
                                          "начало",
                                          "периода",
                                          "Москва",
                                          "Санкт-Петербург",
                                          "ООО «Ромашка»",
                                          "—",
                                          "ещё",
                                          "приём",
                                          "заявка",
                                          "подтверждена"};
const std::vector<std::string> english = {
    "the",      "report",  "for",     "quarter", "shows",   "that",   "shipments", "rose",
    "by",       "while",   "returns", "fell",    "invoice", "paid",   "in",        "full",
    "balance",  "carried", "forward", "to",      "next",    "period", "see",       "attached",
    "schedule", "(draft)", "“final”", "it’s",    "net"};

// A whole number from 0 to 999999 without grouping; one in three gets a decimal comma and two
// digits. Those are drawn from 10 to 99, so they need no padding: 4213 may become "4213,57".
std::string number(Random& random) {
  std::string digits = std::to_string(random.below(1000000));
  if (random.below(3) == 0) digits += "," + std::to_string(10 + random.below(90));
  return digits;
}

// Days stop at 28 so that the date exists in every month, and years run from 2010 to 2024. The
// text takes 10 characters and a terminator, which fits the buffer.
std::string date(Random& random) {
  char text[16];
  // C++ does not fix the order in which these three arguments are evaluated, so the same seed can
  // give other dates when built with another compiler.
  std::snprintf(text, sizeof text, "%02zu.%02zu.20%02zu", 1 + random.below(28),
                1 + random.below(12), 10 + random.below(15));
  return text;
}

// Joins 6 to 19 items: on average one in twelve is a number, one in twelve a date, and the rest
// come from the given list. Nothing is capitalised.
std::string sentence(Random& random, const std::vector<std::string>& words) {
  std::string text;
  const std::size_t count = 6 + random.below(14);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += random.below(9) == 0 ? ", " : " ";
    switch (random.below(12)) {
      case 0: text += number(random); break;
      case 1: text += date(random); break;
      default: text += words[random.below(words.size())];
    }
  }
  // The full stop is listed three times to come up in 3 of 8 sentences. The bound in the next line
  // must match the number of entries.
  static const char* ends[] = {".", ".", ".", "!", "?", ";", ":", "…"};
  return text + ends[random.below(8)];
}

// Out of ten lines, on average one is a CSV row, one a table row, one a heading, two are English
// and five Russian. The line end is left to the caller.
std::string line(Random& random) {
  switch (random.below(10)) {
    case 0:
      return std::to_string(random.below(100000)) + ";" + date(random) + ";\"" +
             russian[random.below(russian.size())] + "\";" + number(random) + ";" + number(random) +
             " ₽";
    case 1:
      return "<tr><td>" + std::to_string(random.below(1000)) + "</td><td>" +
             english[random.below(english.size())] + "</td><td class=\"sum\">" + number(random) +
             " €</td></tr>";
    case 2: return "## " + sentence(random, russian);
    case 3:
    case 4: return sentence(random, english) + " " + sentence(random, english);
    default: return sentence(random, russian) + " " + sentence(random, russian);
  }
}

int write_text(const std::string& path, std::size_t size, std::uint64_t seed) {
  // Binary mode keeps CRLF as written; text mode on Windows would add another CR and make the file
  // longer than asked.
  std::ofstream out(path, std::ios::binary);
  Random random{88172645463325252ull ^ (seed * 0x9e3779b97f4a7c15ull)};
  std::string text;
  while (text.size() < size) text += line(random) + "\r\n";
  // Cut only between characters, so the file stays valid UTF-8; blanks
  // make up the rest.
  std::size_t take = size;
  while (take > 0 && (static_cast<unsigned char>(text[take]) & 0xc0) == 0x80) --take;
  // For example, with size 10 and a two-byte letter in bytes 9 and 10, text[10] is a continuation
  // byte, so take drops to 9 and one blank fills the gap. If the text is exactly size long,
  // text[size] is the string's terminating zero and nothing is dropped.
  text.resize(take);
  text.append(size - take, ' ');
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 4 || argc == 5) && std::string(argv[1]) == "text") {
    // strtoull stops at the first character that is not a digit, so "10MB" counts as 10 and a word
    // as 0. A size of 0 gives an empty file.
    const std::uint64_t seed = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 0;
    return write_text(argv[2], std::strtoull(argv[3], nullptr, 10), seed);
  }
  std::fprintf(stderr, "usage: encship_upload_bench text <path> <bytes> [seed]\n");
  return 2;
}
