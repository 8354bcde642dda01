// Objects, persistent objects and the ordered string list.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/String.h"

namespace portico {

// A type's name as ClassName gives it: without namespaces.
String ClassNameOf(const std::type_info& AType);

class TObject {
public:
  virtual ~TObject() = default;
  // The class name (the C++ type name, without namespaces).
  String ClassName() const;
  // Runs once the object is fully built, so that it dispatches to the most
  // derived class (a constructor cannot). Only Create<T> calls it.
  virtual void AfterConstruction() {}
};

// Builds an object and then runs its AfterConstruction. Every class that
// overrides AfterConstruction (every component, through InitComponent) is
// created this way, never with a bare `new`. When the hook raises, the object
// is freed and the exception propagates. The caller owns the result unless an
// owner given to the constructor takes it.
template <class T, class... A>
T* Create(A&&... Args) {
  std::unique_ptr<T> LObject(new T(std::forward<A>(Args)...));
  LObject->AfterConstruction();
  return LObject.release();
}

// Create<T> for an object with no owner component: the caller holds it.
template <class T, class... A>
std::unique_ptr<T> CreateUnique(A&&... Args) {
  return std::unique_ptr<T>(Create<T>(std::forward<A>(Args)...));
}

using TNotifyEvent = std::function<void(TObject* Sender)>;

// An object whose state can be copied into another. Assign asks the source
// to AssignTo this object; an unsupported pair raises EConvertError
// "Cannot assign a %s to a %s".
class TPersistent : public TObject {
public:
  virtual void Assign(const TPersistent* Source);

protected:
  virtual void AssignTo(TPersistent* Dest) const;
  [[noreturn]] void AssignError(const TPersistent* Source) const;
};

// The tag kept beside each string: an opaque value the list never looks at
// (positions, flags, or a pointer cast by the owner of the list).
using TStringTag = intptr_t;

// An unsorted list of strings, duplicates allowed, each with a tag; name=value
// access through NameValueSeparator ('='). Lookups by text compare exactly
// when CaseSensitive, else with ASCII + Latin-1 folding (AnsiSameText).
// Indexes outside the list raise EListError "List index out of bounds (%d)".
class TStrings : public TPersistent {
public:
  TStrings() = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  // Inline: header lookups read every line.
  const String& Get(int32_t Index) const {
    if (static_cast<uint32_t>(Index) >= FItems.size()) CheckIndex(Index, GetCount());
    return FItems[static_cast<size_t>(Index)].S;
  }
  const String& operator[](int32_t Index) const { return Get(Index); }
  void Put(int32_t Index, String S);
  TStringTag GetObject(int32_t Index) const;
  void PutObject(int32_t Index, TStringTag AObject);

  // The text is taken by value (here and by Put): a caller done with it
  // moves it in.
  int32_t Add(String S);
  int32_t AddObject(String S, TStringTag AObject);
  void Insert(int32_t Index, String S);
  void InsertObject(int32_t Index, String S, TStringTag AObject);
  void Delete(int32_t Index);
  void Clear();
  void Exchange(int32_t Index1, int32_t Index2);
  void Move(int32_t CurIndex, int32_t NewIndex);

  virtual void AddStrings(const TStrings* Strings);
  void Assign(const TPersistent* Source) override;

  int32_t IndexOf(StringView S) const;
  int32_t IndexOfName(StringView AName) const;
  int32_t IndexOfObject(TStringTag AObject) const;

  // Name: the text before the first separator ("" when there is none).
  String GetName(int32_t Index) const;
  // Value: the text after the first separator of the first line named AName.
  String GetValue(StringView AName) const;
  // Replaces the value of the first line named AName, adds a line when there
  // is none, deletes the line when AValue is empty.
  void SetValue(StringView AName, StringView AValue);
  String GetValueFromIndex(int32_t Index) const;
  void SetValueFromIndex(int32_t Index, StringView AValue);

  // Each line followed by CR LF.
  String GetText() const;
  // Replaces the lines: split at CR LF, CR or LF; a trailing line end does not
  // add an empty line.
  void SetText(StringView AText);
  // Lines joined by ","; lines holding blanks, commas or quotes are quoted.
  String GetCommaText() const;

  bool GetCaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool AValue) { FCaseSensitive = AValue; }
  Char NameValueSeparator = u'=';

  // Changes inside an update bracket fire OnChange once, at the outermost
  // EndUpdate.
  void BeginUpdate();
  void EndUpdate();
  int32_t GetUpdateCount() const { return FUpdateCount; }
  TNotifyEvent OnChange;

  // Text comparison under the list's case rule.
  bool CompareStrings(StringView A, StringView B) const;

protected:
  void Changed();
  void CheckIndex(int32_t Index, int32_t ACount) const;

private:
  struct TItem {
    String S;
    TStringTag Obj = 0;
  };
  std::vector<TItem> FItems;
  bool FCaseSensitive = false;
  int32_t FUpdateCount = 0;
  bool FChangedInUpdate = false;
};

// The concrete list: everything above, nothing more.
class TStringList : public TStrings {
public:
  TStringList() = default;
};

// Runs AAction at the end of a scope that began while AUncaught exceptions
// were in flight. On the normal path what the action raises propagates, as
// from the same call written out at the end of the scope; while another
// exception unwinds, the action still runs and whatever it raises is
// dropped, so that the first exception is the one that arrives.
template <class F>
void EndScope(int AUncaught, F&& AAction) {
  if (std::uncaught_exceptions() == AUncaught) {
    AAction();
    return;
  }
  try {
    AAction();
  } catch (...) {
  }
}

// Runs an action when it goes, on every way out of the scope (EndScope).
template <class F>
class TFinally {
public:
  explicit TFinally(F AAction) : FAction(std::move(AAction)) {}
  ~TFinally() noexcept(false) { EndScope(FUncaught, FAction); }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

private:
  F FAction;
  const int FUncaught = std::uncaught_exceptions();
};

// An update bracket (BeginUpdate now, EndUpdate when the guard goes) of
// anything that has one: string lists, collections. EndUpdate may fire
// OnChange, and that may raise: the bracket ends as EndScope says.
template <class T>
class TUpdateGuard {
public:
  explicit TUpdateGuard(T& AObject) : FObject(AObject) { FObject.BeginUpdate(); }
  ~TUpdateGuard() noexcept(false) {
    EndScope(FUncaught, [this] { FObject.EndUpdate(); });
  }
  TUpdateGuard(const TUpdateGuard&) = delete;
  TUpdateGuard& operator=(const TUpdateGuard&) = delete;

private:
  T& FObject;
  const int FUncaught = std::uncaught_exceptions();
};

}  // namespace portico
