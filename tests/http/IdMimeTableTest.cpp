/*
 * Checks the mapping from file extensions to MIME types and back. FillMimeTable and
 * LoadMimeTypesFile work on a plain list of ".ext=type" lines, which a table takes in through
 * LoadFromStrings and gives back through SaveToStrings. A table starts empty unless told to fill
 * at once, and a lookup that misses in an empty table triggers the fill or the OnBuildCache
 * handler. Settings that steer the fill therefore have to be made before the first lookup. The
 * last tests run the same operations through a wrapper that guards one table with a lock.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/IdMimeTable.h"
#include "platform/Classes.h"
#include "util/IdException.h"

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#endif

using namespace portico;

namespace {

constexpr StringView OctetStream = u"application/octet-stream";

// Comparing in UTF-8 lets a failed expectation print readable text.
std::string U8(StringView S) { return StringToUTF8(S); }

// A table built from the built-in list alone, so that no test depends on the
// types this machine has registered.
std::unique_ptr<TIdMimeTable> BuiltInTable() {
  // False puts the fill off, which leaves time to clear LoadTypesFromOS on the next line. With
  // true the table would be built before the setting could be changed.
  std::unique_ptr<TIdMimeTable> LTable(Create<TIdMimeTable>(false));
  LTable->LoadTypesFromOS = false;
  return LTable;
}

// Copies the list into a vector, so that a whole list can be compared with == and printed when it
// differs.
std::vector<String> Lines(const TStrings& AStrings) {
  std::vector<String> LLines;
  for (int32_t i = 0; i < AStrings.GetCount(); ++i) LLines.push_back(AStrings[i]);
  return LLines;
}

struct TFileCase {
  StringView FileName;
  StringView Type;
};

// The table is not const because a lookup may have to build it first.
void ExpectFileTypes(TIdMimeTable& ATable, std::initializer_list<TFileCase> ACases) {
  for (const TFileCase& LCase : ACases)
    EXPECT_EQ(U8(ATable.GetFileMIMEType(LCase.FileName)), U8(LCase.Type)) << U8(LCase.FileName);
}

// Saving does not trigger the fill, so an empty result means that the table holds no entries at
// that moment.
std::vector<String> SavedLines(const TIdMimeTable& ATable, Char ASeparator = u'=') {
  TStringList LList;
  ATable.SaveToStrings(&LList, ASeparator);
  return Lines(LList);
}

}  // namespace

// ------------------------------------------------------------ the built-in list

TEST(MimeTable, FileTypesFromTheBuiltInList) {
  ExpectFileTypes(*BuiltInTable(), {
      {u"index.HTML", u"text/html"},
      {u"photo.jpeg", u"image/jpeg"},
      {u"/srv/www/Photo.JPG", u"image/jpeg"},
      // Listed twice: the first line counts.
      {u"song.mp3", u"audio/x-mpg"},
      {u"list.m3u", u"audio/mpegurl"},
      {u"icon.xbm", u"image/xbm"},
      {u"clip.rm", u"audio/x-pn-realaudio"},
      {u"scan.CPT", u"image/x-corelphotopaint"},
      // Types are kept in lower case.
      {u"track.mjf", u"audio/x-vnd.audioexplosion.mjuicemediafile"},
      {u"archive.tar.gz", u"application/x-gzip"},
      {u"x.c++", u"text/x-c++src"},
      {u"README", OctetStream},
      {u"archive.unknownext", OctetStream},
      {u"trailing.", OctetStream},
      // The dot of a directory is no extension.
      {u"docs.html/README", OctetStream},
  });
}

TEST(MimeTable, DefaultExtensionsFromTheBuiltInList) {
  struct TCase {
    StringView Type;
    StringView Ext;
  };
  const TCase LCases[] = {
      {u"image/jpeg", u".jpg"},  {u"TEXT/HTML", u".htm"},  {u"audio/x-mpg", u".m4a"},
      {u"message/rfc822", u".mht"}, {u"application/x-unknown", u""}, {u"", u""},
  };
  auto LTable = BuiltInTable();
  for (const TCase& LCase : LCases)
    EXPECT_EQ(U8(LTable->GetDefaultFileExt(LCase.Type)), U8(LCase.Ext)) << U8(LCase.Type);
}

// 384 lines in order; twelve extensions repeat, so the table keeps 372.
TEST(MimeTable, FillPutsTheWholeListInOrderAndTheTableKeepsFirstOccurrences) {
  TStringList LList;
  FillMimeTable(&LList, false);
  ASSERT_EQ(LList.GetCount(), 384);
  EXPECT_EQ(U8(LList[0]), ".nml=animation/narrative");
  EXPECT_EQ(U8(LList[383]), ".mht=message/rfc822");

  auto LTable = BuiltInTable();
  EXPECT_TRUE(SavedLines(*LTable).empty()) << "built on the first lookup, not before";
  // The result does not matter here; the lookup is made to build the table.
  LTable->GetFileMIMEType(u"a.txt");
  const std::vector<String> LSaved = SavedLines(*LTable);
  ASSERT_EQ(LSaved.size(), 372u);
  EXPECT_EQ(U8(LSaved[0]), ".nml=animation/narrative");
  EXPECT_EQ(U8(LSaved[27]), ".mjf=audio/x-vnd.audioexplosion.mjuicemediafile");
}

TEST(MimeTable, FillLeavesAListThatIsNotEmpty) {
  TStringList LList;
  LList.Add(u".a=x/y");
  FillMimeTable(&LList, false);
  EXPECT_EQ(Lines(LList), std::vector<String>{u".a=x/y"});
  // A null list is ignored; the test passes by getting past this call.
  FillMimeTable(nullptr, false);
}

// This table is filled on creation, before LoadTypesFromOS can be cleared, so types registered on
// the machine may come on top. Hence a lower bound and not an exact count.
TEST(MimeTable, AutoFillBuildsAtOnce) {
  std::unique_ptr<TIdMimeTable> LTable(Create<TIdMimeTable>(true));
  EXPECT_GE(SavedLines(*LTable).size(), 372u);
}

// ------------------------------------------------------------- adding types

TEST(MimeTable, AddMimeTypeStoresLowerCaseWithTheDot) {
  auto LTable = BuiltInTable();
  LTable->AddMimeType(u"xyz", u"Application/X-Test");
  // The third argument chooses what a bad entry does: true raises, false skips it silently. A
  // valid entry is stored the same way in both cases, here with its own dot kept and no second one
  // added.
  LTable->AddMimeType(u".ABC", u"a/b", false);
  EXPECT_EQ(SavedLines(*LTable), (std::vector<String>{u".xyz=application/x-test", u".abc=a/b"}));
  EXPECT_EQ(U8(LTable->GetFileMIMEType(u"file.XYZ")), "application/x-test");
  EXPECT_EQ(U8(LTable->GetDefaultFileExt(u"application/x-TEST")), ".xyz");
  // A table holding entries is not filled any more: a miss stays a miss.
  EXPECT_EQ(U8(LTable->GetFileMIMEType(u"index.html")), U8(OctetStream));
}

TEST(MimeTable, AddMimeTypeRaisesOrIgnoresBadEntries) {
  struct TCase {
    StringView Ext;
    StringView Type;
    const char* Message;
  };
  // ".XYZ" and "xyz" both come down to the stored ".xyz", so each counts as a duplicate of the
  // entry added first. The type plays no part in that: a/b differs from the stored type and is
  // refused all the same.
  const TCase LCases[] = {
      {u"", u"a/b", "Extension is empty"},
      {u"abc", u"", "Mimetype is empty"},
      {u".XYZ", u"a/b", "Extension already exits"},
      {u"xyz", u"a/b", "Extension already exits"},
  };
  for (const TCase& LCase : LCases) {
    // A new table for each case, so that an entry wrongly accepted in one cannot disturb the next.
    auto LTable = BuiltInTable();
    LTable->AddMimeType(u"xyz", u"application/x-test");
    try {
      LTable->AddMimeType(LCase.Ext, LCase.Type, true);
      ADD_FAILURE() << "no exception for " << LCase.Message;
    } catch (const EIdException& E) {
      EXPECT_EQ(U8(E.Message), LCase.Message);
    }
    // The same entry with raising turned off has to leave the table as it was, with the first type
    // still in place.
    LTable->AddMimeType(LCase.Ext, LCase.Type, false);
    EXPECT_EQ(SavedLines(*LTable), std::vector<String>{u".xyz=application/x-test"}) << LCase.Message;
  }
}

TEST(MimeTable, LoadFromStringsReplacesAndSaveToStringsWritesBack) {
  auto LTable = BuiltInTable();
  LTable->AddMimeType(u"old", u"x/old");
  TStringList LList;
  // Seven lines leave three entries. "noseparator" has no separator, "=no/ext" no extension and
  // "c=" no type; ".A" repeats ".a", and the first one stays. "D=Q/R=S" is split at its first "=",
  // so the type keeps the second one and becomes "q/r=s".
  for (const char16_t* LLine : {u".a=x/y", u"b=z/w", u"noseparator", u"=no/ext", u"c=", u".A=x/dup", u"D=Q/R=S"})
    LList.Add(LLine);
  LTable->LoadFromStrings(&LList);
  EXPECT_EQ(SavedLines(*LTable, u':'), (std::vector<String>{u".a:x/y", u".b:z/w", u".d:q/r=s"}));

  LList.Clear();
  LList.Add(u"e;t/e");
  // Loading replaces what the table held: of the three entries from the first load none is left.
  LTable->LoadFromStrings(&LList, u';');
  EXPECT_EQ(SavedLines(*LTable), std::vector<String>{u".e=t/e"});
}

// ------------------------------------------------------------- OnBuildCache

TEST(MimeTable, OnBuildCacheReplacesTheDefaultFill) {
  auto LTable = BuiltInTable();
  int LCalls = 0;
  // This handler adds nothing, so the table stays empty and the two lookups by name and the one by
  // type miss in turn, which makes three calls. The built-in list is not used as a fallback.
  LTable->OnBuildCache = [&LCalls](TObject*) { ++LCalls; };
  EXPECT_EQ(U8(LTable->GetFileMIMEType(u"index.html")), U8(OctetStream));
  EXPECT_EQ(U8(LTable->GetFileMIMEType(u"index.html")), U8(OctetStream));
  EXPECT_EQ(U8(LTable->GetDefaultFileExt(u"text/html")), "");
  EXPECT_EQ(LCalls, 3) << "every miss asks the handler again";
  EXPECT_TRUE(SavedLines(*LTable).empty());

  TObject* LSender = nullptr;
  // Sender is the table being built. The entry added here answers the very lookup that caused the
  // call.
  LTable->OnBuildCache = [&LSender](TObject* Sender) {
    LSender = Sender;
    static_cast<TIdMimeTable*>(Sender)->AddMimeType(u"own", u"x/own", false);
  };
  EXPECT_EQ(U8(LTable->GetFileMIMEType(u"f.OWN")), "x/own");
  EXPECT_EQ(LSender, LTable.get());
}

// --------------------------------------------------- the system's types file

TEST(MimeTable, TypesFileIsLaidOverTheBuiltInList) {
  TStringList LList;
  FillMimeTable(&LList, false);
  // The empty u"" literal in front turns the joined path into a UTF-16 literal, since the macro's
  // own literal has no prefix.
  LoadMimeTypesFile(&LList, String(u"" PORTICO_TEST_DATA "/mime.types"));
  // Four new extensions appended (smp1..3, crlf); .html and .mp3 replaced where
  // they first appear.
  ASSERT_EQ(LList.GetCount(), 388);
  // This is a zero-based position in the list, not the number of entries in a table. Appended
  // lines start at 384, so 372 shows that .html was changed in its old place.
  EXPECT_EQ(LList.IndexOfName(u".html"), 372);
  auto LTable = BuiltInTable();
  LTable->LoadFromStrings(&LList);
  ExpectFileTypes(*LTable, {
      // A later line for an extension wins over an earlier one.
      {u"a.smp1", u"text/x-second"},
      {u"a.smp2", u"text/x-sample"},
      {u"a.smp3", u"text/x-sample"},
      {u"a.html", u"application/x-override"},
      {u"a.mp3", u"application/x-override"},
      {u"a.crlf", u"text/x-crlf"},
      // Untouched by the file.
      {u"a.htm", u"text/html"},
      // Comments.
      {u"a.nope", OctetStream},
      {u"a.note", OctetStream},
      {u"a.trailing", OctetStream},
  });
  // A type listed without extensions creates no entry, so there is nothing to find for it.
  EXPECT_EQ(U8(LTable->GetDefaultFileExt(u"image/x-no-extensions")), "");
}

TEST(MimeTable, MissingTypesFileAddsNothing) {
  TStringList LList;
  FillMimeTable(&LList, false);
  LoadMimeTypesFile(&LList, String(u"" PORTICO_TEST_DATA "/no-such-mime.types"));
  EXPECT_EQ(LList.GetCount(), 384);
}

#ifdef _WIN32
// HKEY_CLASSES_ROOT shows the machine's classes: the test writes its own keys
// there, the extension's "Content Type" as well as the MIME database's
// "Extension", and removes them again.
TEST(MimeTable, RegistryTypesAreLaidOverTheBuiltInList) {
  struct TKey {
    const wchar_t* Path;
    const wchar_t* Name;
    const wchar_t* Value;
  };
  // .porticotest appears twice with different types, once under its own key and once in the
  // database, to show which source wins. "PorticoDB" has capitals and no dot, yet it is looked up
  // below as ".porticodb".
  const TKey LKeys[] = {
      {L"Software\\Classes\\.porticoa", L"Content Type", L"Application/X-Portico-A"},
      {L"Software\\Classes\\.porticotest", L"Content Type", L"application/x-portico-test"},
      {L"Software\\Classes\\MIME\\Database\\Content Type\\application/x-portico-db", L"Extension", L"PorticoDB"},
      {L"Software\\Classes\\MIME\\Database\\Content Type\\text/x-porticotest-db", L"Extension", L".porticotest"},
  };
  // Set up before the first key is written, so the keys are also removed when the test leaves
  // early through GTEST_SKIP. Deleting a key that was not created just returns an error, which is
  // ignored.
  TFinally LRemove([&LKeys] {
    for (const TKey& LKey : LKeys) ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, LKey.Path);
  });
  for (const TKey& LKey : LKeys) {
    HKEY LHandle;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, LKey.Path, 0, nullptr, 0, KEY_WRITE, nullptr, &LHandle, nullptr) !=
        ERROR_SUCCESS)
      GTEST_SKIP() << "no right to register types for the machine";
    // The registry counts a string's size in bytes and includes the terminating NUL: "PorticoDB"
    // has 9 characters, so (9 + 1) * 2 = 20.
    const DWORD LSize = static_cast<DWORD>((wcslen(LKey.Value) + 1) * sizeof(wchar_t));
    EXPECT_EQ(::RegSetValueExW(LHandle, LKey.Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(LKey.Value), LSize),
              ERROR_SUCCESS);
    ::RegCloseKey(LHandle);
  }
  TStringList LList;
  FillMimeTable(&LList, true);

  EXPECT_EQ(U8(LList.GetValue(u".porticoa")), "application/x-portico-a");
  EXPECT_EQ(U8(LList.GetValue(u".porticodb")), "application/x-portico-db");
  // The database's entries come last and win.
  EXPECT_EQ(U8(LList.GetValue(u".porticotest")), "text/x-porticotest-db");
}
#endif

// ------------------------------------------------------ the thread-safe table

TEST(ThreadSafeMimeTable, ThreadsShareOneTableBuiltByTheFirstLookup) {
  TIdThreadSafeMimeTable LTable(false);
  LTable.SetLoadTypesFromOS(false);
  EXPECT_FALSE(LTable.GetLoadTypesFromOS());

  constexpr int LThreads = 4;
  constexpr int LRounds = 200;
  // One counter per thread: no two threads write the same element, so the counters need no lock.
  // They are compared after the workers have ended.
  std::vector<int> LWrong(LThreads, 0);
  {
    // A jthread joins when it is destroyed, so the end of this block waits for the workers before
    // LWrong is read.
    std::vector<std::jthread> LWorkers;
    for (int t = 0; t < LThreads; ++t)
      LWorkers.emplace_back([&LTable, &LWrong, t] {
        for (int i = 0; i < LRounds; ++i) {
          if (LTable.GetFileMIMEType(u"page.html") != u"text/html") ++LWrong[t];
          if (LTable.GetFileMIMEType(u"blob.bin-unknown") != OctetStream) ++LWrong[t];
          if (LTable.GetDefaultFileExt(u"image/jpeg") != u".jpg") ++LWrong[t];
        }
      });
  }
  EXPECT_EQ(LWrong, std::vector<int>(LThreads, 0));

  TStringList LList;
  LTable.SaveToStrings(&LList);
  // Four threads racing for the first lookup leave the 372 entries of a single fill.
  EXPECT_EQ(LList.GetCount(), 372);
}

TEST(ThreadSafeMimeTable, PassesEveryOperationToTheTableBehindItsLock) {
  TIdThreadSafeMimeTable LTable(false);
  TObject* LSender = nullptr;
  // The handler calls back into the wrapper while BuildCache still holds the lock. With a lock
  // that the same thread cannot take twice, the test would hang here.
  LTable.SetOnBuildCache([&LSender, &LTable](TObject* Sender) {
    LSender = Sender;
    // The lock is held by this thread already and may be taken again.
    LTable.AddMimeType(u"built", u"x/built", false);
  });
  ASSERT_TRUE(LTable.GetOnBuildCache());
  LTable.BuildCache();
  EXPECT_EQ(U8(LTable.GetFileMIMEType(u"a.built")), "x/built");

  // Lock hands out the table inside the wrapper and has to be paired with Unlock. That inner
  // table, not the wrapper, is what the handler received as Sender.
  TIdMimeTable* LInner = LTable.Lock();
  EXPECT_EQ(LSender, LInner);
  LInner->AddMimeType(u"direct", u"x/direct");
  LTable.Unlock();

  EXPECT_THROW(LTable.AddMimeType(u"built", u"x/again"), EIdException);
  TStringList LList;
  LTable.SaveToStrings(&LList, u' ');
  EXPECT_EQ(Lines(LList), (std::vector<String>{u".built x/built", u".direct x/direct"}));
  // The saved lines are joined by a space and hold no "=", so the load below drops them as lines
  // without a separator. Only .z gets in.
  LList.Add(u".z=x/z");
  // Clearing the handler keeps it from adding .built again before the last lookup.
  LTable.SetOnBuildCache(nullptr);
  LTable.LoadFromStrings(&LList);
  EXPECT_EQ(U8(LTable.GetDefaultFileExt(u"X/Z")), ".z");
  EXPECT_EQ(U8(LTable.GetDefaultFileExt(u"x/built")), "");
}
