// Collation names and the one-byte ids the handshake carries. Taken from the server's own
// information_schema.COLLATIONS (ids below 256, the only ones a handshake can name), plus the
// "utf8_" spellings of the utf8mb3 collations and MySQL 8's default utf8mb4_0900_ai_ci.
#include "database/collations.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace database {

namespace {

// Sorted by name.
// clang-format off
constexpr std::pair<std::string_view, std::uint8_t> kCollations[] = {
    {"armscii8_bin", 64}, {"armscii8_general_ci", 32}, {"ascii_bin", 65}, {"ascii_general_ci", 11},
    {"big5_bin", 84}, {"big5_chinese_ci", 1}, {"binary", 63}, {"cp1250_bin", 66},
    {"cp1250_croatian_ci", 44}, {"cp1250_czech_cs", 34}, {"cp1250_general_ci", 26},
    {"cp1250_polish_ci", 99}, {"cp1251_bin", 50}, {"cp1251_bulgarian_ci", 14},
    {"cp1251_general_ci", 51}, {"cp1251_general_cs", 52}, {"cp1251_ukrainian_ci", 23},
    {"cp1256_bin", 67}, {"cp1256_general_ci", 57}, {"cp1257_bin", 58}, {"cp1257_general_ci", 59},
    {"cp1257_lithuanian_ci", 29}, {"cp850_bin", 80}, {"cp850_general_ci", 4}, {"cp852_bin", 81},
    {"cp852_general_ci", 40}, {"cp866_bin", 68}, {"cp866_general_ci", 36}, {"cp932_bin", 96},
    {"cp932_japanese_ci", 95}, {"dec8_bin", 69}, {"dec8_swedish_ci", 3}, {"eucjpms_bin", 98},
    {"eucjpms_japanese_ci", 97}, {"euckr_bin", 85}, {"euckr_korean_ci", 19}, {"gb2312_bin", 86},
    {"gb2312_chinese_ci", 24}, {"gbk_bin", 87}, {"gbk_chinese_ci", 28}, {"geostd8_bin", 93},
    {"geostd8_general_ci", 92}, {"greek_bin", 70}, {"greek_general_ci", 25}, {"hebrew_bin", 71},
    {"hebrew_general_ci", 16}, {"hp8_bin", 72}, {"hp8_english_ci", 6}, {"keybcs2_bin", 73},
    {"keybcs2_general_ci", 37}, {"koi8r_bin", 74}, {"koi8r_general_ci", 7}, {"koi8u_bin", 75},
    {"koi8u_general_ci", 22}, {"latin1_bin", 47}, {"latin1_danish_ci", 15},
    {"latin1_general_ci", 48}, {"latin1_general_cs", 49}, {"latin1_german1_ci", 5},
    {"latin1_german2_ci", 31}, {"latin1_spanish_ci", 94}, {"latin1_swedish_ci", 8},
    {"latin2_bin", 77}, {"latin2_croatian_ci", 27}, {"latin2_czech_cs", 2},
    {"latin2_general_ci", 9}, {"latin2_hungarian_ci", 21}, {"latin5_bin", 78},
    {"latin5_turkish_ci", 30}, {"latin7_bin", 79}, {"latin7_estonian_cs", 20},
    {"latin7_general_ci", 41}, {"latin7_general_cs", 42}, {"macce_bin", 43},
    {"macce_general_ci", 38}, {"macroman_bin", 53}, {"macroman_general_ci", 39}, {"sjis_bin", 88},
    {"sjis_japanese_ci", 13}, {"swe7_bin", 82}, {"swe7_swedish_ci", 10}, {"tis620_bin", 89},
    {"tis620_thai_ci", 18}, {"ucs2_bin", 90}, {"ucs2_croatian_mysql561_ci", 149},
    {"ucs2_czech_ci", 138}, {"ucs2_danish_ci", 139}, {"ucs2_esperanto_ci", 145},
    {"ucs2_estonian_ci", 134}, {"ucs2_general_ci", 35}, {"ucs2_general_mysql500_ci", 159},
    {"ucs2_german2_ci", 148}, {"ucs2_hungarian_ci", 146}, {"ucs2_icelandic_ci", 129},
    {"ucs2_latvian_ci", 130}, {"ucs2_lithuanian_ci", 140}, {"ucs2_persian_ci", 144},
    {"ucs2_polish_ci", 133}, {"ucs2_roman_ci", 143}, {"ucs2_romanian_ci", 131},
    {"ucs2_sinhala_ci", 147}, {"ucs2_slovak_ci", 141}, {"ucs2_slovenian_ci", 132},
    {"ucs2_spanish2_ci", 142}, {"ucs2_spanish_ci", 135}, {"ucs2_swedish_ci", 136},
    {"ucs2_turkish_ci", 137}, {"ucs2_unicode_520_ci", 150}, {"ucs2_unicode_ci", 128},
    {"ucs2_vietnamese_ci", 151}, {"ujis_bin", 91}, {"ujis_japanese_ci", 12}, {"utf16_bin", 55},
    {"utf16_croatian_mysql561_ci", 122}, {"utf16_czech_ci", 111}, {"utf16_danish_ci", 112},
    {"utf16_esperanto_ci", 118}, {"utf16_estonian_ci", 107}, {"utf16_general_ci", 54},
    {"utf16_german2_ci", 121}, {"utf16_hungarian_ci", 119}, {"utf16_icelandic_ci", 102},
    {"utf16_latvian_ci", 103}, {"utf16_lithuanian_ci", 113}, {"utf16_persian_ci", 117},
    {"utf16_polish_ci", 106}, {"utf16_roman_ci", 116}, {"utf16_romanian_ci", 104},
    {"utf16_sinhala_ci", 120}, {"utf16_slovak_ci", 114}, {"utf16_slovenian_ci", 105},
    {"utf16_spanish2_ci", 115}, {"utf16_spanish_ci", 108}, {"utf16_swedish_ci", 109},
    {"utf16_turkish_ci", 110}, {"utf16_unicode_520_ci", 123}, {"utf16_unicode_ci", 101},
    {"utf16_vietnamese_ci", 124}, {"utf16le_bin", 62}, {"utf16le_general_ci", 56},
    {"utf32_bin", 61}, {"utf32_croatian_mysql561_ci", 181}, {"utf32_czech_ci", 170},
    {"utf32_danish_ci", 171}, {"utf32_esperanto_ci", 177}, {"utf32_estonian_ci", 166},
    {"utf32_general_ci", 60}, {"utf32_german2_ci", 180}, {"utf32_hungarian_ci", 178},
    {"utf32_icelandic_ci", 161}, {"utf32_latvian_ci", 162}, {"utf32_lithuanian_ci", 172},
    {"utf32_persian_ci", 176}, {"utf32_polish_ci", 165}, {"utf32_roman_ci", 175},
    {"utf32_romanian_ci", 163}, {"utf32_sinhala_ci", 179}, {"utf32_slovak_ci", 173},
    {"utf32_slovenian_ci", 164}, {"utf32_spanish2_ci", 174}, {"utf32_spanish_ci", 167},
    {"utf32_swedish_ci", 168}, {"utf32_turkish_ci", 169}, {"utf32_unicode_520_ci", 182},
    {"utf32_unicode_ci", 160}, {"utf32_vietnamese_ci", 183}, {"utf8_bin", 83},
    {"utf8_croatian_mysql561_ci", 213}, {"utf8_czech_ci", 202}, {"utf8_danish_ci", 203},
    {"utf8_esperanto_ci", 209}, {"utf8_estonian_ci", 198}, {"utf8_general_ci", 33},
    {"utf8_general_mysql500_ci", 223}, {"utf8_german2_ci", 212}, {"utf8_hungarian_ci", 210},
    {"utf8_icelandic_ci", 193}, {"utf8_latvian_ci", 194}, {"utf8_lithuanian_ci", 204},
    {"utf8_persian_ci", 208}, {"utf8_polish_ci", 197}, {"utf8_roman_ci", 207},
    {"utf8_romanian_ci", 195}, {"utf8_sinhala_ci", 211}, {"utf8_slovak_ci", 205},
    {"utf8_slovenian_ci", 196}, {"utf8_spanish2_ci", 206}, {"utf8_spanish_ci", 199},
    {"utf8_swedish_ci", 200}, {"utf8_turkish_ci", 201}, {"utf8_unicode_520_ci", 214},
    {"utf8_unicode_ci", 192}, {"utf8_vietnamese_ci", 215}, {"utf8mb3_bin", 83},
    {"utf8mb3_croatian_mysql561_ci", 213}, {"utf8mb3_czech_ci", 202}, {"utf8mb3_danish_ci", 203},
    {"utf8mb3_esperanto_ci", 209}, {"utf8mb3_estonian_ci", 198}, {"utf8mb3_general_ci", 33},
    {"utf8mb3_general_mysql500_ci", 223}, {"utf8mb3_german2_ci", 212},
    {"utf8mb3_hungarian_ci", 210}, {"utf8mb3_icelandic_ci", 193}, {"utf8mb3_latvian_ci", 194},
    {"utf8mb3_lithuanian_ci", 204}, {"utf8mb3_persian_ci", 208}, {"utf8mb3_polish_ci", 197},
    {"utf8mb3_roman_ci", 207}, {"utf8mb3_romanian_ci", 195}, {"utf8mb3_sinhala_ci", 211},
    {"utf8mb3_slovak_ci", 205}, {"utf8mb3_slovenian_ci", 196}, {"utf8mb3_spanish2_ci", 206},
    {"utf8mb3_spanish_ci", 199}, {"utf8mb3_swedish_ci", 200}, {"utf8mb3_turkish_ci", 201},
    {"utf8mb3_unicode_520_ci", 214}, {"utf8mb3_unicode_ci", 192}, {"utf8mb3_vietnamese_ci", 215},
    {"utf8mb4_0900_ai_ci", 255}, {"utf8mb4_bin", 46}, {"utf8mb4_croatian_mysql561_ci", 245},
    {"utf8mb4_czech_ci", 234}, {"utf8mb4_danish_ci", 235}, {"utf8mb4_esperanto_ci", 241},
    {"utf8mb4_estonian_ci", 230}, {"utf8mb4_general_ci", 45}, {"utf8mb4_german2_ci", 244},
    {"utf8mb4_hungarian_ci", 242}, {"utf8mb4_icelandic_ci", 225}, {"utf8mb4_latvian_ci", 226},
    {"utf8mb4_lithuanian_ci", 236}, {"utf8mb4_persian_ci", 240}, {"utf8mb4_polish_ci", 229},
    {"utf8mb4_roman_ci", 239}, {"utf8mb4_romanian_ci", 227}, {"utf8mb4_sinhala_ci", 243},
    {"utf8mb4_slovak_ci", 237}, {"utf8mb4_slovenian_ci", 228}, {"utf8mb4_spanish2_ci", 238},
    {"utf8mb4_spanish_ci", 231}, {"utf8mb4_swedish_ci", 232}, {"utf8mb4_turkish_ci", 233},
    {"utf8mb4_unicode_520_ci", 246}, {"utf8mb4_unicode_ci", 224}, {"utf8mb4_vietnamese_ci", 247},
};
// clang-format on

}  // namespace

// Looks the name up by binary search in kCollations and gives back the id stored beside it. The
// match is exact and case-sensitive, so "UTF8MB4_GENERAL_CI" yields nullopt although its lowercase
// spelling yields 45. Several names may share an id: "utf8_general_ci" and "utf8mb3_general_ci"
// both yield 33, so an id cannot be turned back into one name. The table is constant and nothing
// is written here, so concurrent calls need no lock.
std::optional<std::uint8_t> CollationID(std::string_view name) {
  // std::lower_bound passes the table entry first and the searched name second, which is why the
  // two parameters differ in type. Only the names are compared; the ids play no part and follow no
  // order in the table. The comparison goes byte by byte and ignores the locale, and the table
  // must be sorted by that same rule: a digit comes before an underscore, and an underscore before
  // a lowercase letter. Hence "utf8_spanish2_ci" stands before "utf8_spanish_ci", and
  // "utf8_vietnamese_ci" before "utf8mb3_bin".
  const auto before = [](const auto& entry, std::string_view n) { return entry.first < n; };
  // Finds the first entry whose name is not less than the searched one, which is the match itself
  // or the place where it would stand. For "utf8mb4_0900_as_cs" the search passes
  // "utf8mb4_0900_ai_ci", since 'i' is less than 's', and stops at "utf8mb4_bin". A new row put in
  // the wrong place breaks this without any error: the search may step past it, or past its
  // neighbours, and report a listed name as unknown.
  const auto* it = std::lower_bound(std::begin(kCollations), std::end(kCollations), name, before);
  // The end test has to come first, because a name greater than the last entry, such as "zzz",
  // leaves the pointer one past the table, where it must not be read. The second test turns away a
  // mere neighbour: without it "utf8mb4_0900_as_cs" would get 46, the id of "utf8mb4_bin". An
  // empty name lands on the first entry, "armscii8_bin", and is refused by the same comparison.
  if (it == std::end(kCollations) || it->first != name) return std::nullopt;
  // The id is copied into the optional, so the caller holds nothing that points into the table. No
  // entry has id 0, and the largest is 255, the most this type can hold; a collation with a higher
  // id cannot be added without widening the type. No default is applied for an unknown name:
  // kDefaultCollationID is not used here, so choosing a fallback or reporting an error is left to
  // the caller.
  return it->second;
}

}  // namespace database
