/*
 * Supplies run-time class names, the assign handshake between persistent objects, and the editing,
 * searching and text conversion of string lists. List edits work on FItems, a vector of text and
 * tag pairs, and end in Changed, which fires OnChange at once or, inside an update bracket, leaves
 * a mark for the outermost EndUpdate. Indexes are checked before an edit, so a bad one raises with
 * the list untouched. Names and values are not stored apart: lines are split at the first
 * separator on use, so changing NameValueSeparator reinterprets the lines already held.
 */
#include "platform/Classes.h"

#include <typeinfo>

#include "platform/Exception.h"
#include "platform/Format.h"

#if defined(__GNUG__)
#include <cxxabi.h>
#include <cstdlib>
#endif

namespace portico {

String ClassNameOf(const std::type_info& AType) {
  const char* LName = AType.name();
  std::string LText = LName;
#if defined(__GNUG__)
  // GCC and Clang return a mangled name from name(); if demangling fails, LText keeps that raw
  // name. The demangled buffer comes from malloc, hence free, which accepts null.
  int LStatus = 0;
  char* LDemangled = abi::__cxa_demangle(LName, nullptr, nullptr, &LStatus);
  if (LStatus == 0 && LDemangled != nullptr) LText = LDemangled;
  std::free(LDemangled);
#endif
  // Cuts after the last colon: "portico::TStringList" becomes "TStringList".
  size_t LColon = LText.rfind(':');
  if (LColon != std::string::npos) LText.erase(0, LColon + 1);
  return ASCIIToString(LText);
}

String TObject::ClassName() const { return ClassNameOf(typeid(*this)); }

void TPersistent::Assign(const TPersistent* Source) {
  // AssignError does not return, so a null Source never reaches the call below.
  if (Source == nullptr) AssignError(nullptr);
  Source->AssignTo(this);
}

// Reached when the source class has no conversion of its own. Dest raises the error, so the
// message names this object as the source and Dest as the target.
void TPersistent::AssignTo(TPersistent* Dest) const { Dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* Source) const {
  String LSourceName = Source != nullptr ? Source->ClassName() : String(u"nil");
  throw EConvertError(Format(u"Cannot assign a %s to a %s", {LSourceName, ClassName()}));
}

void TStrings::CheckIndex(int32_t Index, int32_t ACount) const {
  if (Index < 0 || Index >= ACount) throw EListError(Format(u"List index out of bounds (%d)", {Index}));
}

void TStrings::Put(int32_t Index, String S) {
  CheckIndex(Index, GetCount());
  FItems[static_cast<size_t>(Index)].S = std::move(S);
  Changed();
}

TStringTag TStrings::GetObject(int32_t Index) const {
  CheckIndex(Index, GetCount());
  return FItems[static_cast<size_t>(Index)].Obj;
}

void TStrings::PutObject(int32_t Index, TStringTag AObject) {
  CheckIndex(Index, GetCount());
  FItems[static_cast<size_t>(Index)].Obj = AObject;
  Changed();
}

int32_t TStrings::Add(String S) { return AddObject(std::move(S), 0); }

int32_t TStrings::AddObject(String S, TStringTag AObject) {
  // At the end: no index to check, nothing to move up. The first line
  // makes room for a few (a header block, a small list), not for one at a
  // time.
  if (FItems.capacity() == 0) FItems.reserve(8);
  FItems.push_back(TItem{std::move(S), AObject});
  Changed();
  return GetCount() - 1;
}

void TStrings::Insert(int32_t Index, String S) { InsertObject(Index, std::move(S), 0); }

void TStrings::InsertObject(int32_t Index, String S, TStringTag AObject) {
  // One more than the count, because inserting at the end is allowed: with 3 lines, Index may be 0
  // to 3.
  CheckIndex(Index, GetCount() + 1);
  FItems.insert(FItems.begin() + Index, TItem{std::move(S), AObject});
  Changed();
}

void TStrings::Delete(int32_t Index) {
  CheckIndex(Index, GetCount());
  FItems.erase(FItems.begin() + Index);
  Changed();
}

void TStrings::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

void TStrings::Exchange(int32_t Index1, int32_t Index2) {
  CheckIndex(Index1, GetCount());
  CheckIndex(Index2, GetCount());
  std::swap(FItems[static_cast<size_t>(Index1)], FItems[static_cast<size_t>(Index2)]);
  Changed();
}

// NewIndex is the line's final position, counted after its removal: moving 0 to 2 in A, B, C, D
// gives B, C, A, D. Equal indexes return before the range checks and fire no change.
void TStrings::Move(int32_t CurIndex, int32_t NewIndex) {
  if (CurIndex == NewIndex) return;
  CheckIndex(CurIndex, GetCount());
  CheckIndex(NewIndex, GetCount());
  TItem LItem = std::move(FItems[static_cast<size_t>(CurIndex)]);
  FItems.erase(FItems.begin() + CurIndex);
  FItems.insert(FItems.begin() + NewIndex, std::move(LItem));
  Changed();
}

void TStrings::AddStrings(const TStrings* Strings) {
  if (Strings == nullptr) return;
  TUpdateGuard LUpdate(*this);
  // Strings may be this list: the lines it held when called, each copied
  // (as AddObject's argument) before the list grows.
  const int32_t LCount = Strings->GetCount();
  for (int32_t i = 0; i < LCount; ++i) {
    const TItem& LItem = Strings->FItems[static_cast<size_t>(i)];
    AddObject(LItem.S, LItem.Obj);
  }
}

void TStrings::Assign(const TPersistent* Source) {
  if (const auto* LSource = dynamic_cast<const TStrings*>(Source)) {
    // Without this, Clear would empty the source before it is copied.
    if (LSource == this) return;
    TUpdateGuard LUpdate(*this);
    Clear();
    NameValueSeparator = LSource->NameValueSeparator;
    AddStrings(LSource);
    return;
  }
  // Null and sources that are not string lists end here; the case rule and OnChange are not copied
  // for a list either.
  TPersistent::Assign(Source);
}

bool TStrings::CompareStrings(StringView A, StringView B) const {
  return FCaseSensitive ? A == B : AnsiSameText(A, B);
}

int32_t TStrings::IndexOf(StringView S) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (CompareStrings(FItems[i].S, S)) return static_cast<int32_t>(i);
  return -1;
}

// Lines without a separator are skipped, even when their whole text equals AName.
int32_t TStrings::IndexOfName(StringView AName) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    const String& S = FItems[i].S;
    size_t p = S.find(NameValueSeparator);
    if (p != String::npos && CompareStrings(StringView(S).substr(0, p), AName)) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TStrings::IndexOfObject(TStringTag AObject) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].Obj == AObject) return static_cast<int32_t>(i);
  return -1;
}

String TStrings::GetName(int32_t Index) const {
  const String& S = Get(Index);
  size_t p = S.find(NameValueSeparator);
  return p == String::npos ? String() : S.substr(0, p);
}

String TStrings::GetValue(StringView AName) const {
  int32_t i = IndexOfName(AName);
  return i < 0 ? String() : GetValueFromIndex(i);
}

void TStrings::SetValue(StringView AName, StringView AValue) {
  int32_t i = IndexOfName(AName);
  if (AValue.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  // The line is built in full before the list changes, so AName and AValue may be views of text
  // the list holds.
  String LLine(AName);
  LLine.push_back(NameValueSeparator);
  LLine.append(AValue);
  if (i < 0) Add(LLine);
  else Put(i, LLine);
}

String TStrings::GetValueFromIndex(int32_t Index) const {
  const String& S = Get(Index);
  size_t p = S.find(NameValueSeparator);
  // Later separators belong to the value: "a=b=c" gives "b=c", and "a=" gives an empty string.
  return p == String::npos ? String() : S.substr(p + 1);
}

// An empty AValue keeps the line as "name=", where SetValue would delete it.
void TStrings::SetValueFromIndex(int32_t Index, StringView AValue) {
  String LLine = GetName(Index);
  LLine.push_back(NameValueSeparator);
  LLine.append(AValue);
  Put(Index, LLine);
}

String TStrings::GetText() const {
  size_t LSize = 0;
  for (const TItem& LItem : FItems) LSize += LItem.S.size() + 2;
  String LResult;
  LResult.reserve(LSize);
  for (const TItem& LItem : FItems) {
    LResult.append(LItem.S);
    LResult.append(u"\r\n");
  }
  return LResult;
}

// AText must not view this list's own strings, as Clear destroys them before the split reads it.
// For example, "a\r\n\nb\n" gives "a", an empty line and "b".
void TStrings::SetText(StringView AText) {
  TUpdateGuard LUpdate(*this);
  Clear();
  size_t i = 0;
  const size_t n = AText.size();
  while (i < n) {
    size_t j = i;
    while (j < n && AText[j] != u'\r' && AText[j] != u'\n') ++j;
    Add(String(AText.substr(i, j - i)));
    // CR then LF are skipped in turn, so the pair counts as one line end, while LF followed by CR
    // counts as two.
    if (j < n && AText[j] == u'\r') ++j;
    if (j < n && AText[j] == u'\n') ++j;
    i = j;
  }
}

String TStrings::GetCommaText() const {
  String LResult;
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (i > 0) LResult.push_back(u',');
    const String& S = FItems[i].S;
    bool LQuote = S.empty() && FItems.size() > 1;
    // The first test also catches control characters such as tabs and line ends.
    for (Char c : S)
      if (c <= u' ' || c == u',' || c == u'"') LQuote = true;
    if (!LQuote) {
      LResult.append(S);
      continue;
    }
    LResult.push_back(u'"');
    for (Char c : S) {
      // A quote inside a quoted line is doubled: a"b is written as "a""b".
      if (c == u'"') LResult.push_back(u'"');
      LResult.push_back(c);
    }
    LResult.push_back(u'"');
  }
  return LResult;
}

void TStrings::BeginUpdate() { ++FUpdateCount; }

void TStrings::EndUpdate() {
  // A call without a matching BeginUpdate is ignored. The count and the mark are both reset before
  // OnChange runs, so edits made by the handler are reported afresh.
  if (FUpdateCount > 0 && --FUpdateCount == 0 && FChangedInUpdate) {
    FChangedInUpdate = false;
    if (OnChange) OnChange(this);
  }
}

void TStrings::Changed() {
  if (FUpdateCount > 0) {
    FChangedInUpdate = true;
    return;
  }
  if (OnChange) OnChange(this);
}

}  // namespace portico
