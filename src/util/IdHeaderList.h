// The header block of one protocol message as an ordered list of physical
// lines, with name-based access to the logical headers in it, and the helpers
// that split, read and rebuild "item; name=value; ..." header values.
#pragma once

#include <cstdint>
#include <span>

#include "platform/Classes.h"
#include "platform/String.h"

namespace portico {

enum TIdHeaderQuotingType { QuotePlain, QuoteRFC822, QuoteMIME, QuoteHTTP };

// Per quoting type: the characters that end an unquoted parameter value and
// that force quoting when a value is written (besides codes 0..32 and DEL).
inline constexpr StringView QuoteSpecials[] = {
    u"",                                   // QuotePlain
    u"()<>@,;:\\\"./",                     // QuoteRFC822
    u"()<>@,;:\\\"/[]?=",                  // QuoteMIME
    u"()<>@,;:\\\"/[]?={} \t",             // QuoteHTTP
};

// Linear white space: a line starting with one of these continues the header
// above it.
inline constexpr StringView LWS = u"\t ";

// One entry per physical header line, without its line end. The base list's
// own name=value helpers (GetValueFromIndex, ...) keep using '='; the
// members below hide the base's name-based ones and use NameValueSeparator.
class TIdHeaderList : public TStringList {
public:
  explicit TIdHeaderList(TIdHeaderQuotingType AQuoteType);

  // Names[Index]: the text before the separator, untrimmed; "" without one.
  String GetName(int32_t Index) const;
  // Values[Name]: the unfolded value of the first header named AName.
  String GetValue(StringView AName) const;
  // GetValue for many names in one pass over the lines: VValues[i] becomes
  // the value of ANames[i] ("" when absent). The spans are of one length.
  void GetValues(std::span<const StringView> ANames, std::span<String> VValues) const;
  // Replaces (folding when FoldLines), adds, or deletes (on an empty value)
  // the first header named AName.
  void SetValue(StringView AName, StringView AValue);
  // Appends one more header line; ignored when either argument is empty.
  void AddValue(StringView AName, StringView AValue);
  int32_t IndexOfName(StringView AName) const;

  // The value of the header starting at line VLine; VLine moves past it and
  // (with UnfoldLines) its continuation lines. Out of range: "" and VLine
  // unchanged.
  String GetValueFromLine(int32_t& VLine) const;
  void SkipValueAtLine(int32_t& VLine) const;
  // Appends the value of every header named AName to ADest, in list order.
  void Extract(StringView AName, TStrings* ADest) const;

  void FoldLineToList(StringView AString, TStrings* ALines) const;
  // Stores one header line, folded, at Index (replacing the line there).
  void FoldAndInsert(StringView AString, int32_t Index);
  // Deletes the continuation lines directly below line Index.
  void DeleteFoldedLines(int32_t Index);

  // Params[Name, Param]
  String GetParam(StringView AName, StringView AParam) const;
  void SetParam(StringView AName, StringView AParam, StringView AValue);
  // AllParams[Name]: everything after the first ';' of the value.
  String GetAllParams(StringView AName) const;
  void SetAllParams(StringView AName, StringView AValue);

  // Appends "name=value" per logical header.
  void ConvertToStdValues(TStrings* ADest) const;
  // Adds a header per "name=value" entry of ASrc.
  void AddStdValues(const TStrings* ASrc);
  // A header list's lines are copied as they are; any other list is read as
  // name=value entries.
  void AddStrings(const TStrings* Strings) override;

  // Written between name and value; reading searches its right-trimmed form.
  String NameValueSeparator = u": ";
  bool UnfoldLines = true;
  bool FoldLines = true;
  int32_t FoldLength;
  TIdHeaderQuotingType QuoteType;

protected:
  // A plain string list receives the headers as name=value entries.
  void AssignTo(TPersistent* Dest) const override;

private:
  StringView ReadSeparator() const;
  // "name: value", made in one allocation.
  String MakeLine(StringView AName, StringView AValue) const;
  // Whether folding leaves AString one line, trimmed on the right.
  bool IsOnePiece(StringView AString) const;
  TIdHeaderQuotingType ParamQuoteType(StringView AName) const;
};

// The main item: the text before the first ';', trimmed.
String ExtractHeaderItem(StringView AHeaderLine);
// Appends a "name=value" entry per parameter after the first ';'; the entry's
// tag is 1 when the value was quoted, else 0. Never raises on malformed text.
void SplitHeaderSubItems(StringView AHeaderLine, TStrings* AItems, TIdHeaderQuotingType AQuoteType);
// The value of the first parameter named ASubItem (any case), or "".
String ExtractHeaderSubItem(StringView AHeaderLine, StringView ASubItem, TIdHeaderQuotingType AQuoteType);
// The header value rebuilt with parameter ASubItem set to trim(AValue), or
// removed when that is empty; VOld receives the previous value. A value
// without a main item rebuilds to "".
String ReplaceHeaderSubItem(StringView AHeaderLine, StringView ASubItem, StringView AValue, String& VOld,
                            TIdHeaderQuotingType AQuoteType);
String ReplaceHeaderSubItem(StringView AHeaderLine, StringView ASubItem, StringView AValue,
                            TIdHeaderQuotingType AQuoteType);
String RemoveHeaderEntry(StringView AHeader, StringView AEntry, String& VOld, TIdHeaderQuotingType AQuoteType);

// "type/subtype" against a full media type, or against a bare type.
bool MediaTypeMatches(StringView AValue, StringView AMediaType);
bool IsHeaderMediaType(StringView AHeaderLine, StringView AMediaType);
String ExtractHeaderMediaSubType(StringView AHeaderLine);

// The text inside a leading pair of double quotes (to the end when the
// closing one is missing); anything else unchanged.
String UnquotedStr(StringView AStr);

// Inserts ABreakStr after break characters so that lines stay within MaxCol
// where possible; never breaks inside double quotes, keeps breaks that are
// already there.
String IdWrapText(StringView ALine, StringView ABreakStr, StringView ABreakChars, int32_t MaxCol);

// Every character from AMin to AMax inclusive; "" when AMax < AMin.
String CharRange(Char AMin, Char AMax);
// 1-based position of the first character of AText[AStartPos..] (ALength
// characters, -1: to the end) that is (not) in AFind; 0 when there is none.
int32_t FindFirstOf(StringView AFind, StringView AText, int32_t ALength = -1, int32_t AStartPos = 1);
int32_t FindFirstNotOf(StringView AFind, StringView AText, int32_t ALength = -1, int32_t AStartPos = 1);

}  // namespace portico
