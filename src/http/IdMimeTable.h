// The table from file-name extensions to MIME types and back: a built-in list
// with the types the system has registered laid over it, built on the first
// lookup that misses.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/Classes.h"
#include "platform/String.h"
#include "tcpserver/IdThreadSafe.h"

namespace portico {

// Fills AMIMEList with "extension=type" lines, but only when it exists and is
// empty: the built-in list, then, with ALoadFromOS, the system's registered
// types over it (Windows: the registry; elsewhere the system's mime.types
// file).
void FillMimeTable(TStrings* AMIMEList, bool ALoadFromOS);

// Lays the types of a mime.types file over AMIMEList: one type per line,
// followed by its extensions, separated by blanks; a word starting with "#"
// ends the line. Nothing happens when there is no such file.
void LoadMimeTypesFile(TStrings* AMIMEList, const String& AFileName);

// Extensions are kept in lower case with their "."; types in lower case. Not
// safe for concurrent use: threads share a TIdThreadSafeMimeTable.
class TIdMimeTable : public TObject {
public:
  // Made with Create<TIdMimeTable>(AutoFill): with AutoFill the table is built
  // at once, otherwise on the first lookup that misses.
  explicit TIdMimeTable(bool AutoFill) : FAutoFill(AutoFill) {}
  void AfterConstruction() override;

  // Unless OnBuildCache does it, fills an empty table with the default list.
  virtual void BuildCache();
  virtual void BuildDefaultCache();

  // With ARaiseOnError an empty extension or type, or an extension already
  // present, raises EIdException; without it they are ignored, so the first
  // entry for an extension is the one kept.
  void AddMimeType(StringView Ext, StringView MIMEType, bool ARaiseOnError = true);
  // "application/octet-stream" for an unknown extension.
  String GetFileMIMEType(StringView AFileName);
  // The first extension added for the type, with its "."; empty when none.
  String GetDefaultFileExt(StringView MIMEType);
  // Replaces the content with the lines "extension<separator>type"; other
  // lines are skipped.
  void LoadFromStrings(const TStrings* AStrings, Char MimeSeparator = u'=');
  void SaveToStrings(TStrings* AStrings, Char MimeSeparator = u'=') const;

  bool LoadTypesFromOS = true;
  // Replaces the default building; the sender is the table.
  TNotifyEvent OnBuildCache;

private:
  struct TEntry {
    String FileExt;
    String MIMEType;
  };
  // The entry that AIndex gives for AKey (in lower case), building the table
  // on a miss; -1 when there is none even then.
  int32_t Lookup(const std::unordered_map<String, int32_t>& AIndex, const String& AKey);

  const bool FAutoFill;
  std::vector<TEntry> FEntries;  // in the order added
  // Lookups are one probe each: extension -> its entry, type -> its first
  // entry.
  std::unordered_map<String, int32_t> FExtIndex;
  std::unordered_map<String, int32_t> FTypeIndex;
};

// One table behind one lock: every operation takes it for its whole length,
// the lookup that builds the table included.
class TIdThreadSafeMimeTable : public TIdThreadSafe {
public:
  explicit TIdThreadSafeMimeTable(bool AutoFill);

  void BuildCache();
  void AddMimeType(StringView Ext, StringView MIMEType, bool ARaiseOnError = true);
  String GetFileMIMEType(StringView AFileName);
  String GetDefaultFileExt(StringView MIMEType);
  void LoadFromStrings(const TStrings* AStrings, Char MimeSeparator = u'=');
  void SaveToStrings(TStrings* AStrings, Char MimeSeparator = u'=');

  bool GetLoadTypesFromOS();
  void SetLoadTypesFromOS(bool AValue);
  TNotifyEvent GetOnBuildCache();
  void SetOnBuildCache(TNotifyEvent AValue);

  // Takes the lock and gives the table; Unlock releases it.
  TIdMimeTable* Lock();

private:
  std::unique_ptr<TIdMimeTable> FTable;
};

}  // namespace portico
