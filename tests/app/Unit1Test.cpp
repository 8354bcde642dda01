#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "../common/TempFile.h"
#include "app/LocalServer.h"
#include "app/Unit1.h"
#include "http/IdCustomHTTPServer.h"
#include "http/IdHTTPRequestParser.h"
#include "http/IdMimeTable.h"
#include "io/IdIOHandler.h"
#include "io/IdTCPConnection.h"
#include "platform/Classes.h"
#include "platform/Exception.h"
#include "platform/OS.h"
#include "platform/Streams.h"
#include "stack/IdResourceStringsCore.h"
#include "stack/IdSocketHandle.h"
#include "stack/IdStack.h"
#include "stack/IdStackConsts.h"
#include "tcpserver/IdContext.h"
#include "tcpserver/IdCustomTCPServer.h"
#include "tcpserver/IdSchedulerOfThreadPool.h"
#include "util/IdCharsets.h"
#include "util/IdGlobal.h"
#include "util/IdTextEncoding.h"

using namespace portico;

namespace {

// A path as a request would carry it: forward slashes (on Windows the drive
// stays in front, which the file system reads like the request's "/...").
String AsDocument(const String& APath) {
  String LResult = APath;
  for (Char& C : LResult)
    if (C == u'\\') C = u'/';
  return LResult;
}

struct TExchange {
  std::unique_ptr<TIdHTTPRequestInfo> Request = CreateUnique<TIdHTTPRequestInfo>(nullptr);
  std::unique_ptr<TIdHTTPResponseInfo> Response = CreateUnique<TIdHTTPResponseInfo>(nullptr, nullptr, Request.get());

  // A request as the request loop leaves it: headers read, document decoded.
  explicit TExchange(const String& ADocument, const std::vector<String>& AHeaderLines = {u"Host: 127.0.0.1:6582"},
                     THTTPCommandType ACommand = hcGET) {
    for (const String& LLine : AHeaderLines) Request->GetRawHeaders()->Add(LLine);
    Request->ProcessHeaders();
    Request->CommandType = ACommand;
    Request->Command = String(HTTPRequestStrings[ACommand]);
    Request->Document = ADocument;
  }

  void Run() {
    TForm1 LForm;
    LForm.IdHTTPServer1CommandGet(nullptr, Request.get(), Response.get());
  }

  std::string BodyOfStream() const {
    TStream* LStream = Response->GetContentStream();
    std::string LResult(static_cast<size_t>(LStream->GetSize()), '\0');
    LStream->SetPosition(0);
    LStream->ReadBuffer(LResult.data(), static_cast<int64_t>(LResult.size()));
    return LResult;
  }
};

void ExpectServed(TExchange& AExchange, std::string_view AContent) {
  EXPECT_EQ(AExchange.Response->GetResponseNo(), 200);
  EXPECT_EQ(AExchange.Response->ResponseText, u"OK");
  ASSERT_NE(AExchange.Response->GetContentStream(), nullptr);
  EXPECT_EQ(AExchange.BodyOfStream(), AContent);
  EXPECT_EQ(AExchange.Response->GetContentLength(), static_cast<int64_t>(AContent.size()));
  EXPECT_EQ(AExchange.Response->AcceptRanges, u"bytes");
  EXPECT_FALSE(AExchange.Response->ETag.empty());
  EXPECT_GT(AExchange.Response->LastModified, 0);
  EXPECT_EQ(AExchange.Response->ContentText, u"");
#ifndef _WIN32
  // Handed over, not lent: the record closes the file when it lets go of it.
  const auto* LFile = dynamic_cast<const TFileStream*>(AExchange.Response->GetContentStream());
  ASSERT_NE(LFile, nullptr);
  const int LDescriptor = static_cast<int>(LFile->GetHandle());
  AExchange.Response->ReleaseContentStream();
  EXPECT_EQ(::fcntl(LDescriptor, F_GETFD), -1);
#endif
}

void ExpectNotFound(TExchange& AExchange) {
  const String& LDocument = AExchange.Request->Document;
  EXPECT_EQ(AExchange.Response->GetResponseNo(), 404);
  EXPECT_EQ(AExchange.Response->ResponseText, u"Not Found");
  EXPECT_TRUE(AExchange.Response->GetCloseConnection());
  EXPECT_EQ(AExchange.Response->GetContentStream(), nullptr);
  EXPECT_EQ(AExchange.Response->ContentText.substr(0, RSFileNotFound.size()), RSFileNotFound);
  EXPECT_GE(AExchange.Response->ContentText.size(), RSFileNotFound.size() + LDocument.size());
}

}  // namespace

// ------------------------------------------------------------ served files

TEST(FileRequest, AnExistingFileIsHandedOverAsTheStream) {
  TTempFile LFile(u"a.txt", "hello");
  for (THTTPCommandType LCommand : {hcGET, hcHEAD, hcPOST}) {
    SCOPED_TRACE(StringToUTF8(HTTPRequestStrings[LCommand]));
    TExchange X(AsDocument(LFile.GetName()), {u"Host: 127.0.0.1:6582"}, LCommand);
    if (LCommand == hcPOST) X.Request->PostStream = std::make_unique<TMemoryStream>();
    X.Run();
    ExpectServed(X, "hello");
  }
  // Every stream was closed with its record: the file can go.
  EXPECT_TRUE(DeleteFile(LFile.GetName()));
}

// A file is sent as what its extension says, never as HTML by default;
// whatever a browser could run script from is shown in an opaque origin,
// and what it only displays is left to its own viewer.
TEST(FileRequest, TheTypeComesFromTheExtensionAndEveryAnswerIsSandboxed) {
  TTempFile LPage(u"page.html", "<p>"), LImage(u"pic.png", "png"), LPdf(u"doc.pdf", "pdf"),
      LUnknown(u"data.unknownext", "?"), LNoExtension(u"noextension", "-");
  // The system's registered types win over the built-in ones (Wine's
  // registry says "image/x-png"), so the known ones are what a table of this
  // machine says, and none of them is markup.
  std::unique_ptr<TIdMimeTable> LTable(Create<TIdMimeTable>(true));
  const String LImageType = LTable->GetFileMIMEType(u"pic.png"), LPdfType = LTable->GetFileMIMEType(u"doc.pdf");
  EXPECT_EQ(LImageType.rfind(u"image/", 0), 0u);
  EXPECT_EQ(LPdfType.find(u"html"), String::npos);
  TTempFile LText(u"notes.txt", "text"), LSvg(u"icon.svg", "<svg/>");
  struct TCase {
    const TTempFile* File;
    StringView Type;
    StringView CharSet;
    StringView Policy;
  };
  for (const TCase& C :
       {TCase{&LPage, u"text/html", u"", u"sandbox"}, TCase{&LImage, LImageType, u"", u""},
        TCase{&LPdf, LPdfType, u"", u""}, TCase{&LText, u"text/plain", u"utf-8", u""},
        TCase{&LSvg, u"image/svg+xml", u"", u"sandbox"}, TCase{&LUnknown, u"application/octet-stream", u"", u"sandbox"},
        TCase{&LNoExtension, u"application/octet-stream", u"", u"sandbox"}}) {
    SCOPED_TRACE(StringToUTF8(C.File->GetName()));
    TExchange X(AsDocument(C.File->GetName()));
    X.Run();
    EXPECT_EQ(X.Response->GetResponseNo(), 200);
    EXPECT_EQ(X.Response->GetContentType(), C.Type);
    EXPECT_EQ(X.Response->CharSet, C.CharSet);
    EXPECT_EQ(X.Response->GetCustomHeaders()->GetValue(u"X-Content-Type-Options"), u"nosniff");
    EXPECT_EQ(X.Response->GetCustomHeaders()->GetValue(u"Content-Security-Policy"), C.Policy);
  }
  TExchange LMissing(u"/nothing-here"), LForeign(AsDocument(LImage.GetName()), {u"Host: example.com"});
  for (TExchange* X : {&LMissing, &LForeign}) {
    X->Run();
    EXPECT_NE(X->Response->GetResponseNo(), 200);
    EXPECT_EQ(X->Response->GetCustomHeaders()->GetValue(u"X-Content-Type-Options"), u"nosniff");
    EXPECT_EQ(X->Response->GetCustomHeaders()->GetValue(u"Content-Security-Policy"), u"sandbox");
  }
}

TEST(FileRequest, EmptyFilesAndUnusualNamesAreServed) {
  TTempFile LEmpty(u"empty.bin", "");
  TTempFile LSpaces(u"a b  c.txt", "spaces");
  TTempFile LWide(u"\u00fc\u627e\u4e0d\u5230 \U0001F600.txt", "wide");
  TTempFile LMarkup(u"&lt;x&gt;.txt", "markup");
  struct TCase {
    const TTempFile* File;
    std::string_view Content;
  };
  for (const TCase& C : {TCase{&LEmpty, ""}, TCase{&LSpaces, "spaces"}, TCase{&LWide, "wide"},
                         TCase{&LMarkup, "markup"}}) {
    SCOPED_TRACE(StringToUTF8(AsDocument(C.File->GetName())));
    TExchange X(AsDocument(C.File->GetName()));
    X.Run();
    ExpectServed(X, C.Content);
  }
}

TEST(FileRequest, TheDocumentIsUsedUnchanged) {
  TTempFile LFile(u"x.txt", "x");
  // Still encoded, or with the query glued on: no such file.
  for (const String& LDocument : {AsDocument(LFile.GetName()) + u"?a=1", AsDocument(LFile.GetName()) + u"%20"}) {
    SCOPED_TRACE(StringToUTF8(LDocument));
    TExchange X(LDocument);
    X.Run();
    ExpectNotFound(X);
  }
}

#ifndef _WIN32
TEST(FileRequest, SymbolicLinksAreFollowed) {
  TTempFile LTarget(u"target.txt", "through the link");
  TTempFile LLink(u"link.txt");
  ASSERT_EQ(::symlink(StringToUTF8(LTarget.GetName()).c_str(), StringToUTF8(LLink.GetName()).c_str()), 0);
  TExchange X(AsDocument(LLink.GetName()));
  X.Run();
  ExpectServed(X, "through the link");

  TTempFile LDangling(u"dangling.txt");
  ASSERT_EQ(::symlink("/nonexistent/unit1-target", StringToUTF8(LDangling.GetName()).c_str()), 0);
  TExchange Y(AsDocument(LDangling.GetName()));
  Y.Run();
  ExpectNotFound(Y);
}
#endif

// ------------------------------------------------------------------- 404

TEST(FileRequest, MissingNamesDirectoriesAndTheAsteriskGetNotFound) {
  String LTempDir = AsDocument(GetTempDirectory());
  String LTempDirNoSlash = LTempDir.substr(0, LTempDir.size() - 1);
  TTempFile LNeverCreated(u"missing.txt");
  for (const String& LDocument : {AsDocument(LNeverCreated.GetName()), String(u"/nothing-here"), String(u"/"), LTempDir,
                                  LTempDirNoSlash, String(u""), String(u"*"), String(u"/a\0b", 4)}) {
    SCOPED_TRACE(StringToUTF8(LDocument));
    TExchange X(LDocument);
    X.Run();
    ExpectNotFound(X);
  }
}

TEST(FileRequest, NetworkPathsAreNeverOpened) {
  // Even where the doubled slash names a local file (Linux reads "//tmp/x" as
  // "/tmp/x"), the answer is the same as for a share on another machine.
  TTempFile LFile(u"local.txt", "abc");
  const String LLocal = AsDocument(LFile.GetName());
  for (const String& LDocument : {String(u"//") + LLocal.substr(LLocal.find_first_not_of(u'/')),
                                  String(u"//server/share/x.txt"), String(u"\\\\server\\share\\x.txt"),
                                  String(u"/\\server/share"), String(u"\\/server/share")}) {
    SCOPED_TRACE(StringToUTF8(LDocument));
    TExchange X(LDocument);
    X.Run();
    ExpectNotFound(X);
  }
}

TEST(FileRequest, NotFoundTextIsUTF8HTML) {
  TExchange X(u"/nothing-here/\u00e9");
  X.Run();
  ExpectNotFound(X);
  EXPECT_EQ(X.Response->ContentText, u"\u627e\u4e0d\u5230/nothing-here/\u00e9");
  EXPECT_EQ(X.Response->GetContentType(), u"text/html");
  EXPECT_EQ(X.Response->CharSet, u"utf-8");
  // What the writer will send: the text in the response's charset, which
  // carries the message intact.
  const TIdBytes LBytes = CharsetToEncoding(X.Response->CharSet)->GetBytes(X.Response->ContentText);
  const std::string LExpected = "\xE6\x89\xBE\xE4\xB8\x8D\xE5\x88\xB0/nothing-here/\xC3\xA9";
  EXPECT_EQ(std::string(LBytes.begin(), LBytes.end()), LExpected);
}

TEST(FileRequest, TheEchoedDocumentCannotInjectMarkup) {
  TExchange X(u"/<script>alert('x')</script>&\"<img src=x onerror=y>");
  X.Run();
  EXPECT_EQ(X.Response->GetResponseNo(), 404);
  EXPECT_EQ(X.Response->ContentText,
            u"\u627e\u4e0d\u5230/&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;&lt;img src=x "
            u"onerror=y&gt;");
  // Already-escaped text is escaped again, so it shows as typed.
  TExchange Y(u"/&amp;");
  Y.Run();
  EXPECT_EQ(Y.Response->ContentText, u"\u627e\u4e0d\u5230/&amp;amp;");
}

// --------------------------------------------------------- unreadable files

TEST(FileRequest, AFileThatCannotBeOpenedRaises) {
  TTempFile LFile(u"locked.txt", "secret");
#ifdef _WIN32
  // Another handle that shares nothing keeps the handler's open out.
  TFileStream LHolder(LFile.GetName(), fmOpenReadWrite | fmShareExclusive);
#else
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not stop reading";
  ASSERT_EQ(::chmod(StringToUTF8(LFile.GetName()).c_str(), 0), 0);
#endif
  TExchange X(AsDocument(LFile.GetName()));
  EXPECT_THROW(X.Run(), EFOpenError);
  EXPECT_EQ(X.Response->GetResponseNo(), 200) << "the request loop answers the failure";
  EXPECT_EQ(X.Response->GetContentStream(), nullptr);
}

#ifndef _WIN32
// A socket file exists, is no directory, and can never be opened: the same
// failure path for every user, root included.
TEST(FileRequest, ASocketFileRaisesToo) {
  TSocketFile LSocketFile(u"s.sock");
  ASSERT_TRUE(LSocketFile.Valid());
  TExchange X(AsDocument(LSocketFile.GetName()));
  EXPECT_THROW(X.Run(), EFOpenError);
  EXPECT_EQ(X.Response->GetContentStream(), nullptr);
}
#endif

// ---------------------------------------------------------------- Host check

TEST(LoopbackHost, OnlyNamesOfThisMachineOverLoopbackPass) {
  struct TCase {
    String Host;
    bool Sent;
    bool Allowed;
  };
  const TCase LCases[] = {
      // No Host line at all (HTTP/1.0), and an empty one.
      {u"", false, true},
      {u"", true, false},
      {u"   ", true, false},
      // localhost, any case, any port.
      {u"localhost", true, true},
      {u"LOCALHOST:80", true, true},
      {u"LocalHost:6582", true, true},
      {u" localhost ", true, true},
      {u"localhost:", true, true},
      {u"localhost:65535", true, true},
      {u"localhost:65536", true, false},
      {u"localhost:123456", true, false},
      {u"localhost:-1", true, false},
      {u"localhost:8o", true, false},
      {u"localhost:80:80", true, false},
      {u"localhost:6582/x", true, false},
      {u"localhost.", true, false},
      {u"localhost.evil.com", true, false},
      {u"evil.localhost", true, false},
      {u"user@localhost", true, false},
      {u"local host", true, false},
      {String(u"local\0host", 10), true, false},
      {String(u"\tlocalhost\0", 11), true, true},  // control characters around it are trimmed
      {u"\uFF4Cocalhost", true, false},  // full-width l
      // 127.x.y.z in plain dotted decimal only.
      {u"127.0.0.1", true, true},
      {u"127.0.0.1:6582", true, true},
      {u"127.0.0.1:", true, true},
      {u"127.1.2.3", true, true},
      {u"127.255.255.254:1", true, true},
      {u"127.0.0.256", true, false},
      {u"127.0.0.1.evil.com", true, false},
      {u"127.0.0.1.", true, false},
      {u"127.0.0", true, false},
      {u"127.1", true, false},
      {u"127.0.0.01", true, false},
      {u"0177.0.0.1", true, false},
      {u"0x7f.0.0.1", true, false},
      {u"2130706433", true, false},
      {u"127.0.0.-1", true, false},
      {u"127..0.1", true, false},
      {u"128.0.0.1", true, false},
      {u"10.0.0.1", true, false},
      {u"0.0.0.0", true, false},
      {u"127.\u0660.0.1", true, false},  // Arabic-Indic zero
      // IPv6 loopback, bracketed.
      {u"[::1]", true, true},
      {u"[::1]:6582", true, true},
      {u"[::1]:", true, true},
      {u"[0:0:0:0:0:0:0:1]", true, true},
      {u"[::1]x", true, false},
      {u"[::1]:99999", true, false},
      {u"[::1", true, false},
      {u"::1", true, false},
      {u"[::2]", true, false},
      {u"[]", true, false},
      {u"[::1%25lo]", true, false},
      {u"[::ffff:127.0.0.1]", true, false},
      {u"[localhost]", true, false},
      // Everything else.
      {u"evil.com", true, false},
      {u"evil.com:6582", true, false},
      {u"evil.com", false, false},  // from an absolute-form target
  };
  for (const TCase& C : LCases)
    EXPECT_EQ(IsLoopbackHost(C.Host, C.Sent), C.Allowed) << StringToUTF8(C.Host) << (C.Sent ? " (sent)" : "");
}

TEST(FileRequest, ForeignHostsAreRefusedBeforeTheFileSystemIsAsked) {
  TTempFile LFile(u"private.txt", "private");
  TTempFile LMissing(u"missing.txt");
  for (const String& LDocument : {AsDocument(LFile.GetName()), AsDocument(LMissing.GetName())}) {
    for (const String& LHost : {String(u"Host: attacker.example:6582"), String(u"Host: 127.0.0.1.nip.io"),
                                String(u"Host:")}) {
      SCOPED_TRACE(StringToUTF8(LDocument + u" " + LHost));
      TExchange X(LDocument, {LHost});
      X.Run();
      EXPECT_EQ(X.Response->GetResponseNo(), 403);
      EXPECT_EQ(X.Response->ResponseText, u"Forbidden");
      EXPECT_EQ(X.Response->GetContentStream(), nullptr);
      EXPECT_EQ(X.Response->ContentText, u"") << "not even a 404 tells whether the file exists";
    }
  }

  // Without a Host line (HTTP/1.0), and with the loopback names, the file is
  // served.
  const std::vector<std::vector<String>> LLocalHeaders = {
      {}, {u"Host: localhost"}, {u"host: [::1]:6582"}, {u"HOST: 127.0.0.1"}};
  for (const std::vector<String>& LHeaders : LLocalHeaders) {
    TExchange X(AsDocument(LFile.GetName()), LHeaders);
    X.Run();
    ExpectServed(X, "private");
  }

  // A host taken from an absolute-form target counts like a Host line.
  TExchange X(AsDocument(LFile.GetName()), {});
  X.Request->Host = u"attacker.example";
  X.Run();
  EXPECT_EQ(X.Response->GetResponseNo(), 403);
}

// ------------------------------------------------------- the example's URL

// A file's URL is the one a request names it by: the request parser decodes
// it to the document the handler opens.
TEST(WindowText, AFileURLIsDecodedByTheServerToThatFile) {
  EXPECT_EQ(TForm1::ServerURL(), u"http://127.0.0.1:6582/");
  struct TCase {
    String FileName;
    String URL;
  };
  const TCase LCases[] = {
      {u"/etc/os-release", u"http://127.0.0.1:6582/etc/os-release"},
      {u"/a b/\u00fc\u6587#%+&@;=.txt", u"http://127.0.0.1:6582/a%20b/%C3%BC%E6%96%87%23%25%2B&@;=.txt"},
#ifdef _WIN32
      // The drive is left out: the server reads the path on its working
      // directory's drive (under Wine, on the host's file system).
      // Backslashes are delimiters.
      {u"C:\\Windows\\win.ini", u"http://127.0.0.1:6582/Windows/win.ini"},
      {u"z:/tmp/x.txt", u"http://127.0.0.1:6582/tmp/x.txt"},
#else
      // A backslash and a question mark are part of a Linux name.
      {u"/tmp/a\\b?c=1", u"http://127.0.0.1:6582/tmp/a%5Cb%3Fc=1"},
      {u"/tmp/%u0041", u"http://127.0.0.1:6582/tmp/%25u0041"},
#endif
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(StringToUTF8(C.FileName));
    EXPECT_EQ(TForm1::FileURL(C.FileName), C.URL);
    const String LTarget = C.URL.substr(TForm1::ServerURL().size() - 1);
    std::unique_ptr<TIdHTTPRequestInfo> LRequest(Create<TIdHTTPRequestInfo>(nullptr));
    LRequest->GetRawHeaders()->Add(u"Host: 127.0.0.1:6582");
    EXPECT_EQ(ParseRequestHead(u"GET " + LTarget + u" HTTP/1.1", *LRequest).Verdict, TIdHTTPHeadVerdict::Proceed);
    EXPECT_EQ(LRequest->Document, TForm1::FileDocument(C.FileName));
#ifdef _WIN32
    EXPECT_EQ(LRequest->Document, AsDocument(C.FileName.substr(C.FileName[1] == u':' ? 2 : 0)));
#else
    EXPECT_EQ(LRequest->Document, C.FileName);
#endif
  }
}

// The window's start button, on the form itself (no window needed). The
// server starts on the program's fixed address, so these tests hold that
// port for a moment (ctest runs them one at a time with the end-to-end
// tests).
namespace {

struct TStartedForm {
  TForm1 Form;
  std::vector<String> Messages;
  // What the window was asked to show and open, in order: "status: " and
  // Label1's text, "box: " and a message, "open: " and a URL.
  std::vector<String> Shown;

  explicit TStartedForm(std::vector<String> AExampleFiles = {}) {
    Form.ShowMessage = [this](StringView AText) {
      Messages.emplace_back(AText);
      Shown.push_back(u"box: " + String(AText));
    };
    Form.OnStatusChange = [this] { Shown.push_back(u"status: " + Form.Label1Caption); };
    Form.OpenURL = [this](StringView AURL) { Shown.push_back(u"open: " + String(AURL)); };
    Form.ExampleFiles = std::move(AExampleFiles);
    Form.Button1Click(nullptr);
  }
};

// What Label1 says while the server runs, with AExampleURL as the example
// (none when empty).
String ServingText(const String& AExampleURL) {
  return String(RSServing) + u"http://127.0.0.1:6582/\n" +
         (AExampleURL.empty() ? String(RSNamedByPathAfterAddress) : String(RSNamedByPath) + u"\n" + AExampleURL);
}

// Status and body of a GET of ATarget from the running server.
std::pair<int32_t, std::string> Fetch(const String& ATarget) {
  TIdSocketHandle LClient(nullptr);
  LClient.AllocateSocket();
  LClient.SetPeer(String(StartIP), StartPort);
  LClient.Connect();
  LClient.Send(u"GET " + ATarget + u" HTTP/1.1\r\nHost: 127.0.0.1:6582\r\nConnection: close\r\n\r\n");
  std::string LAnswer;
  char LBuffer[4096];
  // The server closes after its answer; a silent one ends the wait.
  while (LClient.Readable(10000)) {
    const int32_t LCount = LClient.Receive(LBuffer, sizeof(LBuffer));
    if (LCount <= 0) break;
    LAnswer.append(LBuffer, static_cast<size_t>(LCount));
  }
  const size_t LBody = LAnswer.find("\r\n\r\n");
  if (LAnswer.rfind("HTTP/1.1 ", 0) != 0 || LBody == std::string::npos) return {0, LAnswer};
  return {std::stoi(LAnswer.substr(9, 3)), LAnswer.substr(LBody + 4)};
}

// A file of the tests' data directory, as a program names it. The server
// can be asked for it on both systems: the tests run in that directory,
// which under Wine lies on Z:, the host's file system, where the server
// reads a path like "/work/x".
const String DataFile = String(u"" PORTICO_TEST_DATA "/mime.types");

std::string FileContent(const String& AFileName) {
  TFileStream LStream(AFileName, fmOpenRead);
  std::string LResult(static_cast<size_t>(LStream.GetSize()), '\0');
  LStream.ReadBuffer(LResult.data(), static_cast<int64_t>(LResult.size()));
  return LResult;
}

}  // namespace

TEST(StartButton, AFreshFormHoldsAnInactiveServerWithItsStoredSettings) {
  TForm1 LForm;
  ASSERT_NE(LForm.IdHTTPServer1, nullptr);
  EXPECT_EQ(LForm.IdHTTPServer1->GetOwner(), &LForm);
  EXPECT_FALSE(LForm.IdHTTPServer1->GetActive());
  EXPECT_EQ(LForm.IdHTTPServer1->GetBindings()->GetCount(), 0);
  EXPECT_EQ(LForm.IdHTTPServer1->GetDefaultPort(), 888);
  // Threads are kept between connections; a burst of clients waits in line.
  EXPECT_NE(dynamic_cast<TIdSchedulerOfThreadPool*>(LForm.IdHTTPServer1->GetScheduler()), nullptr);
  EXPECT_EQ(LForm.IdHTTPServer1->ListenQueue, static_cast<uint32_t>(Id_SOMAXCONN));
  // Other users' programs are turned away where the system tells users
  // apart; elsewhere (Windows) the program serves as it always did.
  EXPECT_EQ(LForm.IdHTTPServer1->GetSameUserPeersOnly(), GStack->SupportsPeerUserCheck());
  // Nothing below the button yet.
  EXPECT_EQ(LForm.Label1Caption, u"");
  EXPECT_FALSE(LForm.Button2Visible);
  EXPECT_EQ(LForm.ExampleURL, u"");
}

// The window's description: the new controls lie below the button, inside
// the client area, apart from each other.
TEST(WindowText, TheTextAndTheSecondButtonLieBelowTheFirst) {
  constexpr TButtonDescription LB1 = TForm1::Button1, LB2 = TForm1::Button2;
  constexpr TLabelDescription LL = TForm1::Label1;
  EXPECT_GT(LL.Top, LB1.Top + LB1.Height);
  EXPECT_GT(LB2.Top, LL.Top + LL.Height);
  EXPECT_LE(LL.Left + LL.Width, TForm1::ClientWidth);
  EXPECT_LE(LB2.Top + LB2.Height, TForm1::ClientHeight);
}

// Once the server runs, the window says where, how a file is named and
// names an example the server sends: the first of the system's files it
// can be asked for.
TEST(StartButton, TheWindowSaysWhereItServesWithAnExampleTheServerSends) {
  TTempFile LMissing(u"missing.txt");
  const String LDirectory = GetTempDirectory();
#ifndef _WIN32
  // Under Wine the temporary directory is on C:, whose files a request
  // cannot name: the server reads "/..." on the host's file system.
  TTempFile LOdd(u"a b#%\u00fc&@+?.txt", "odd");
#endif
  struct TCase {
    std::vector<String> Files;
    String Example;
  };
  const TCase LCases[] = {
      {{LMissing.GetName(), DataFile, LMissing.GetName()}, DataFile},
#ifndef _WIN32
      {{LMissing.GetName(), LOdd.GetName(), DataFile}, LOdd.GetName()},
#endif
      // A directory, a network path and a relative name are no example.
      {{LMissing.GetName(), LDirectory, u"//server/share/x.txt", u"mime.types"}, u""},
      {{}, u""},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Example.empty() ? "no example" : StringToUTF8(C.Example));
    TStartedForm LStarted(C.Files);
    const TForm1& LForm = LStarted.Form;
    ASSERT_TRUE(LForm.IdHTTPServer1->GetActive());
    const String LExampleURL = C.Example.empty() ? String() : TForm1::FileURL(C.Example);
    EXPECT_EQ(LForm.ExampleURL, LExampleURL);
    EXPECT_EQ(LForm.Label1Caption, ServingText(LExampleURL));
    EXPECT_TRUE(LForm.Button2Visible);
    EXPECT_EQ(LStarted.Shown, std::vector<String>{u"status: " + ServingText(LExampleURL)});

    LStarted.Form.Button2Click(nullptr);
    const String LOpened = LExampleURL.empty() ? TForm1::ServerURL() : LExampleURL;
    EXPECT_EQ(LStarted.Shown.back(), u"open: " + LOpened);
    if (!C.Example.empty()) {
      const auto [LStatus, LBody] = Fetch(LExampleURL.substr(TForm1::ServerURL().size() - 1));
      EXPECT_EQ(LStatus, 200);
      EXPECT_EQ(LBody, FileContent(C.Example));
    }
  }
}

TEST(StartButton, StartsOnTheLoopbackAddressOnlyAndASecondPressChangesNothing) {
  TStartedForm LStarted({DataFile});
  TIdCustomTCPServer* const LServer = LStarted.Form.IdHTTPServer1;
  ASSERT_TRUE(LServer->GetActive());
  EXPECT_TRUE(LStarted.Messages.empty());
  EXPECT_EQ(LServer->GetDefaultPort(), 6582);
  ASSERT_EQ(LServer->GetBindings()->GetCount(), 1);
  TIdSocketHandle* const LBinding = LServer->GetBindings()->GetItem(0);
  EXPECT_EQ(LBinding->IP, u"127.0.0.1");
  EXPECT_EQ(LBinding->Port, 6582);

  // A second press changes neither the server nor the window, though the
  // example could no longer be found.
  const std::vector<String> LShown = LStarted.Shown;
  const String LCaption = LStarted.Form.Label1Caption;
  EXPECT_EQ(LStarted.Form.ExampleURL, TForm1::FileURL(DataFile));
  LStarted.Form.ExampleFiles.clear();

  LStarted.Form.Button1Click(nullptr);
  EXPECT_TRUE(LServer->GetActive());
  EXPECT_TRUE(LStarted.Messages.empty());
  ASSERT_EQ(LServer->GetBindings()->GetCount(), 1);
  EXPECT_EQ(LServer->GetBindings()->GetItem(0), LBinding);
  EXPECT_EQ(LStarted.Shown, LShown);
  EXPECT_EQ(LStarted.Form.Label1Caption, LCaption);
  EXPECT_EQ(LStarted.Form.ExampleURL, TForm1::FileURL(DataFile));
  EXPECT_TRUE(LStarted.Form.Button2Visible);
}

// The box says only that the start failed; the window says why, and says so
// before the box shows, so that the cause is in view behind it.
TEST(StartButton, APortInUseShowsTheMessageAndTheCauseAndAPressAfterwardsStarts) {
  auto LFirst = std::make_unique<TStartedForm>();
  ASSERT_TRUE(LFirst->Form.IdHTTPServer1->GetActive());

  TStartedForm LSecond;
  EXPECT_FALSE(LSecond.Form.IdHTTPServer1->GetActive());
  EXPECT_EQ(LSecond.Messages, std::vector<String>{u"启动失败！"});
  const String LCause = String(RSCouldNotStart) + u"127.0.0.1:6582:\n" + String(RSCouldNotBindSocket);
  EXPECT_EQ(LSecond.Form.Label1Caption, LCause);
  EXPECT_FALSE(LSecond.Form.Button2Visible);
  EXPECT_EQ(LSecond.Form.ExampleURL, u"");
  EXPECT_EQ(LSecond.Shown, (std::vector<String>{u"status: " + LCause, u"box: 启动失败！"}));

  // Freeing the form stops its server and gives the port back.
  LFirst.reset();
  LSecond.Form.Button1Click(nullptr);
  EXPECT_TRUE(LSecond.Form.IdHTTPServer1->GetActive());
  EXPECT_EQ(LSecond.Messages.size(), 1u);
  EXPECT_EQ(LSecond.Form.Label1Caption, ServingText(u""));
  EXPECT_TRUE(LSecond.Form.Button2Visible);
}

TEST(StartButton, ASilentClientIsClosedWhenItsRequestIsLate) {
  TStartedForm LStarted;
  TIdHTTPServer* const LServer = LStarted.Form.IdHTTPServer1;
  ASSERT_TRUE(LServer->GetActive());
  EXPECT_EQ(LServer->ReadTimeout, ConnectionReadTimeout);
  EXPECT_EQ(LServer->RequestHeadTimeout, RequestHeadDeadline);
  EXPECT_EQ(LServer->RequestBodyTimeout, RequestBodyDeadline);
  EXPECT_EQ(LServer->WriteTimeout, ConnectionWriteTimeout);
  EXPECT_LE(ConnectionWriteTimeout, 60000);
  // Shortened, so that the test sees a silent connection end without
  // waiting twenty seconds.
  LServer->RequestHeadTimeout = 200;

  TIdSocketHandle LClient(nullptr);
  LClient.AllocateSocket();
  LClient.SetPeer(String(StartIP), StartPort);
  LClient.Connect();
  // Nothing is sent. The server gives up waiting and closes: the client
  // reads the end of the stream, not its own time-out.
  ASSERT_TRUE(LClient.Readable(10000)) << "the server kept the silent connection";
  char LByte;
  EXPECT_EQ(LClient.Receive(&LByte, 1), 0);
}

#ifndef _WIN32
TEST(StartButton, ConnectionsAreCappedBelowTheDescriptorLimit) {
  TForm1 LForm;
  rlimit LLimit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &LLimit), 0);
  const int32_t LCap = LForm.IdHTTPServer1->MaxConnections;
  EXPECT_GT(LCap, 0);
  EXPECT_LE(LCap, MostConnections);
  // A socket and a file each, with room to spare.
  EXPECT_LT(2 * static_cast<rlim_t>(LCap), LLimit.rlim_cur);
  // The same rule for limits of every size.
  for (const int64_t LDescriptors : {int64_t{8}, int64_t{64}, int64_t{1024}, int64_t{20000}, int64_t{1} << 40}) {
    const int32_t LFor = ConnectionCap(LDescriptors);
    EXPECT_GE(LFor, 1) << LDescriptors;
    EXPECT_LT(2 * int64_t{LFor}, LDescriptors) << LDescriptors;
    EXPECT_LE(LFor, MostConnections) << LDescriptors;
  }
  EXPECT_EQ(ConnectionCap(-1), MostConnections);
}
#endif
