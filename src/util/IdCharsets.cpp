/*
 * Maps charset names from message headers to code pages and text encodings. One table, cCharsets,
 * is the source of all the rest: the two public arrays and a sorted index are derived from it at
 * compile time, and static assertions stop the build when its size or its names break the rules. A
 * lookup runs from CharsetToEncoding through CharsetToCodePage to FindCharset, which searches the
 * sorted index and returns a position in the table. Position 0 is both the empty name and the
 * answer for an unknown one, so no step needs a separate error value.
 */
#include "util/IdCharsets.h"

#include <algorithm>

#include "platform/Exception.h"
#include "util/IdTextEncoding.h"

namespace portico {

namespace {

// The position of an entry in cCharsets is its identity: FindCharset returns it and both public
// arrays are indexed by it. Inserting or moving a row renumbers the later ones, and the derived
// arrays follow by themselves because they are rebuilt from the table.
struct TIdCharsetEntry {
  StringView Name;
  // Sixteen bits are enough, as the largest code page listed is 65001. The value 0 belongs to
  // entry 0 alone and means that there is no code page.
  uint16_t CodePage;
};

// Grouped by code page, in the registry's order within each group.
constexpr TIdCharsetEntry cCharsets[] = {
    {u"", 0},
    {u"IBM037", 37}, {u"cp037", 37}, {u"ebcdic-cp-us", 37}, {u"ebcdic-cp-ca", 37}, {u"ebcdic-cp-wt", 37},
    {u"ebcdic-cp-nl", 37}, {u"csIBM037", 37},
    {u"IBM437", 437}, {u"cp437", 437}, {u"437", 437}, {u"csPC8CodePage437", 437},
    {u"IBM500", 500}, {u"CP500", 500}, {u"ebcdic-cp-be", 500}, {u"ebcdic-cp-ch", 500}, {u"csIBM500", 500},
    {u"ISO_8859-6:1987", 708}, {u"iso-ir-127", 708}, {u"ISO_8859-6", 708}, {u"ECMA-114", 708},
    {u"ASMO-708", 708}, {u"arabic", 708}, {u"csISOLatinArabic", 708},
    {u"DOS-720", 720},
    {u"ibm737", 737},
    {u"IBM775", 775}, {u"cp775", 775}, {u"csPC775Baltic", 775},
    {u"IBM850", 850}, {u"cp850", 850}, {u"850", 850}, {u"csPC850Multilingual", 850},
    {u"IBM852", 852}, {u"cp852", 852}, {u"852", 852}, {u"csPCp852", 852},
    {u"IBM855", 855}, {u"cp855", 855}, {u"855", 855}, {u"csIBM855", 855},
    {u"IBM857", 857}, {u"cp857", 857}, {u"857", 857}, {u"csIBM857", 857},
    {u"IBM00858", 858}, {u"CCSID00858", 858}, {u"CP00858", 858}, {u"PC-Multilingual-850+euro", 858},
    {u"IBM860", 860}, {u"cp860", 860}, {u"860", 860}, {u"csIBM860", 860},
    {u"IBM861", 861}, {u"cp861", 861}, {u"861", 861}, {u"cp-is", 861}, {u"csIBM861", 861},
    {u"DOS-862", 862},
    {u"IBM863", 863}, {u"cp863", 863}, {u"863", 863}, {u"csIBM863", 863},
    {u"IBM864", 864}, {u"cp864", 864}, {u"csIBM864", 864},
    {u"IBM865", 865}, {u"cp865", 865}, {u"865", 865}, {u"csIBM865", 865},
    {u"IBM866", 866}, {u"cp866", 866}, {u"866", 866}, {u"csIBM866", 866},
    {u"IBM869", 869}, {u"cp869", 869}, {u"869", 869}, {u"cp-gr", 869}, {u"csIBM869", 869},
    {u"IBM870", 870}, {u"CP870", 870}, {u"ebcdic-cp-roece", 870}, {u"ebcdic-cp-yu", 870}, {u"csIBM870", 870},
    {u"windows-874", 874},
    {u"cp875", 875}, {u"x-EBCDIC-GreekModern", 875},
    {u"Shift_JIS", 932}, {u"MS_Kanji", 932}, {u"csShiftJIS", 932},
    {u"GB_2312-80", 936}, {u"iso-ir-58", 936}, {u"chinese", 936}, {u"csISO58GB231280", 936}, {u"GBK", 936},
    {u"CP936", 936}, {u"MS936", 936}, {u"windows-936", 936}, {u"GB2312", 936}, {u"csGB2312", 936},
    {u"KS_C_5601-1987", 949}, {u"iso-ir-149", 949}, {u"KS_C_5601-1989", 949}, {u"KSC_5601", 949},
    {u"korean", 949}, {u"csKSC56011987", 949},
    {u"Big5", 950}, {u"csBig5", 950},
    {u"IBM1026", 1026}, {u"CP1026", 1026}, {u"csIBM1026", 1026},
    {u"IBM01047", 1047},
    {u"IBM01140", 1140}, {u"CCSID01140", 1140}, {u"CP01140", 1140}, {u"ebcdic-us-37+euro", 1140},
    {u"x-ebcdic-cp-us-euro", 1140},
    {u"IBM01141", 1141}, {u"CCSID01141", 1141}, {u"CP01141", 1141}, {u"ebcdic-de-273+euro", 1141},
    {u"x-ebcdic-germany-euro", 1141},
    {u"IBM01142", 1142}, {u"CCSID01142", 1142}, {u"CP01142", 1142}, {u"ebcdic-dk-277+euro", 1142},
    {u"ebcdic-no-277+euro", 1142}, {u"x-ebcdic-denmarknorway-euro", 1142},
    {u"IBM01143", 1143}, {u"CCSID01143", 1143}, {u"CP01143", 1143}, {u"ebcdic-fi-278+euro", 1143},
    {u"ebcdic-se-278+euro", 1143}, {u"x-ebcdic-finlandsweden-euro", 1143}, {u"X-EBCDIC-France", 1143},
    {u"IBM01144", 1144}, {u"CCSID01144", 1144}, {u"CP01144", 1144}, {u"ebcdic-it-280+euro", 1144},
    {u"x-ebcdic-italy-euro", 1144},
    {u"IBM01145", 1145}, {u"CCSID01145", 1145}, {u"CP01145", 1145}, {u"ebcdic-es-284+euro", 1145},
    {u"x-ebcdic-spain-euro", 1145},
    {u"IBM01146", 1146}, {u"CCSID01146", 1146}, {u"CP01146", 1146}, {u"ebcdic-gb-285+euro", 1146},
    {u"x-ebcdic-uk-euro", 1146},
    {u"IBM01147", 1147}, {u"CCSID01147", 1147}, {u"CP01147", 1147}, {u"ebcdic-fr-297+euro", 1147},
    {u"x-ebcdic-france-euro", 1147},
    {u"IBM01148", 1148}, {u"CCSID01148", 1148}, {u"CP01148", 1148}, {u"ebcdic-international-500+euro", 1148},
    {u"x-ebcdic-international-euro", 1148},
    {u"IBM01149", 1149}, {u"CCSID01149", 1149}, {u"CP01149", 1149}, {u"ebcdic-is-871+euro", 1149},
    {u"x-ebcdic-icelandic-euro", 1149},
    {u"UTF-16LE", 1200}, {u"UTF-16", 1200},
    {u"UTF-16BE", 1201}, {u"unicodeFFFE", 1201},
    {u"windows-1250", 1250},
    {u"windows-1251", 1251},
    {u"windows-1252", 1252},
    {u"windows-1253", 1253},
    {u"windows-1254", 1254},
    {u"windows-1255", 1255},
    {u"windows-1256", 1256},
    {u"windows-1257", 1257},
    {u"windows-1258", 1258},
    {u"Johab", 1361},
    {u"macintosh", 10000}, {u"mac", 10000}, {u"csMacintosh", 10000},
    {u"x-mac-japanese", 10001},
    {u"x-mac-chinesetrad", 10002},
    {u"x-mac-korean", 10003},
    {u"x-mac-arabic", 10004},
    {u"x-mac-hebrew", 10005},
    {u"x-mac-greek", 10006},
    {u"x-mac-cyrillic", 10007},
    {u"x-mac-chinesesimp", 10008},
    {u"x-mac-romanian", 10010},
    {u"x-mac-ukrainian", 10017},
    {u"x-mac-thai", 10021},
    {u"x-mac-ce", 10029},
    {u"x-mac-icelandic", 10079},
    {u"x-mac-turkish", 10081},
    {u"x-mac-croatian", 10082},
    {u"UTF-32", 12000}, {u"UTF-32LE", 12000},
    {u"UTF-32BE", 12001},
    {u"x-Chinese-CNS", 20000},
    {u"x-cp20001", 20001},
    {u"x-Chinese-Eten", 20002},
    {u"x-cp20003", 20003},
    {u"x-cp20004", 20004},
    {u"x-cp20005", 20005},
    {u"x-IA5", 20105},
    {u"x-IA5-German", 20106},
    {u"x-IA5-Swedish", 20107},
    {u"x-IA5-Norwegian", 20108},
    {u"US-ASCII", 20127}, {u"ANSI_X3.4-1968", 20127}, {u"iso-ir-6", 20127}, {u"ANSI_X3.4-1986", 20127},
    {u"ISO_646.irv:1991", 20127}, {u"ASCII", 20127}, {u"ISO646-US", 20127}, {u"us", 20127},
    {u"IBM367", 20127}, {u"cp367", 20127}, {u"csASCII", 20127},
    {u"x-cp20261", 20261},
    {u"x-cp20269", 20269},
    {u"IBM273", 20273}, {u"CP273", 20273}, {u"csIBM273", 20273}, {u"x-EBCDIC-Germany", 20273},
    {u"IBM277", 20277}, {u"EBCDIC-CP-DK", 20277}, {u"EBCDIC-CP-NO", 20277}, {u"csIBM277", 20277},
    {u"x-EBCDIC-DenmarkNorway", 20277},
    {u"IBM278", 20278}, {u"CP278", 20278}, {u"ebcdic-cp-fi", 20278}, {u"ebcdic-cp-se", 20278},
    {u"csIBM278", 20278}, {u"x-EBCDIC-FinlandSweden", 20278},
    {u"IBM280", 20280}, {u"CP280", 20280}, {u"ebcdic-cp-it", 20280}, {u"csIBM280", 20280},
    {u"x-EBCDIC-Italy", 20280},
    {u"IBM284", 20284}, {u"CP284", 20284}, {u"ebcdic-cp-es", 20284}, {u"csIBM284", 20284},
    {u"X-EBCDIC-Spain", 20284},
    {u"IBM285", 20285}, {u"CP285", 20285}, {u"ebcdic-cp-gb", 20285}, {u"csIBM285", 20285},
    {u"x-EBCDIC-UK", 20285},
    {u"IBM290", 20290}, {u"cp290", 20290}, {u"EBCDIC-JP-kana", 20290}, {u"csIBM290", 20290},
    {u"x-EBCDIC-JapaneseKatakana", 20290},
    {u"IBM297", 20297}, {u"cp297", 20297}, {u"ebcdic-cp-fr", 20297}, {u"csIBM297", 20297},
    {u"IBM420", 20420}, {u"cp420", 20420}, {u"ebcdic-cp-ar1", 20420}, {u"csIBM420", 20420},
    {u"x-EBCDIC-Arabic", 20420},
    {u"IBM423", 20423}, {u"cp423", 20423}, {u"ebcdic-cp-gr", 20423}, {u"csIBM423", 20423},
    {u"x-EBCDIC-Greek", 20423},
    {u"IBM424", 20424}, {u"cp424", 20424}, {u"ebcdic-cp-he", 20424}, {u"csIBM424", 20424},
    {u"x-EBCDIC-Hebrew", 20424},
    {u"x-EBCDIC-KoreanExtended", 20833},
    {u"x-EBCDIC-Thai", 20838}, {u"IBM-Thai", 20838}, {u"csIBMThai", 20838},
    {u"KOI8-R", 20866}, {u"csKOI8R", 20866},
    {u"IBM871", 20871}, {u"CP871", 20871}, {u"ebcdic-cp-is", 20871}, {u"csIBM871", 20871},
    {u"x-EBCDIC-Icelandic", 20871},
    {u"IBM880", 20880}, {u"cp880", 20880}, {u"EBCDIC-Cyrillic", 20880}, {u"csIBM880", 20880},
    {u"x-EBCDIC-CyrillicRussian", 20880},
    {u"IBM905", 20905}, {u"CP905", 20905}, {u"ebcdic-cp-tr", 20905}, {u"csIBM905", 20905},
    {u"x-EBCDIC-Turkish", 20905},
    {u"IBM00924", 20924}, {u"CCSID00924", 20924}, {u"CP00924", 20924}, {u"ebcdic-Latin9--euro", 20924},
    {u"EUC-JP", 20932}, {u"Extended_UNIX_Code_Packed_Format_for_Japanese", 20932},
    {u"csEUCPkdFmtJapanese", 20932},
    {u"x-cp20936", 20936},
    {u"x-cp20949", 20949},
    {u"cp1025", 21025}, {u"x-EBCDIC-CyrillicSerbianBulgarian", 21025},
    {u"KOI8-U", 21866},
    {u"ISO-8859-1", 28591}, {u"ISO_8859-1:1987", 28591}, {u"iso-ir-100", 28591}, {u"ISO_8859-1", 28591},
    {u"latin1", 28591}, {u"l1", 28591}, {u"IBM819", 28591}, {u"CP819", 28591}, {u"csISOLatin1", 28591},
    {u"ISO-8859-2", 28592}, {u"ISO_8859-2:1987", 28592}, {u"iso-ir-101", 28592}, {u"ISO_8859-2", 28592},
    {u"latin2", 28592}, {u"l2", 28592}, {u"csISOLatin2", 28592},
    {u"ISO-8859-3", 28593}, {u"ISO_8859-3:1988", 28593}, {u"iso-ir-109", 28593}, {u"ISO_8859-3", 28593},
    {u"latin3", 28593}, {u"l3", 28593}, {u"csISOLatin3", 28593},
    {u"ISO-8859-4", 28594}, {u"ISO_8859-4:1988", 28594}, {u"iso-ir-110", 28594}, {u"ISO_8859-4", 28594},
    {u"latin4", 28594}, {u"l4", 28594}, {u"csISOLatin4", 28594},
    {u"ISO-8859-5", 28595}, {u"ISO_8859-5:1988", 28595}, {u"iso-ir-144", 28595}, {u"ISO_8859-5", 28595},
    {u"cyrillic", 28595}, {u"csISOLatinCyrillic", 28595},
    {u"ISO-8859-6", 28596},
    {u"ISO-8859-7", 28597}, {u"ISO_8859-7:1987", 28597}, {u"iso-ir-126", 28597}, {u"ISO_8859-7", 28597},
    {u"ELOT_928", 28597}, {u"ECMA-118", 28597}, {u"greek", 28597}, {u"greek8", 28597},
    {u"csISOLatinGreek", 28597},
    {u"ISO-8859-8", 28598}, {u"ISO_8859-8:1988", 28598}, {u"iso-ir-138", 28598}, {u"ISO_8859-8", 28598},
    {u"hebrew", 28598}, {u"csISOLatinHebrew", 28598},
    {u"ISO-8859-9", 28599}, {u"ISO_8859-9:1989", 28599}, {u"iso-ir-148", 28599}, {u"ISO_8859-9", 28599},
    {u"latin5", 28599}, {u"l5", 28599}, {u"csISOLatin5", 28599},
    {u"ISO-8859-13", 28603},
    {u"ISO-8859-15", 28605}, {u"ISO_8859-15", 28605}, {u"Latin-9", 28605},
    {u"x-Europa", 29001},
    {u"ISO-8859-8-I", 38598}, {u"ISO_8859-8-I", 38598}, {u"csISO88598I", 38598},
    {u"ISO-2022-JP", 50220},
    {u"csISO2022JP", 50221},
    {u"ISO-2022-KR", 50225}, {u"csISO2022KR", 50225},
    {u"x-cp50227", 50227},
    {u"x-EBCDIC-JapaneseAndKana", 50930},
    {u"x-EBCDIC-JapaneseAndUSCanada", 50931},
    {u"x-EBCDIC-KoreanAndKoreanExtended", 50933},
    {u"x-EBCDIC-SimplifiedChinese", 50935},
    {u"x-EBCDIC-TraditionalChinese", 50937},
    {u"x-EBCDIC-JapaneseAndJapaneseLatin", 50939},
    {u"EUC-CN", 51936},
    {u"EUC-KR", 51949}, {u"csEUCKR", 51949},
    {u"HZ-GB-2312", 52936},
    {u"GB18030", 54936},
    {u"x-iscii-de", 57002},
    {u"x-iscii-be", 57003},
    {u"x-iscii-ta", 57004},
    {u"x-iscii-te", 57005},
    {u"x-iscii-as", 57006},
    {u"x-iscii-or", 57007},
    {u"x-iscii-ka", 57008},
    {u"x-iscii-ma", 57009},
    {u"x-iscii-gu", 57010},
    {u"x-iscii-pa", 57011},
    {u"UTF-7", 65000},
    {u"UTF-8", 65001},

};
// Ties the table to the count published in the header. A row added or removed without changing
// IdCharsetCount stops the build here, before an array derived from the table could be cut short
// or read past its end.
static_assert(std::size(cCharsets) == IdCharsetCount);

// Names are plain ASCII, so folding ASCII letters is all that lookup needs:
// a name with any other letter can match no entry anyway.
constexpr int CompareFolded(StringView A, StringView B) {
  // Only the shared length is compared character by character; what is left over is settled by
  // length at the end.
  const size_t LLen = std::min(A.size(), B.size());
  for (size_t i = 0; i < LLen; ++i) {
    // Upper case moves to lower case by adding 32, so 'I' (73) compares as 'i' (105). Digits and
    // punctuation stay as they are, which makes "ISO-8859-1" and "ISO_8859-1" two different names.
    const Char a = (A[i] >= u'A' && A[i] <= u'Z') ? A[i] + 32 : A[i];
    const Char b = (B[i] >= u'A' && B[i] <= u'Z') ? B[i] + 32 : B[i];
    // The first difference decides the order by character code: '-' (45) sorts before '_' (95), so
    // "iso-ir-6" comes before "iso_8859-1".
    if (a != b) return a < b ? -1 : 1;
  }
  // With an equal beginning the shorter name comes first. "ISO-8859-1" against "ISO-8859-15"
  // agrees over 10 characters and gives -1; only names of the same length can give 0.
  return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

// Indexes of the named entries, sorted by folded name at compile time, so a
// lookup is a binary search that allocates nothing.
constexpr auto cSortedCharsets = [] {
  // One slot fewer than the table has, because the empty name of entry 0 is left out of the
  // search.
  std::array<uint16_t, IdCharsetCount - 1> LResult{};
  // Starts as 1, 2, 3 and so on, the table positions of the named entries. Sorting then moves
  // these numbers and leaves the table in its own order.
  for (size_t i = 0; i < LResult.size(); ++i) LResult[i] = static_cast<uint16_t>(i + 1);
  // The order must come from the same CompareFolded that FindCharset searches with. If the two
  // differed, the binary search would miss names that are present.
  std::sort(LResult.begin(), LResult.end(), [](uint16_t a, uint16_t b) {
    return CompareFolded(cCharsets[a].Name, cCharsets[b].Name) < 0;
  });
  return LResult;
}();

constexpr bool NamesAreUnique() {
  // Comparing neighbours is enough: after sorting, two names that are equal apart from case stand
  // next to each other.
  for (size_t i = 1; i < cSortedCharsets.size(); ++i)
    if (CompareFolded(cCharsets[cSortedCharsets[i - 1]].Name, cCharsets[cSortedCharsets[i]].Name) == 0) return false;
  return true;
}
// Uniqueness makes a lookup unambiguous. The same name under two code pages would otherwise
// resolve to whichever of them the sort happened to put first.
static_assert(NamesAreUnique(), "a charset name occurs twice");

}  // namespace

// The extern declaration in the header gives this constant external linkage, which a
// namespace-level constexpr would not have by itself. The views point at string literals, so they
// stay valid for the whole run.
constexpr std::array<StringView, IdCharsetCount> IdCharsetNames = [] {
  std::array<StringView, IdCharsetCount> LResult{};
  for (size_t i = 0; i < LResult.size(); ++i) LResult[i] = cCharsets[i].Name;
  return LResult;
}();

// Runs parallel to IdCharsetNames: the same index gives a name and its code page, since both are
// copied from the same row.
constexpr std::array<uint16_t, IdCharsetCount> IdCharsetCodePages = [] {
  std::array<uint16_t, IdCharsetCount> LResult{};
  for (size_t i = 0; i < LResult.size(); ++i) LResult[i] = cCharsets[i].CodePage;
  return LResult;
}();

// Starts out empty, and CharsetToEncoding tests it before the call because calling an empty
// std::function throws.
TIdEncodingNeededEvent GIdEncodingNeeded;

// Apart from case the spelling has to match exactly, and similar names may lead to different code
// pages: "ISO_8859-6" is listed with 708 but "ISO-8859-6" with 28596.
int32_t FindCharset(StringView ACharSet) {
  // The empty name is not in the sorted index; its answer is known without a search.
  if (ACharSet.empty()) return 0;
  // Finds the first name that does not sort before ACharSet. The comparator takes a table index on
  // the left and a text on the right, as lower_bound passes an element first and the searched
  // value second.
  auto LIt = std::lower_bound(cSortedCharsets.begin(), cSortedCharsets.end(), ACharSet,
                              [](uint16_t AIndex, StringView AName) {
                                return CompareFolded(cCharsets[AIndex].Name, AName) < 0;
                              });
  // lower_bound gives a place, not a match, so the name found there is compared again. For "utf8"
  // the search passes "UTF-8", as '-' sorts before '8', and stops at "windows-1250"; that differs,
  // so the result is 0. A name beyond the last entry stops at end(), which must not be
  // dereferenced.
  if (LIt == cSortedCharsets.end() || CompareFolded(cCharsets[*LIt].Name, ACharSet) != 0) return 0;
  return *LIt;
}

// Needs no test for a failed lookup: index 0 holds code page 0. For example "LATIN1" finds the row
// of "latin1" and gives 28591, while an unknown name gives 0.
uint16_t CharsetToCodePage(StringView ACharSet) { return IdCharsetCodePages[FindCharset(ACharSet)]; }

// Tries three sources in order: the program's own handler, the built-in table, then the 8-bit
// encoding. The handler comes first, so it can also replace the encoding of a name the table
// knows.
std::shared_ptr<IIdTextEncoding> CharsetToEncoding(StringView ACharset) {
  if (!ACharset.empty()) {
    if (GIdEncodingNeeded) {
      // The view is copied into a String because the handler takes one. An empty pointer from the
      // handler is not an error and lets the search go on.
      if (std::shared_ptr<IIdTextEncoding> LEncoding = GIdEncodingNeeded(String(ACharset))) return LEncoding;
    }
    // The handler is called outside this block on purpose of scope: an exception it raises reaches
    // the caller, while a failure to make the encoding for a built-in code page is absorbed here.
    try {
      // Code page 0 means the name was not found; it skips the call and ends at the 8-bit encoding
      // below.
      if (const uint16_t LCodePage = CharsetToCodePage(ACharset); LCodePage != 0) return IdTextEncoding(LCodePage);
    } catch (const Exception&) {
      // A code page this system cannot convert: the bytes pass through as 8-bit.
    }
  }
  return IdTextEncoding_8Bit();
}

}  // namespace portico
