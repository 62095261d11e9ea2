/*
 * Turns a label typed by a user or found in data into an encoding, and answers the questions that
 * callers ask about an encoding before converting. A label is trimmed, folded to lower case and
 * searched for in a fixed table, which yields an id; that id is all a TextEncoding holds. The name
 * and the traits are then worked out from the id alone, by array position or by a switch. Nothing
 * here changes after start-up, so the lookups need no set order. Failure is an empty optional at
 * the lower level and a logged error at the upper one.
 */
#include <algorithm>

#include "core/step_log.h"
#include "encoding/encoding.h"

namespace encship {
namespace {

// Ties one accepted spelling to its encoding. The text is a view of a string literal, so an entry
// owns nothing and the table can be constexpr.
struct Label {
  std::string_view text;
  EncodingId id;
};

// The names, in the order of EncodingId.
constexpr std::string_view kNames[kEncodingCount] = {
    "utf-8",
    "ibm866",
    "iso-8859-2",
    "iso-8859-3",
    "iso-8859-4",
    "iso-8859-5",
    "iso-8859-6",
    "iso-8859-7",
    "iso-8859-8",
    "iso-8859-8-i",
    "iso-8859-10",
    "iso-8859-13",
    "iso-8859-14",
    "iso-8859-15",
    "iso-8859-16",
    "koi8-r",
    "koi8-u",
    "mac-roman",
    "windows-874",
    "windows-1250",
    "windows-1251",
    "windows-1252",
    "windows-1253",
    "windows-1254",
    "windows-1255",
    "windows-1256",
    "windows-1257",
    "windows-1258",
    "mac-cyrillic",
    "gbk",
    "gb18030",
    "big5-2003",
    "euc-jp",
    "iso-2022-jp",
    "windows-31j",
    "windows-949",
    "encoder-only-utf-8",
    "utf-16be",
    "utf-16le",
    "pua-mapped-binary",
};

// Entries must be in lower case, since the search folds the label but not the table. Several
// labels select a wider encoding than they name: "ascii", "latin1" and "iso-8859-1" give
// windows-1252, "iso-8859-9" gives windows-1254 and "gb2312" gives GBK. "utf-16" without a byte
// order means little-endian. Labels such as "hz-gb-2312" and "iso-2022-kr" are known but lead to
// Replacement, which is not the same as an unknown label.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", EncodingId::Utf8},
    {"utf-8", EncodingId::Utf8},
    {"utf8", EncodingId::Utf8},
    {"866", EncodingId::Ibm866},
    {"cp866", EncodingId::Ibm866},
    {"csibm866", EncodingId::Ibm866},
    {"ibm866", EncodingId::Ibm866},
    {"csisolatin2", EncodingId::Iso8859_2},
    {"iso-8859-2", EncodingId::Iso8859_2},
    {"iso-ir-101", EncodingId::Iso8859_2},
    {"iso8859-2", EncodingId::Iso8859_2},
    {"iso88592", EncodingId::Iso8859_2},
    {"iso_8859-2", EncodingId::Iso8859_2},
    {"iso_8859-2:1987", EncodingId::Iso8859_2},
    {"l2", EncodingId::Iso8859_2},
    {"latin2", EncodingId::Iso8859_2},
    {"csisolatin3", EncodingId::Iso8859_3},
    {"iso-8859-3", EncodingId::Iso8859_3},
    {"iso-ir-109", EncodingId::Iso8859_3},
    {"iso8859-3", EncodingId::Iso8859_3},
    {"iso88593", EncodingId::Iso8859_3},
    {"iso_8859-3", EncodingId::Iso8859_3},
    {"iso_8859-3:1988", EncodingId::Iso8859_3},
    {"l3", EncodingId::Iso8859_3},
    {"latin3", EncodingId::Iso8859_3},
    {"csisolatin4", EncodingId::Iso8859_4},
    {"iso-8859-4", EncodingId::Iso8859_4},
    {"iso-ir-110", EncodingId::Iso8859_4},
    {"iso8859-4", EncodingId::Iso8859_4},
    {"iso88594", EncodingId::Iso8859_4},
    {"iso_8859-4", EncodingId::Iso8859_4},
    {"iso_8859-4:1988", EncodingId::Iso8859_4},
    {"l4", EncodingId::Iso8859_4},
    {"latin4", EncodingId::Iso8859_4},
    {"csisolatincyrillic", EncodingId::Iso8859_5},
    {"cyrillic", EncodingId::Iso8859_5},
    {"iso-8859-5", EncodingId::Iso8859_5},
    {"iso-ir-144", EncodingId::Iso8859_5},
    {"iso8859-5", EncodingId::Iso8859_5},
    {"iso88595", EncodingId::Iso8859_5},
    {"iso_8859-5", EncodingId::Iso8859_5},
    {"iso_8859-5:1988", EncodingId::Iso8859_5},
    {"arabic", EncodingId::Iso8859_6},
    {"asmo-708", EncodingId::Iso8859_6},
    {"csiso88596e", EncodingId::Iso8859_6},
    {"csiso88596i", EncodingId::Iso8859_6},
    {"csisolatinarabic", EncodingId::Iso8859_6},
    {"ecma-114", EncodingId::Iso8859_6},
    {"iso-8859-6", EncodingId::Iso8859_6},
    {"iso-8859-6-e", EncodingId::Iso8859_6},
    {"iso-8859-6-i", EncodingId::Iso8859_6},
    {"iso-ir-127", EncodingId::Iso8859_6},
    {"iso8859-6", EncodingId::Iso8859_6},
    {"iso88596", EncodingId::Iso8859_6},
    {"iso_8859-6", EncodingId::Iso8859_6},
    {"iso_8859-6:1987", EncodingId::Iso8859_6},
    {"csisolatingreek", EncodingId::Iso8859_7},
    {"ecma-118", EncodingId::Iso8859_7},
    {"elot_928", EncodingId::Iso8859_7},
    {"greek", EncodingId::Iso8859_7},
    {"greek8", EncodingId::Iso8859_7},
    {"iso-8859-7", EncodingId::Iso8859_7},
    {"iso-ir-126", EncodingId::Iso8859_7},
    {"iso8859-7", EncodingId::Iso8859_7},
    {"iso88597", EncodingId::Iso8859_7},
    {"iso_8859-7", EncodingId::Iso8859_7},
    {"iso_8859-7:1987", EncodingId::Iso8859_7},
    {"sun_eu_greek", EncodingId::Iso8859_7},
    {"csiso88598e", EncodingId::Iso8859_8},
    {"csisolatinhebrew", EncodingId::Iso8859_8},
    {"hebrew", EncodingId::Iso8859_8},
    {"iso-8859-8", EncodingId::Iso8859_8},
    {"iso-8859-8-e", EncodingId::Iso8859_8},
    {"iso-ir-138", EncodingId::Iso8859_8},
    {"iso8859-8", EncodingId::Iso8859_8},
    {"iso88598", EncodingId::Iso8859_8},
    {"iso_8859-8", EncodingId::Iso8859_8},
    {"iso_8859-8:1988", EncodingId::Iso8859_8},
    {"visual", EncodingId::Iso8859_8},
    {"csiso88598i", EncodingId::Iso8859_8I},
    {"iso-8859-8-i", EncodingId::Iso8859_8I},
    {"logical", EncodingId::Iso8859_8I},
    {"csisolatin6", EncodingId::Iso8859_10},
    {"iso-8859-10", EncodingId::Iso8859_10},
    {"iso-ir-157", EncodingId::Iso8859_10},
    {"iso8859-10", EncodingId::Iso8859_10},
    {"iso885910", EncodingId::Iso8859_10},
    {"l6", EncodingId::Iso8859_10},
    {"latin6", EncodingId::Iso8859_10},
    {"iso-8859-13", EncodingId::Iso8859_13},
    {"iso8859-13", EncodingId::Iso8859_13},
    {"iso885913", EncodingId::Iso8859_13},
    {"iso-8859-14", EncodingId::Iso8859_14},
    {"iso8859-14", EncodingId::Iso8859_14},
    {"iso885914", EncodingId::Iso8859_14},
    {"csisolatin9", EncodingId::Iso8859_15},
    {"iso-8859-15", EncodingId::Iso8859_15},
    {"iso8859-15", EncodingId::Iso8859_15},
    {"iso885915", EncodingId::Iso8859_15},
    {"iso_8859-15", EncodingId::Iso8859_15},
    {"l9", EncodingId::Iso8859_15},
    {"iso-8859-16", EncodingId::Iso8859_16},
    {"cskoi8r", EncodingId::Koi8R},
    {"koi", EncodingId::Koi8R},
    {"koi8", EncodingId::Koi8R},
    {"koi8-r", EncodingId::Koi8R},
    {"koi8_r", EncodingId::Koi8R},
    {"koi8-u", EncodingId::Koi8U},
    {"csmacintosh", EncodingId::Macintosh},
    {"mac", EncodingId::Macintosh},
    {"macintosh", EncodingId::Macintosh},
    {"x-mac-roman", EncodingId::Macintosh},
    {"dos-874", EncodingId::Windows874},
    {"iso-8859-11", EncodingId::Windows874},
    {"iso8859-11", EncodingId::Windows874},
    {"iso885911", EncodingId::Windows874},
    {"tis-620", EncodingId::Windows874},
    {"windows-874", EncodingId::Windows874},
    {"cp1250", EncodingId::Windows1250},
    {"windows-1250", EncodingId::Windows1250},
    {"x-cp1250", EncodingId::Windows1250},
    {"cp1251", EncodingId::Windows1251},
    {"windows-1251", EncodingId::Windows1251},
    {"x-cp1251", EncodingId::Windows1251},
    {"ansi_x3.4-1968", EncodingId::Windows1252},
    {"ascii", EncodingId::Windows1252},
    {"cp1252", EncodingId::Windows1252},
    {"cp819", EncodingId::Windows1252},
    {"csisolatin1", EncodingId::Windows1252},
    {"ibm819", EncodingId::Windows1252},
    {"iso-8859-1", EncodingId::Windows1252},
    {"iso-ir-100", EncodingId::Windows1252},
    {"iso8859-1", EncodingId::Windows1252},
    {"iso88591", EncodingId::Windows1252},
    {"iso_8859-1", EncodingId::Windows1252},
    {"iso_8859-1:1987", EncodingId::Windows1252},
    {"l1", EncodingId::Windows1252},
    {"latin1", EncodingId::Windows1252},
    {"us-ascii", EncodingId::Windows1252},
    {"windows-1252", EncodingId::Windows1252},
    {"x-cp1252", EncodingId::Windows1252},
    {"cp1253", EncodingId::Windows1253},
    {"windows-1253", EncodingId::Windows1253},
    {"x-cp1253", EncodingId::Windows1253},
    {"cp1254", EncodingId::Windows1254},
    {"csisolatin5", EncodingId::Windows1254},
    {"iso-8859-9", EncodingId::Windows1254},
    {"iso-ir-148", EncodingId::Windows1254},
    {"iso8859-9", EncodingId::Windows1254},
    {"iso88599", EncodingId::Windows1254},
    {"iso_8859-9", EncodingId::Windows1254},
    {"iso_8859-9:1989", EncodingId::Windows1254},
    {"l5", EncodingId::Windows1254},
    {"latin5", EncodingId::Windows1254},
    {"windows-1254", EncodingId::Windows1254},
    {"x-cp1254", EncodingId::Windows1254},
    {"cp1255", EncodingId::Windows1255},
    {"windows-1255", EncodingId::Windows1255},
    {"x-cp1255", EncodingId::Windows1255},
    {"cp1256", EncodingId::Windows1256},
    {"windows-1256", EncodingId::Windows1256},
    {"x-cp1256", EncodingId::Windows1256},
    {"cp1257", EncodingId::Windows1257},
    {"windows-1257", EncodingId::Windows1257},
    {"x-cp1257", EncodingId::Windows1257},
    {"cp1258", EncodingId::Windows1258},
    {"windows-1258", EncodingId::Windows1258},
    {"x-cp1258", EncodingId::Windows1258},
    {"x-mac-cyrillic", EncodingId::MacCyrillic},
    {"x-mac-ukrainian", EncodingId::MacCyrillic},
    {"chinese", EncodingId::Gbk},
    {"csgb2312", EncodingId::Gbk},
    {"csiso58gb231280", EncodingId::Gbk},
    {"gb2312", EncodingId::Gbk},
    {"gb_2312", EncodingId::Gbk},
    {"gb_2312-80", EncodingId::Gbk},
    {"gbk", EncodingId::Gbk},
    {"iso-ir-58", EncodingId::Gbk},
    {"x-gbk", EncodingId::Gbk},
    {"gb18030", EncodingId::Gb18030},
    {"big5", EncodingId::Big5},
    {"big5-hkscs", EncodingId::Big5},
    {"cn-big5", EncodingId::Big5},
    {"csbig5", EncodingId::Big5},
    {"x-x-big5", EncodingId::Big5},
    {"cseucpkdfmtjapanese", EncodingId::EucJp},
    {"euc-jp", EncodingId::EucJp},
    {"x-euc-jp", EncodingId::EucJp},
    {"csiso2022jp", EncodingId::Iso2022Jp},
    {"iso-2022-jp", EncodingId::Iso2022Jp},
    {"csshiftjis", EncodingId::ShiftJis},
    {"ms_kanji", EncodingId::ShiftJis},
    {"shift-jis", EncodingId::ShiftJis},
    {"shift_jis", EncodingId::ShiftJis},
    {"sjis", EncodingId::ShiftJis},
    {"windows-31j", EncodingId::ShiftJis},
    {"x-sjis", EncodingId::ShiftJis},
    {"cseuckr", EncodingId::EucKr},
    {"csksc56011987", EncodingId::EucKr},
    {"euc-kr", EncodingId::EucKr},
    {"iso-ir-149", EncodingId::EucKr},
    {"korean", EncodingId::EucKr},
    {"ks_c_5601-1987", EncodingId::EucKr},
    {"ks_c_5601-1989", EncodingId::EucKr},
    {"ksc5601", EncodingId::EucKr},
    {"ksc_5601", EncodingId::EucKr},
    {"windows-949", EncodingId::EucKr},
    {"csiso2022kr", EncodingId::Replacement},
    {"hz-gb-2312", EncodingId::Replacement},
    {"iso-2022-cn", EncodingId::Replacement},
    {"iso-2022-cn-ext", EncodingId::Replacement},
    {"iso-2022-kr", EncodingId::Replacement},
    {"utf-16be", EncodingId::Utf16Be},
    {"utf-16", EncodingId::Utf16Le},
    {"utf-16le", EncodingId::Utf16Le},
    {"x-user-defined", EncodingId::UserDefined},
};

// The set is spelled out because std::isspace depends on the locale and also takes the vertical
// tab, which is not trimmed here.
constexpr bool is_trimmed(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
}

}  // namespace

// The id is used as a position, so kNames must keep the order of EncodingId; a new id put in the
// middle would shift every name after it. The names are meant for display and cannot all be passed
// back to find_encoding: "mac-roman" and "big5-2003", for example, are not in kLabels. The view
// points to a literal and stays valid for the whole run.
std::string_view TextEncoding::name() const { return kNames[static_cast<int>(id_)]; }

// An id added to EncodingId counts as not East Asian until it is listed here.
bool TextEncoding::east_asian() const {
  switch (id_) {
    case EncodingId::Gbk:
    case EncodingId::Gb18030:
    case EncodingId::Big5:
    case EncodingId::EucJp:
    case EncodingId::Iso2022Jp:
    case EncodingId::ShiftJis:
    case EncodingId::EucKr: return true;
    default: return false;
  }
}

// Bytes encoded from separate pieces of text can be joined without thought of the pieces before
// them only where this is false.
bool TextEncoding::stateful() const { return id_ == EncodingId::Iso2022Jp; }

// The switch lists the exceptions, so the default is true, the reverse of east_asian. A new
// encoding that is not single-byte must be added here, or callers will take it to have a table of
// 128 characters.
bool TextEncoding::single_byte() const {
  switch (id_) {
    case EncodingId::Utf8:
    case EncodingId::Gbk:
    case EncodingId::Gb18030:
    case EncodingId::Big5:
    case EncodingId::EucJp:
    case EncodingId::Iso2022Jp:
    case EncodingId::ShiftJis:
    case EncodingId::EucKr:
    case EncodingId::Replacement:
    case EncodingId::Utf16Be:
    case EncodingId::Utf16Le:
    case EncodingId::UserDefined: return false;
    default: return true;
  }
}

// This speaks of encoding alone. For Replacement it says nothing of the decoder, so it must not be
// used to decide that input bytes can pass unchanged.
bool TextEncoding::encodes_as_utf8() const {
  return id_ == EncodingId::Utf8 || id_ == EncodingId::Replacement;
}

// The default covers the multi-byte encodings too, because their later bytes start above 0x2F: at
// 0x30 in the four-byte form of gb18030, at 0x40 or 0x41 in Shift_JIS, Big5, GBK and EUC-KR. So a
// cut after a line feed (0A) or a space (20) cannot split a character, whereas a cut after the
// digit 0 (30) could fall inside 81 30 81 30. A new encoding with lower trail bytes or a lasting
// state has to join the list.
bool TextEncoding::cuts_after_low_ascii() const {
  switch (id_) {
    case EncodingId::Utf16Be:
    case EncodingId::Utf16Le:
    case EncodingId::Iso2022Jp:
    case EncodingId::Replacement: return false;
    default: return true;
  }
}

// Trimming only narrows the view, so the caller's text is not changed. For example, " UTF-8\n"
// becomes "UTF-8", then "utf-8", and selects Utf8. Spaces inside the label stay and keep it from
// matching. A label that is empty or all white space ends up empty, which no entry matches, and
// gives nullopt.
std::optional<TextEncoding> find_encoding(std::string_view label) {
  while (!label.empty() && is_trimmed(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_trimmed(label.back())) label.remove_suffix(1);
  // A copy is needed because the characters behind a string_view cannot be written.
  std::string folded(label);
  for (char& c : folded) {
    // Only A to Z are shifted, whatever the locale; bytes above 7F stay as they are and so cannot
    // match an entry.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The whole text must be equal, so "utf-8x" finds nothing. The scan is linear and the first
  // match wins, which means a label listed twice would silently use its earlier entry.
  auto found = std::find_if(std::begin(kLabels), std::end(kLabels),
                            [&](const Label& entry) { return entry.text == folded; });
  if (found == std::end(kLabels)) return std::nullopt;
  // The result carries just the id and keeps no reference to the label or to the folded copy.
  return TextEncoding(found->id);
}

// Callers that want to try a label without leaving a trace in the log use find_encoding; here each
// failure is logged once, at the point where it arises.
Result<TextEncoding> get_encoding(std::string_view label) {
  if (std::optional<TextEncoding> encoding = find_encoding(label)) return *encoding;
  RunError error = RunError::message("Wrong encoding name");
  // Logging comes before the return because the error is moved from there and could no longer be
  // relied on afterwards.
  log_step_failure("get_encoding", error);
  return std::unexpected(std::move(error));
}

}  // namespace encship
