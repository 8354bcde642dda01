#include "util/IdHeaderList.h"

#include <algorithm>
#include <limits>

#include "util/IdGlobal.h"

namespace portico {

namespace {

constexpr StringView CRLF = u"\r\n";
// Folding inserts this: the leading space turns every piece after the first
// into a continuation line.
constexpr StringView FoldBreakStr = u"\r\n ";
constexpr StringView FoldBreakChars = u"\t ,";

// Trimming as protocol text wants it (codes 0..32), on views: header lines
// are compared and sliced without copying them.
bool IsTrimChar(Char C) { return C <= u' '; }

StringView TrimLeftView(StringView S) {
  size_t i = 0;
  while (i < S.size() && IsTrimChar(S[i])) ++i;
  return S.substr(i);
}

StringView TrimRightView(StringView S) {
  size_t n = S.size();
  while (n > 0 && IsTrimChar(S[n - 1])) --n;
  return S.substr(0, n);
}

StringView TrimView(StringView S) { return TrimRightView(TrimLeftView(S)); }

void TrimRightInPlace(String& S) {
  size_t n = S.size();
  while (n > 0 && IsTrimChar(S[n - 1])) --n;
  S.resize(n);
}

// The main item of a header value, as a view: before the first ';', trimmed.
StringView HeaderItemView(StringView AHeaderLine) { return TrimView(AHeaderLine.substr(0, AHeaderLine.find(u';'))); }

bool IsContinuationLine(StringView ALine) { return CharIsInSet(ALine, 1, LWS); }

// Codes 0..32, the type's specials and DEL: what ends an unquoted parameter
// value, and what forces quoting of a written one. Built once per type.
const String& SeparatorSet(TIdHeaderQuotingType AQuoteType) {
  static const String LSets[] = {
      CharRange(0, u' ') + String(QuoteSpecials[QuotePlain]) + u'\x7F',
      CharRange(0, u' ') + String(QuoteSpecials[QuoteRFC822]) + u'\x7F',
      CharRange(0, u' ') + String(QuoteSpecials[QuoteMIME]) + u'\x7F',
      CharRange(0, u' ') + String(QuoteSpecials[QuoteHTTP]) + u'\x7F',
  };
  return LSets[AQuoteType];
}

// Appends AValue as a parameter value: escaped, and in double quotes when
// AForce is set or a character needs it. An empty value stays empty.
void AppendQuotedValue(String& VDest, StringView AValue, bool AForce, TIdHeaderQuotingType AQuoteType) {
  if (AValue.empty()) return;
  const StringView LEscape = (AQuoteType == QuoteRFC822 || AQuoteType == QuoteMIME) ? StringView(u"\"\\\r")
                                                                                    : StringView(u"\"\\");
  const String& LForce = SeparatorSet(AQuoteType);
  const size_t LStart = VDest.size();
  bool LQuote = AForce;
  for (Char C : AValue) {
    if (LEscape.find(C) != StringView::npos) {
      VDest.push_back(u'\\');
      LQuote = true;
    } else if (LForce.find(C) != String::npos) {
      LQuote = true;
    }
    VDest.push_back(C);
  }
  if (LQuote) {
    VDest.insert(LStart, 1, u'"');
    VDest.push_back(u'"');
  }
}

// The name part of a header line: before the (read) separator, untrimmed.
StringView NameOfLine(StringView ALine, StringView ASep) {
  const int32_t P = IdPos(ASep, ALine);
  return P > 0 ? ALine.substr(0, static_cast<size_t>(P - 1)) : StringView();
}

}  // namespace

// ---------------------------------------------------------------- header list

TIdHeaderList::TIdHeaderList(TIdHeaderQuotingType AQuoteType)
    : FoldLength(AQuoteType == QuoteHTTP ? std::numeric_limits<int32_t>::max() : 78), QuoteType(AQuoteType) {}

StringView TIdHeaderList::ReadSeparator() const { return TrimRightView(NameValueSeparator); }

String TIdHeaderList::GetName(int32_t Index) const { return String(NameOfLine(Get(Index), ReadSeparator())); }

int32_t TIdHeaderList::IndexOfName(StringView AName) const {
  const StringView LSep = ReadSeparator();
  const int32_t LCount = GetCount();
  for (int32_t i = 0; i < LCount; ++i) {
    const StringView LLine = Get(i);
    // Only a line with the separator right after a name of that length can
    // match: the others are passed over without a search.
    if (LLine.size() < AName.size() + LSep.size() || LLine.compare(AName.size(), LSep.size(), LSep) != 0) continue;
    if (TextIsSame(NameOfLine(LLine, LSep), AName)) return i;
  }
  return -1;
}

String TIdHeaderList::GetValue(StringView AName) const {
  int32_t LLine = IndexOfName(AName);
  return GetValueFromLine(LLine);
}

void TIdHeaderList::GetValues(std::span<const StringView> ANames, std::span<String> VValues) const {
  for (size_t n = 0; n < ANames.size(); ++n) VValues[n].clear();
  // Each name takes the first line that has it, as GetValue does: read from
  // the last line up, a line overwrites what a later one left.
  const StringView LSep = ReadSeparator();
  for (int32_t i = GetCount() - 1; i >= 0; --i) {
    // The line's name is cut once and held against names of its length. A
    // line without the separator has none (with an empty separator, every
    // line has the empty name).
    const StringView LLine = Get(i);
    const int32_t P = IdPos(LSep, LLine);
    if (P <= 0 && !LSep.empty()) continue;
    const StringView LName = LLine.substr(0, P > 0 ? static_cast<size_t>(P - 1) : 0);
    for (size_t n = 0; n < ANames.size(); ++n) {
      if (ANames[n].size() != LName.size() || !TextIsSame(LName, ANames[n])) continue;
      int32_t LLineIndex = i;
      VValues[n] = GetValueFromLine(LLineIndex);
    }
  }
}

String TIdHeaderList::GetValueFromLine(int32_t& VLine) const {
  const int32_t LCount = GetCount();
  if (VLine < 0 || VLine >= LCount) return String();
  const StringView LSep = ReadSeparator();
  StringView LLine = Get(VLine);
  ++VLine;
  const int32_t P = IdPos(LSep, LLine);
  // 1-based start P + length(S); without a separator that is length(S), so a
  // line without ':' reads as a whole under the default separator.
  const size_t LStart = static_cast<size_t>(P) + LSep.size();
  LLine.remove_prefix(std::min(LStart > 0 ? LStart - 1 : 0, LLine.size()));
  String LValue(TrimLeftView(LLine));
  if (UnfoldLines) {
    // Joined in place: a long value folded over many lines stays linear.
    while (VLine < LCount) {
      const String& LNext = Get(VLine);
      if (!IsContinuationLine(LNext)) break;
      TrimRightInPlace(LValue);
      LValue.push_back(u' ');
      LValue.append(TrimView(LNext));
      ++VLine;
    }
  }
  TrimRightInPlace(LValue);
  const size_t LLead = LValue.size() - TrimLeftView(LValue).size();
  LValue.erase(0, LLead);
  return LValue;
}

void TIdHeaderList::SkipValueAtLine(int32_t& VLine) const {
  const int32_t LCount = GetCount();
  if (VLine < 0 || VLine >= LCount) return;
  ++VLine;
  if (UnfoldLines)
    while (VLine < LCount && IsContinuationLine(Get(VLine))) ++VLine;
}

String TIdHeaderList::MakeLine(StringView AName, StringView AValue) const {
  String LLine;
  LLine.reserve(AName.size() + NameValueSeparator.size() + AValue.size());
  LLine.append(AName);
  LLine.append(NameValueSeparator);
  LLine.append(AValue);
  return LLine;
}

void TIdHeaderList::SetValue(StringView AName, StringView AValue) {
  const int32_t LIndex = IndexOfName(AName);
  if (AValue.empty()) {
    if (LIndex < 0) return;
    if (FoldLines) DeleteFoldedLines(LIndex);
    Delete(LIndex);
    return;
  }
  // Built before the list changes: AName or AValue may view one of its lines.
  String LLine = MakeLine(AName, AValue);
  if (FoldLines) {
    if (LIndex >= 0) DeleteFoldedLines(LIndex);
    if (!IsOnePiece(LLine)) {
      FoldAndInsert(LLine, LIndex < 0 ? Add(String()) : LIndex);
      return;
    }
    TrimRightInPlace(LLine);
  }
  if (LIndex < 0) Add(std::move(LLine));
  else Put(LIndex, std::move(LLine));
}

void TIdHeaderList::AddValue(StringView AName, StringView AValue) {
  if (AName.empty() || AValue.empty()) return;
  String LLine = MakeLine(AName, AValue);
  if (!FoldLines) {
    Add(std::move(LLine));
  } else if (IsOnePiece(LLine)) {
    TrimRightInPlace(LLine);
    Add(std::move(LLine));
  } else {
    FoldAndInsert(LLine, Add(String()));
  }
}

void TIdHeaderList::Extract(StringView AName, TStrings* ADest) const {
  if (ADest == nullptr) return;
  TUpdateGuard LUpdate(*ADest);
  const StringView LSep = ReadSeparator();
  int32_t i = 0;
  while (i < GetCount()) {
    if (TextIsSame(AName, NameOfLine(Get(i), LSep))) ADest->Add(GetValueFromLine(i));
    else SkipValueAtLine(i);
  }
}

void TIdHeaderList::FoldLineToList(StringView AString, TStrings* ALines) const {
  if (ALines == nullptr) return;
  const String LWrapped = IdWrapText(AString, FoldBreakStr, FoldBreakChars, FoldLength);
  if (LWrapped.empty()) return;
  TUpdateGuard LUpdate(*ALines);
  // Cut by moving a view: fetching piece by piece from the front of a
  // string would copy the rest of a long value for every piece.
  // A piece after the first that does not begin with white space came from
  // a line break inside the value, not from a fold: it stays a continuation
  // of this header, so no value can add a header line of its own (or, as an
  // empty piece, end the block).
  StringView LRest = LWrapped;
  bool LFirst = true;
  while (!LRest.empty()) {
    const size_t LEnd = LRest.find(CRLF);
    const StringView LPiece = TrimRightView(LRest.substr(0, LEnd));
    if (LFirst || (!LPiece.empty() && IsContinuationLine(LPiece))) ALines->Add(String(LPiece));
    else if (!LPiece.empty()) ALines->Add(u' ' + String(LPiece));
    LFirst = false;
    LRest = LEnd == StringView::npos ? StringView() : LRest.substr(LEnd + CRLF.size());
  }
}

bool TIdHeaderList::IsOnePiece(StringView AString) const {
  // Too short to fold and without a line break (the fold's break begins
  // with one): no wrapping pass and no list of pieces for it.
  return static_cast<int64_t>(AString.size()) < FoldLength && !HasLineBreak(AString);
}

void TIdHeaderList::FoldAndInsert(StringView AString, int32_t Index) {
  if (IsOnePiece(AString)) {
    Put(Index, String(TrimRightView(AString)));
    return;
  }
  TStringList LPieces;
  FoldLineToList(AString, &LPieces);
  const int32_t N = LPieces.GetCount();
  if (N == 0) {
    Put(Index, String());
    return;
  }
  // The pieces go in front to back, each right after the one before: the
  // same lines as inserting them back to front at Index, without shifting
  // the pieces already placed (a long value folds into thousands).
  TUpdateGuard LUpdate(*this);
  Put(Index, LPieces[0]);
  for (int32_t i = 1; i < N; ++i) Insert(Index + i, LPieces[i]);
}

void TIdHeaderList::DeleteFoldedLines(int32_t Index) {
  int32_t LEnd = Index + 1;
  while (LEnd >= 0 && LEnd < GetCount() && IsContinuationLine(Get(LEnd))) ++LEnd;
  if (LEnd <= Index + 1) return;
  // From the last one back, so that each deletion moves only the lines
  // after the run.
  TUpdateGuard LUpdate(*this);
  for (int32_t i = LEnd - 1; i > Index; --i) Delete(i);
}

TIdHeaderQuotingType TIdHeaderList::ParamQuoteType(StringView AName) const {
  if (QuoteType != QuoteRFC822 && QuoteType != QuoteMIME) return QuoteType;
  // MIME's rules hold for the two MIME headers, RFC 822's for all others.
  return PosInStrArray(AName, {u"Content-Type", u"Content-Disposition"}, false) >= 0 ? QuoteMIME : QuoteRFC822;
}

String TIdHeaderList::GetParam(StringView AName, StringView AParam) const {
  const String LValue = GetValue(AName);
  if (LValue.empty()) return String();
  return ExtractHeaderSubItem(LValue, AParam, ParamQuoteType(AName));
}

void TIdHeaderList::SetParam(StringView AName, StringView AParam, StringView AValue) {
  const String LValue = ReplaceHeaderSubItem(GetValue(AName), AParam, AValue, ParamQuoteType(AName));
  SetValue(AName, LValue);
}

String TIdHeaderList::GetAllParams(StringView AName) const {
  const String LValue = GetValue(AName);
  const size_t LSemi = LValue.find(u';');
  if (LSemi == String::npos) return String();
  return String(TrimView(StringView(LValue).substr(LSemi + 1)));
}

void TIdHeaderList::SetAllParams(StringView AName, StringView AValue) {
  String LValue = GetValue(AName);
  if (LValue.empty()) return;
  LValue = ExtractHeaderItem(LValue);
  if (!AValue.empty()) {
    LValue.append(u"; ");
    LValue.append(AValue);
  }
  SetValue(AName, LValue);
}

void TIdHeaderList::ConvertToStdValues(TStrings* ADest) const {
  if (ADest == nullptr) return;
  TUpdateGuard LUpdate(*ADest);
  // Bounded by the lines there are now, so a list converting into itself
  // ends.
  const int32_t LCount = GetCount();
  int32_t i = 0;
  while (i < LCount) {
    String LLine = GetName(i);
    LLine.push_back(u'=');
    LLine.append(GetValueFromLine(i));
    ADest->Add(LLine);
  }
}

void TIdHeaderList::AddStdValues(const TStrings* ASrc) {
  if (ASrc == nullptr) return;
  TUpdateGuard LUpdate(*this);
  const int32_t LCount = ASrc->GetCount();
  // ASrc is read through the base list: its names end at '='.
  for (int32_t i = 0; i < LCount; ++i) AddValue(ASrc->GetName(i), IdValueFromIndex(ASrc, i));
}

void TIdHeaderList::AddStrings(const TStrings* Strings) {
  if (dynamic_cast<const TIdHeaderList*>(Strings) != nullptr) TStringList::AddStrings(Strings);
  else AddStdValues(Strings);
}

void TIdHeaderList::AssignTo(TPersistent* Dest) const {
  auto* LDest = dynamic_cast<TStrings*>(Dest);
  if (LDest != nullptr && dynamic_cast<TIdHeaderList*>(Dest) == nullptr) {
    ConvertToStdValues(LDest);
    return;
  }
  TStringList::AssignTo(Dest);
}

// --------------------------------------------------------------- header items

String ExtractHeaderItem(StringView AHeaderLine) { return String(HeaderItemView(AHeaderLine)); }

void SplitHeaderSubItems(StringView AHeaderLine, TStrings* AItems, TIdHeaderQuotingType AQuoteType) {
  if (AItems == nullptr) return;
  const size_t LSemi = AHeaderLine.find(u';');
  if (LSemi == StringView::npos) return;
  const String& LSeps = SeparatorSet(AQuoteType);
  // LRest is the text still to parse. It views the caller's line, or the
  // unescaped text that an unterminated quoted value leaves behind.
  String LUnescaped;
  StringView LRest = AHeaderLine.substr(LSemi + 1);
  while (!LRest.empty()) {
    LRest = TrimLeftView(LRest);
    if (LRest.empty()) break;
    // White space before a ";" leaves the ";" in front of the rest: it ends
    // an empty parameter and is no part of the next one's name.
    if (LRest[0] == u';') {
      LRest.remove_prefix(1);
      continue;
    }
    const size_t LEq = LRest.find(u'=');
    String LName(TrimView(LRest.substr(0, LEq)));
    LRest = LEq == StringView::npos ? StringView() : LRest.substr(LEq + 1);
    LRest = TrimLeftView(LRest);
    const bool LQuoted = !LRest.empty() && LRest[0] == u'"';
    String LValue;
    if (LQuoted) {
      LRest.remove_prefix(1);
      size_t i = 0;
      bool LClosed = false;
      while (i < LRest.size()) {
        const Char C = LRest[i];
        if (C == u'\\' && i + 1 < LRest.size()) {
          LValue.push_back(LRest[i + 1]);
          i += 2;
        } else if (C == u'"') {
          LClosed = true;
          break;
        } else {
          LValue.push_back(C);
          ++i;
        }
      }
      if (LClosed) {
        LRest.remove_prefix(i + 1);
      } else {
        // No closing quote: no value, and parsing goes on in the unescaped
        // rest.
        LUnescaped = std::move(LValue);
        LValue.clear();
        LRest = LUnescaped;
      }
      const size_t LNext = LRest.find(u';');
      LRest = LNext == StringView::npos ? StringView() : LRest.substr(LNext + 1);
    } else {
      const int32_t P = FindFirstOf(LSeps, LRest);
      if (P == 0) {
        LValue = LRest;
        LRest = StringView();
      } else {
        const size_t LEnd = static_cast<size_t>(P - 1);
        LValue = LRest.substr(0, LEnd);
        // Only a ';' is consumed; any other separator stays in front of the
        // rest.
        LRest.remove_prefix(LRest[LEnd] == u';' ? LEnd + 1 : LEnd);
      }
    }
    if (!LName.empty() && (!LValue.empty() || LQuoted)) {
      LName.push_back(u'=');
      LName.append(LValue);
      AItems->AddObject(LName, LQuoted ? 1 : 0);
    }
  }
}

String ExtractHeaderSubItem(StringView AHeaderLine, StringView ASubItem, TIdHeaderQuotingType AQuoteType) {
  TStringList LItems;
  LItems.SetCaseSensitive(false);
  SplitHeaderSubItems(AHeaderLine, &LItems, AQuoteType);
  const int32_t I = IdIndexOfName(&LItems, ASubItem, false);
  return I < 0 ? String() : IdValueFromIndex(&LItems, I);
}

String ReplaceHeaderSubItem(StringView AHeaderLine, StringView ASubItem, StringView AValue, String& VOld,
                            TIdHeaderQuotingType AQuoteType) {
  if (AHeaderLine.find(u';') == StringView::npos && ASubItem.find(u'=') == StringView::npos) {
    // No parameters yet (a media type alone, say): nothing to keep, replace
    // or remove, only the new one to add.
    const StringView LValue = TrimView(AValue);
    String LResult(LValue.empty() ? AHeaderLine : HeaderItemView(AHeaderLine));
    if (!LValue.empty() && !LResult.empty()) {
      LResult.append(u"; ");
      LResult.append(ASubItem);
      LResult.push_back(u'=');
      AppendQuotedValue(LResult, LValue, false, AQuoteType);
    }
    VOld.clear();
    return LResult;
  }
  TStringList LItems;
  LItems.SetCaseSensitive(false);
  SplitHeaderSubItems(AHeaderLine, &LItems, AQuoteType);
  const int32_t I = IdIndexOfName(&LItems, ASubItem, false);
  // VOld is set last: it may be the very string the arguments view.
  String LOld = I < 0 ? String() : IdValueFromIndex(&LItems, I);
  const StringView LValue = TrimView(AValue);
  if (!LValue.empty()) {
    if (I < 0) {
      String LEntry(ASubItem);
      LEntry.push_back(u'=');
      LEntry.append(LValue);
      LItems.AddObject(LEntry, 0);
    } else {
      LItems.SetValueFromIndex(I, LValue);
    }
  } else if (I < 0) {
    String LResult(AHeaderLine);
    VOld = std::move(LOld);
    return LResult;
  } else {
    LItems.Delete(I);
  }
  String LResult = ExtractHeaderItem(AHeaderLine);
  if (!LResult.empty()) {
    for (int32_t i = 0; i < LItems.GetCount(); ++i) {
      LResult.append(u"; ");
      LResult.append(LItems.GetName(i));
      LResult.push_back(u'=');
      AppendQuotedValue(LResult, IdValueFromIndex(&LItems, i), LItems.GetObject(i) != 0, AQuoteType);
    }
  }
  VOld = std::move(LOld);
  return LResult;
}

String ReplaceHeaderSubItem(StringView AHeaderLine, StringView ASubItem, StringView AValue,
                            TIdHeaderQuotingType AQuoteType) {
  String LOld;
  return ReplaceHeaderSubItem(AHeaderLine, ASubItem, AValue, LOld, AQuoteType);
}

String RemoveHeaderEntry(StringView AHeader, StringView AEntry, String& VOld, TIdHeaderQuotingType AQuoteType) {
  return ReplaceHeaderSubItem(AHeader, AEntry, StringView(), VOld, AQuoteType);
}

bool MediaTypeMatches(StringView AValue, StringView AMediaType) {
  if (AMediaType.find(u'/') != StringView::npos) return TextIsSame(AValue, AMediaType);
  // AValue starts with AMediaType + "/", without building that string.
  const size_t n = AMediaType.size();
  return AValue.size() > n && AValue[n] == u'/' && TextStartsWith(AValue, AMediaType);
}

bool IsHeaderMediaType(StringView AHeaderLine, StringView AMediaType) {
  return MediaTypeMatches(HeaderItemView(AHeaderLine), AMediaType);
}

String ExtractHeaderMediaSubType(StringView AHeaderLine) {
  const String LItem = ExtractHeaderItem(AHeaderLine);
  const size_t LSlash = LItem.find(u'/');
  return LSlash == String::npos ? String() : LItem.substr(LSlash + 1);
}

String UnquotedStr(StringView AStr) {
  if (AStr.empty() || AStr[0] != u'"') return String(AStr);
  AStr.remove_prefix(1);
  return String(AStr.substr(0, AStr.find(u'"')));
}

// ------------------------------------------------------------------- wrapping

String IdWrapText(StringView ALine, StringView ABreakStr, StringView ABreakChars, int32_t MaxCol) {
  // 1-based positions, as in the rest of the text helpers; 64-bit so that no
  // column count can overflow.
  const int64_t LLen = static_cast<int64_t>(ALine.size());
  const int64_t LBreakLen = static_cast<int64_t>(ABreakStr.size());
  auto At = [&](int64_t APos) { return ALine[static_cast<size_t>(APos - 1)]; };
  auto IsBreakChar = [&](Char C) { return ABreakChars.find(C) != StringView::npos; };
  String LResult;
  LResult.reserve(ALine.size());
  auto AppendRange = [&](int64_t AFrom, int64_t ATo) {
    if (ATo >= AFrom)
      LResult.append(ALine.substr(static_cast<size_t>(AFrom - 1), static_cast<size_t>(ATo - AFrom + 1)));
  };

  int64_t LPos = 1, LCol = 1, LLinePos = 1, LBreakPos = 0;
  bool LInQuote = false, LExistingBreak = false;
  while (LPos <= LLen) {
    const Char C = At(LPos);
    if (LBreakLen > 0 && C == ABreakStr[0]) {
      if (!LInQuote) {
        LExistingBreak = TextIsSame(ALine.substr(static_cast<size_t>(LPos - 1), ABreakStr.size()), ABreakStr);
        if (LExistingBreak) {
          LPos += LBreakLen - 1;
          LBreakPos = LPos;
        }
      }
    } else if (IsBreakChar(C)) {
      if (!LInQuote) LBreakPos = LPos;
    } else if (C == u'"') {
      LInQuote = !LInQuote;
    }
    ++LPos;
    ++LCol;
    if (LInQuote) continue;
    if (LExistingBreak || (LCol > MaxCol && LBreakPos > LLinePos)) {
      LCol = LPos - LBreakPos;
      AppendRange(LLinePos, LBreakPos);
      if (C != u'"') {
        // Skipped only for deciding whether anything follows: the next
        // segment still starts right after the break.
        while (LPos <= LLen && (IsBreakChar(At(LPos)) || At(LPos) == u'\r' || At(LPos) == u'\n')) ++LPos;
        if (!LExistingBreak && LPos < LLen) LResult.append(ABreakStr);
      }
      ++LBreakPos;
      LLinePos = LBreakPos;
      LExistingBreak = false;
    }
  }
  AppendRange(LLinePos, LLen);
  return LResult;
}

// ---------------------------------------------------------- character search

String CharRange(Char AMin, Char AMax) {
  String LResult;
  if (AMax < AMin) return LResult;
  LResult.reserve(static_cast<size_t>(AMax - AMin) + 1);
  for (uint32_t C = AMin; C <= AMax; ++C) LResult.push_back(static_cast<Char>(C));
  return LResult;
}

int32_t FindFirstOf(StringView AFind, StringView AText, int32_t ALength, int32_t AStartPos) {
  if (AFind.empty() || AStartPos < 1) return 0;
  const int32_t LLen = IdLength(AText, ALength, AStartPos);
  for (int32_t i = AStartPos; i < AStartPos + LLen; ++i)
    if (AFind.find(AText[static_cast<size_t>(i - 1)]) != StringView::npos) return i;
  return 0;
}

int32_t FindFirstNotOf(StringView AFind, StringView AText, int32_t ALength, int32_t AStartPos) {
  if (AStartPos < 1) return 0;
  const int32_t LLen = IdLength(AText, ALength, AStartPos);
  if (LLen <= 0) return 0;
  if (AFind.empty()) return AStartPos;
  for (int32_t i = AStartPos; i < AStartPos + LLen; ++i)
    if (AFind.find(AText[static_cast<size_t>(i - 1)]) == StringView::npos) return i;
  return 0;
}

}  // namespace portico
