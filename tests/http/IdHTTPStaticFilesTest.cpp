// Serving a folder: paths that try to leave the root, folders with and
// without an index, listings of hostile names, methods.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "http/IdCustomHTTPServer.h"
#include "http/IdHTTPStaticFiles.h"
#include "platform/Classes.h"
#include "platform/OS.h"
#include "platform/String.h"
#include "util/IdHeaderList.h"

using namespace portico;
namespace fs = std::filesystem;

namespace {

// A folder tree of its own under the temporary directory:
//   <base>/root/a.txt, root/sub/b.txt, root/withindex/index.html,
//   <base>/outside.txt (beside the root, never reachable).
class StaticFilesTest : public ::testing::Test {
protected:
  // The random number in the folder name keeps runs that overlap out of one another's tree.
  // outside.txt really exists, so when a path to it finds nothing, that comes from the path being
  // refused and not from a missing file.
  StaticFilesTest() {
    Base = fs::path(StringToUTF8(GetTempDirectory())) / ("portico-static-" + std::to_string(std::random_device()()));
    fs::create_directories(Base / "root" / "sub");
    fs::create_directories(Base / "root" / "withindex");
    Write(Base / "root" / "a.txt", "a");
    Write(Base / "root" / "sub" / "b.txt", "b");
    Write(Base / "root" / "withindex" / "index.html", "<p>index</p>");
    Write(Base / "outside.txt", "secret");
    // The server has to exist before Files, which is created with it as argument. Files stays a
    // bare pointer that the fixture does not delete itself.
    Server.reset(Create<TIdHTTPServer>(nullptr));
    Files = Create<TIdHTTPStaticFiles>(Server.get());
    Files->Root = UTF8ToString((Base / "root").string());
  }
  // The server goes before the folders are removed. This overload of remove_all reports a failed
  // removal through LIgnored; an exception leaving a destructor would end the whole test program.
  ~StaticFilesTest() override {
    Server.reset();
    std::error_code LIgnored;
    fs::remove_all(Base, LIgnored);
  }

  // Binary mode keeps the bytes unchanged on Windows too. The temporary stream closes at the end
  // of the statement, so the file is complete when the call returns.
  static void Write(const fs::path& APath, const std::string& AContent) { std::ofstream(APath, std::ios::binary) << AContent; }

  // Response is created with a pointer to Request. Members are destroyed in reverse order, so
  // Response goes first and does not outlive the request it was given.
  struct TAnswer {
    std::unique_ptr<TIdHTTPRequestInfo> Request;
    std::unique_ptr<TIdHTTPResponseInfo> Response;
    String Header(StringView AName) const { return Response->GetCustomHeaders()->GetValue(AName); }
  };

  // Fills a request by hand and passes it straight to Serve, so no client has to connect; the
  // tests then read the outcome from the response object.
  TAnswer Ask(const String& ADocument, THTTPCommandType ACommand = hcGET) {
    TAnswer L;
    L.Request.reset(Create<TIdHTTPRequestInfo>(nullptr));
    L.Request->CommandType = ACommand;
    L.Request->Document = ADocument;
    L.Request->URI = ADocument;
    L.Response.reset(Create<TIdHTTPResponseInfo>(Server.get(), nullptr, L.Request.get()));
    Files->Serve(nullptr, L.Request.get(), L.Response.get());
    return L;
  }

  fs::path Base;
  std::unique_ptr<TIdHTTPServer> Server;
  TIdHTTPStaticFiles* Files = nullptr;
};

TEST_F(StaticFilesTest, PathsThatLeaveTheRootFindNothing) {
  struct TCase {
    const char16_t* Document;
    TIdStaticTarget Target;
  };
  // The length is given because the text holds a NUL: six characters, the NUL and an x make 8.
  // Read as a terminated string it would end at "/a.txt", which is a file, and for that reason it
  // cannot be a row of the table below either.
  const String LNul(u"/a.txt\0x", 8);
  // Empty and "." segments are skipped, but ".." is refused even where the path would stay inside:
  // "/sub/../a.txt" would end at a.txt and still finds nothing. A path must also start with a
  // slash. Windows drops trailing dots and spaces when it opens a file, so "/a.txt." would reach
  // a.txt there if it were let through.
  const TCase LCases[] = {
      {u"/a.txt", TIdStaticTarget::File},
      {u"/./sub//b.txt", TIdStaticTarget::File},
      {u"/", TIdStaticTarget::Directory},
      {u"/sub/", TIdStaticTarget::Directory},
      {u"/../outside.txt", TIdStaticTarget::NotFound},
      {u"/sub/../../outside.txt", TIdStaticTarget::NotFound},
      {u"/sub/../a.txt", TIdStaticTarget::NotFound},
      {u"/nothing", TIdStaticTarget::NotFound},
      {u"a.txt", TIdStaticTarget::NotFound},
      {u"*", TIdStaticTarget::NotFound},
#ifdef _WIN32
      {u"/..\\outside.txt", TIdStaticTarget::NotFound},
      {u"/sub\\..\\..\\outside.txt", TIdStaticTarget::NotFound},
      {u"/C:/Windows/win.ini", TIdStaticTarget::NotFound},
      {u"/C:", TIdStaticTarget::NotFound},
      {u"/a.txt::$DATA", TIdStaticTarget::NotFound},
      {u"//server/share/x", TIdStaticTarget::NotFound},
      {u"/CON", TIdStaticTarget::NotFound},
      {u"/sub/nul.txt", TIdStaticTarget::NotFound},
      {u"/com1", TIdStaticTarget::NotFound},
      {u"/a.txt.", TIdStaticTarget::NotFound},
      {u"/a.txt ", TIdStaticTarget::NotFound},
#endif
  };
  for (const TCase& C : LCases) {
    String LPath;
    EXPECT_EQ(Files->Resolve(C.Document, LPath), C.Target) << StringToUTF8(C.Document);
  }
  String LPath;
  EXPECT_EQ(Files->Resolve(LNul, LPath), TIdStaticTarget::NotFound);
  EXPECT_EQ(Ask(u"/../outside.txt").Response->GetResponseNo(), 404);
}

#ifndef _WIN32
// A link is judged by where the path finally ends, not by the places it passes through.
TEST_F(StaticFilesTest, LinksOutOfTheRootAreFollowedOnlyWhenAllowed) {
  fs::create_symlink(Base / "outside.txt", Base / "root" / "out.txt");
  fs::create_directory_symlink(Base, Base / "root" / "up");
  fs::create_symlink(Base / "root" / "a.txt", Base / "root" / "in.txt");
  String LPath;
  EXPECT_EQ(Files->Resolve(u"/out.txt", LPath), TIdStaticTarget::NotFound);
  EXPECT_EQ(Files->Resolve(u"/up/outside.txt", LPath), TIdStaticTarget::NotFound);
  // "up" points to the folder above the root, so this path goes out and comes back in. It ends at
  // root/a.txt and is found, while up/outside.txt ends outside and is not.
  EXPECT_EQ(Files->Resolve(u"/up/root/a.txt", LPath), TIdStaticTarget::File);
  EXPECT_EQ(Files->Resolve(u"/in.txt", LPath), TIdStaticTarget::File);
  // The setting is read on each call: the same link that found nothing above now resolves to a
  // file.
  Files->FollowOutsideLinks = true;
  EXPECT_EQ(Files->Resolve(u"/out.txt", LPath), TIdStaticTarget::File);
}
#endif

TEST_F(StaticFilesTest, FilesFoldersAndMethods) {
  const TAnswer LFile = Ask(u"/a.txt");
  EXPECT_EQ(LFile.Response->GetResponseNo(), 200);
  EXPECT_EQ(LFile.Response->GetContentType(), u"text/plain");
  EXPECT_EQ(LFile.Response->CharSet, u"utf-8");
  EXPECT_NE(LFile.Response->GetContentStream(), nullptr);
  // GetValue gives an empty string for a header that was not set. Plain text goes out without the
  // sandbox policy that the HTML index and the listing carry.
  EXPECT_EQ(LFile.Header(u"Content-Security-Policy"), u"");
  EXPECT_EQ(LFile.Header(u"X-Content-Type-Options"), u"nosniff");

  // The folder answers with its index.html: "<p>index</p>" is 3 + 5 + 4 = 12 bytes.
  const TAnswer LIndex = Ask(u"/withindex/");
  EXPECT_EQ(LIndex.Response->GetResponseNo(), 200);
  EXPECT_EQ(LIndex.Response->GetContentType(), u"text/html");
  EXPECT_EQ(LIndex.Response->GetContentLength(), 12);
  EXPECT_EQ(LIndex.Header(u"Content-Security-Policy"), u"sandbox");

  // Without the slash a browser would resolve the listing's relative link "b.txt" to /b.txt; after
  // the redirect it becomes /sub/b.txt.
  TAnswer LNoSlash = Ask(u"/sub");
  EXPECT_EQ(LNoSlash.Response->GetResponseNo(), 301);
  EXPECT_EQ(LNoSlash.Response->Location, u"/sub/");
  EXPECT_EQ(Ask(u"/a.txt/").Response->GetResponseNo(), 404);

  for (THTTPCommandType LCommand : {hcPOST, hcPUT, hcDELETE, hcOPTION}) {
    const TAnswer L = Ask(u"/a.txt", LCommand);
    EXPECT_EQ(L.Response->GetResponseNo(), 405);
    EXPECT_EQ(L.Header(u"Allow"), u"GET, HEAD");
  }

  // Turning listings off affects folders without an index; withindex still serves its page.
  Files->Listing = false;
  EXPECT_EQ(Ask(u"/sub/").Response->GetResponseNo(), 404);
  EXPECT_EQ(Ask(u"/withindex/").Response->GetResponseNo(), 200);
}

// Names are shown as text and linked percent-encoded: a name cannot become
// markup, a scheme or another path.
TEST_F(StaticFilesTest, AListingShowsHostileNamesAsTextAndLinksThem) {
  fs::create_directory(Base / "root" / "sub" / "Zfolder");
  // A UTF-8 path, whatever the system's narrow code page is.
  Write(Base / "root" / "sub" / fs::path(u8"\u6587 a&b.txt"), "x");
#ifndef _WIN32
  // Windows allows none of these characters in a name.
  Write(Base / "root" / "sub" / "<img src=x onerror=alert(1)>.txt", "x");
  Write(Base / "root" / "sub" / "javascript:alert(1)", "x");
#endif
  const TAnswer L = Ask(u"/sub/");
  ASSERT_EQ(L.Response->GetResponseNo(), 200);
  EXPECT_EQ(L.Response->CharSet, u"utf-8");
  EXPECT_EQ(L.Header(u"Content-Security-Policy"), u"sandbox");
  const std::string LPage = StringToUTF8(L.Response->ContentText);
  // In the link the name's UTF-8 bytes are percent-encoded, the space as %20 and the ampersand as
  // %26; in the visible text the ampersand becomes &amp; and the rest stays readable.
  EXPECT_NE(LPage.find("href=\"%E6%96%87%20a%26b.txt\">\xe6\x96\x87 a&amp;b.txt<"), std::string::npos) << LPage;
#ifndef _WIN32
  EXPECT_EQ(LPage.find("<img"), std::string::npos) << LPage;
  EXPECT_NE(LPage.find("&lt;img src=x onerror=alert(1)&gt;.txt"), std::string::npos) << LPage;
  EXPECT_NE(LPage.find("href=\"%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E.txt\""), std::string::npos) << LPage;
  // With a bare colon the browser would take "javascript" for a scheme; as %3A the link remains a
  // relative file name.
  EXPECT_NE(LPage.find("href=\"javascript%3Aalert%281%29\""), std::string::npos) << LPage;
  // The name with the ampersand ends in "b.txt" too, so the first match may belong to either file;
  // the name starting with "<" has to come before both.
  EXPECT_LT(LPage.find("&lt;img"), LPage.find("b.txt"));
#endif
  EXPECT_NE(LPage.find("href=\"../\""), std::string::npos);
  // Folders first, then files by name.
  EXPECT_LT(LPage.find("Zfolder/"), LPage.find("b.txt"));
  // The root has no parent to offer, so its listing lacks the "../" link that the one for /sub/
  // has.
  EXPECT_EQ(StringToUTF8(Ask(u"/").Response->ContentText).find("href=\"../\""), std::string::npos);
}

}  // namespace
