/*
 * Makes each operation on a shared integer, string or list atomic by holding that object's lock
 * while it works. Integers and strings are read as copies, which stay usable once the lock is
 * released but may be out of date by then.
 */
#include "tcpserver/IdThreadSafe.h"

#include <mutex>
#include <utility>

namespace portico {

int32_t TIdThreadSafeInteger::GetValue() {
  std::lock_guard<TIdThreadSafe> LLock(*this);
  return FValue;
}

void TIdThreadSafeInteger::SetValue(int32_t AValue) {
  std::lock_guard<TIdThreadSafe> LLock(*this);
  FValue = AValue;
}

int32_t TIdThreadSafeInteger::Increment(int32_t AValue) {
  std::lock_guard<TIdThreadSafe> LLock(*this);
  // With FValue at 5, Increment(2) leaves 7 and returns 5.
  return std::exchange(FValue, FValue + AValue);
}

int32_t TIdThreadSafeInteger::Decrement(int32_t AValue) {
  std::lock_guard<TIdThreadSafe> LLock(*this);
  return std::exchange(FValue, FValue - AValue);
}

String TIdThreadSafeString::GetValue() {
  std::lock_guard<TIdThreadSafe> LLock(*this);
  return FValue;
}

void TIdThreadSafeString::SetValue(const String& AValue) {
  std::lock_guard<TIdThreadSafe> LLock(*this);
  FValue = AValue;
}

void TIdThreadSafeString::Append(const String& AValue) {
  std::lock_guard<TIdThreadSafe> LLock(*this);
  FValue += AValue;
}

void TIdThreadSafeString::Prepend(const String& AValue) {
  std::lock_guard<TIdThreadSafe> LLock(*this);
  FValue.insert(0, AValue);
}

int32_t TIdThreadSafeList::Count() {
  TThreadListGuard LList(*this);
  return static_cast<int32_t>(LList->size());
}

bool TIdThreadSafeList::IsCountLessThan(TIdThreadSafeList* AList, uint32_t AValue) {
  // The count's lock is released before the comparison, so the answer can be stale. A null list
  // passes even for 0; an empty one does not, as 0 < 0 fails.
  return AList == nullptr || static_cast<uint32_t>(AList->Count()) < AValue;
}

TObject* TIdThreadSafeList::Pop() {
  TThreadListGuard LList(*this);
  if (LList->empty()) return nullptr;
  TObject* LItem = LList->back();
  LList->pop_back();
  return LItem;
}

TObject* TIdThreadSafeList::Pull() {
  TThreadListGuard LList(*this);
  if (LList->empty()) return nullptr;
  TObject* LItem = LList->front();
  LList->erase(LList->begin());
  return LItem;
}

void TIdThreadSafeList::Assign(const TList& AList) {
  TThreadListGuard LList(*this);
  *LList = AList;
}

void TIdThreadSafeList::Assign(TThreadList& AThreadList) {
  // Thanks to the local copy, two threads assigning two lists to each other cannot deadlock, and a
  // list can be assigned to itself.
  TList LCopy;
  {
    TThreadListGuard LSource(AThreadList);
    LCopy = *LSource;
  }
  Assign(LCopy);
}

void TIdThreadSafeObjectList::ClearAndFree() {
  TThreadListGuard LList(*this);
  TList LItems;
  LItems.swap(*LList);
  for (TObject* LItem : LItems) delete LItem;
}

}  // namespace portico
