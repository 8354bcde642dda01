// Lock-guarded values and lists shared between threads.
#pragma once

#include <cstdint>

#include "platform/Thread.h"
#include "util/IdGlobal.h"

namespace portico {

// Derived classes guard their own state with Lock/Unlock.
class TIdThreadSafe : public TObject {
public:
  TIdThreadSafe() = default;
  TIdThreadSafe(const TIdThreadSafe&) = delete;
  TIdThreadSafe& operator=(const TIdThreadSafe&) = delete;

  void Lock() { FCriticalSection.Acquire(); }
  void Unlock() { FCriticalSection.Release(); }
  // For std::lock_guard.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

private:
  TIdCriticalSection FCriticalSection;
};

class TIdThreadSafeInteger : public TIdThreadSafe {
public:
  int32_t GetValue();
  void SetValue(int32_t AValue);
  // Each returns the value before the change.
  int32_t Increment(int32_t AValue = 1);
  int32_t Decrement(int32_t AValue = 1);

private:
  int32_t FValue = 0;
};

class TIdThreadSafeString : public TIdThreadSafe {
public:
  String GetValue();
  void SetValue(const String& AValue);
  void Append(const String& AValue);
  void Prepend(const String& AValue);

private:
  String FValue;
};

class TIdThreadSafeList : public TThreadList {
public:
  int32_t Count();
  // The count compared as unsigned; a null list counts as empty.
  static bool IsCountLessThan(TIdThreadSafeList* AList, uint32_t AValue);
  bool IsCountLessThan(uint32_t AValue) { return IsCountLessThan(this, AValue); }
  bool IsEmpty() { return IsCountLessThan(1); }
  // The last item, taken out; null when the list is empty.
  TObject* Pop();
  // The first item, taken out; null when the list is empty.
  TObject* Pull();
  void Assign(const TList& AList);
  // The source is copied under its own lock, then this list is filled under
  // this one: the two locks are never held together.
  void Assign(TThreadList& AThreadList);
};

// Holds references only; ClearAndFree frees the items when asked.
class TIdThreadSafeObjectList : public TIdThreadSafeList {
public:
  // Frees every item and empties the list, all under the lock. An item that
  // removes itself from the list while it is freed finds it already empty.
  void ClearAndFree();
};

// An object list that owns its items: destroying it frees them.
class TIdThreadSafeOwningObjectList : public TIdThreadSafeObjectList {
public:
  ~TIdThreadSafeOwningObjectList() override { ClearAndFree(); }
};

}  // namespace portico
