#include "app/Unit1.h"

#include <memory>

#include "app/LocalServer.h"
#include "http/IdCustomHTTPServer.h"
#include "http/IdHTTPFileAnswer.h"
#include "platform/Classes.h"
#include "platform/Exception.h"
#include "platform/OS.h"

namespace portico {

namespace {

// "\\server\share\x" or "//server/share/x" (any mix of the two slashes):
// on Windows opening it makes the system connect to that server and offer the
// user's credentials, and any web page can make the browser ask for such a
// path. The program serves files of this machine only.
bool IsNetworkPath(StringView AName) {
  auto IsSlash = [](Char C) { return C == u'/' || C == u'\\'; };
  return AName.size() >= 2 && IsSlash(AName[0]) && IsSlash(AName[1]);
}

#ifdef _WIN32
// A backslash is a path delimiter like "/", and a path without its drive is
// read on the drive of the working directory (under Wine, a path beginning
// with "/" on the host's file system).
constexpr bool WindowsFileNames = true;
#else
constexpr bool WindowsFileNames = false;
#endif

// "X:" and a delimiter: a Windows path with its drive.
bool HasDrive(StringView AFileName) {
  return AFileName.size() >= 3 && ((AFileName[0] | 0x20) >= u'a' && (AFileName[0] | 0x20) <= u'z') &&
         AFileName[1] == u':' && (AFileName[2] == u'/' || AFileName[2] == u'\\');
}

// Lines of text as the form keeps them: "\n" between lines, whatever a
// message brought along.
String WithLineFeeds(StringView AText) {
  String LResult;
  for (size_t I = 0; I < AText.size(); ++I)
    if (AText[I] != u'\r' || I + 1 == AText.size() || AText[I + 1] != u'\n') LResult.push_back(AText[I]);
  return LResult;
}

String StartAddress() {
  return String(StartIP) + u":" + IntToStr(StartPort);
}

}  // namespace

TForm1::TForm1(TComponent* AOwner) : TComponent(AOwner) {
  // The server component and its stored settings; everything else keeps its
  // default.
  IdHTTPServer1 = Create<TIdHTTPServer>(this);
  IdHTTPServer1->SetDefaultPort(888);
  IdHTTPServer1->OnCommandGet = [this](TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                                       TIdHTTPResponseInfo* AResponseInfo) {
    IdHTTPServer1CommandGet(AContext, ARequestInfo, AResponseInfo);
  };
  // A web page cannot make the program read a huge upload into memory.
  IdHTTPServer1->MaximumBodySize = MaximumRequestBody;
  ServeManyClients(IdHTTPServer1);
  // The server sends any file its user may read: to that user's programs
  // only, never to other accounts of the machine, where the system can tell
  // them apart.
  if (CanCheckPeerUser()) IdHTTPServer1->SetSameUserPeersOnly(true);
}

TForm1::~TForm1() {
  delete IdHTTPServer1;
}

String TForm1::ServerURL() {
  return u"http://" + StartAddress() + u"/";
}

String TForm1::FileDocument(StringView AFileName) {
  if (!WindowsFileNames) return String(AFileName);
  String LResult(HasDrive(AFileName) ? AFileName.substr(2) : AFileName);
  for (Char& C : LResult)
    if (C == u'\\') C = u'/';
  return LResult;
}

String TForm1::FileURL(StringView AFileName) {
  return u"http://" + StartAddress() + URLPath(FileDocument(AFileName));
}

void TForm1::Button1Click(TObject* /*Sender*/) {
  // Starting again would clear the bindings of a running server.
  if (IdHTTPServer1->GetActive()) return;
  try {
    IdHTTPServer1->GetBindings()->Clear();
    IdHTTPServer1->SetDefaultPort(StartPort);
    IdHTTPServer1->GetBindings()->Add()->IP = String(StartIP);
    IdHTTPServer1->SetActive(true);
  } catch (...) {
    // A failed activation has already shut the server down again.
    Label1Caption = String(RSCouldNotStart) + StartAddress() + u":\n" +
                    WithLineFeeds(CaptureCurrentException()->Message);
    Button2Visible = false;
    ExampleURL.clear();
    if (OnStatusChange) OnStatusChange();
    ShowMessage(RSStartFailed);
    return;
  }
  // The example is a file the server would send for its URL, which is what
  // the handler opens: on Windows, one on another drive than the working
  // directory's cannot be named.
  ExampleURL.clear();
  for (const String& LFile : ExampleFiles) {
    const String LDocument = FileDocument(LFile);
    if (!LDocument.empty() && LDocument[0] == u'/' && !IsNetworkPath(LDocument) && FileExists(LDocument)) {
      ExampleURL = FileURL(LFile);
      break;
    }
  }
  Label1Caption = String(RSServing) + ServerURL() + u"\n" +
                  (ExampleURL.empty() ? String(RSNamedByPathAfterAddress) : String(RSNamedByPath) + u"\n" + ExampleURL);
  Button2Visible = true;
  if (OnStatusChange) OnStatusChange();
}

void TForm1::Button2Click(TObject* /*Sender*/) {
  if (OpenURL) OpenURL(ExampleURL.empty() ? ServerURL() : ExampleURL);
}

void TForm1::IdHTTPServer1CommandGet(TIdContext* /*AContext*/, TIdHTTPRequestInfo* ARequestInfo,
                                     TIdHTTPResponseInfo* AResponseInfo) {
  // Whatever a browser could run script from is shown, if at all, in an
  // opaque origin: a served page cannot read other files through the
  // server. Nothing is taken for markup that is not marked as such.
  TIdHeaderList& LCustomHeaders = *AResponseInfo->GetCustomHeaders();
  LCustomHeaders.AddValue(u"X-Content-Type-Options", u"nosniff");
  LCustomHeaders.AddValue(u"Content-Security-Policy", u"sandbox");
  // A web page can point a name of its own at 127.0.0.1 (DNS rebinding) and
  // then read our answers as its own; its requests still carry that name.
  if (!IsLoopbackHost(ARequestInfo->Host, ARequestInfo->GetRawHeaders()->IndexOfName(u"Host") >= 0)) {
    AResponseInfo->SetResponseNo(403);
    return;
  }
  const String& LFileName = ARequestInfo->Document;
  auto LAnswerAsFile = [&] {
    const String LType = IdHTTPServer1->GetMIMETable()->GetFileMIMEType(LFileName);
    // What a browser only shows (media, PDF, plain text) goes without the
    // sandbox, which would keep its own viewer from showing it.
    if (!MayRunScript(LType)) LCustomHeaders.SetValue(u"Content-Security-Policy", u"");
    AResponseInfo->SetServedContentType(LType);
  };
  // "*" is the asterisk form, which names the server, never a file.
  std::unique_ptr<TIdReadFileExclusiveStream> LFile;
  if (LFileName != u"*" && !IsNetworkPath(LFileName)) {
    try {
      LFile = TIdReadFileExclusiveStream::OpenIfExists(LFileName);
    } catch (const EFOpenError&) {
      // A file that is there but cannot be read fails as its answer.
      LAnswerAsFile();
      throw;
    }
  }
  if (LFile != nullptr) {
    LAnswerAsFile();
    AResponseInfo->PrepareFileAnswer(std::move(LFile));
    return;
  }
  AResponseInfo->SetResponseNo(404);
  AResponseInfo->SetContentType(u"text/html; charset=utf-8");
  AResponseInfo->ContentText = String(RSFileNotFound) + HTMLEscaped(LFileName);
}

}  // namespace portico
