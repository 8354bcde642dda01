// The main window's logic: the answer to every GET, HEAD and POST request.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Component.h"
#include "platform/String.h"

namespace portico {

class TIdContext;
class TIdHTTPRequestInfo;
class TIdHTTPResponseInfo;
class TIdHTTPServer;

// The start of the 404 text; the requested document follows it.
inline constexpr StringView RSFileNotFound = u"找不到";
// What the window says when the server cannot start.
inline constexpr StringView RSStartFailed = u"启动失败！";
// What Label1 says once the server runs (the address follows RSServing),
// and when it cannot start (the address and port, a colon, then the cause on
// a line of its own).
inline constexpr StringView RSServing = u"Serving the files of this computer on ";
inline constexpr StringView RSNamedByPath = u"A file is named by its full path, for example:";
inline constexpr StringView RSNamedByPathAfterAddress = u"A file is named by its full path after that address.";
inline constexpr StringView RSCouldNotStart = u"Could not start serving on ";
// The program's name: the title of its message boxes.
inline constexpr StringView ApplicationTitle = u"Portico";

// Where the server listens once the button is pressed.
inline constexpr StringView StartIP = u"127.0.0.1";
inline constexpr uint16_t StartPort = 6582;
// How long a connection may stay silent while the server waits to read.
inline constexpr int32_t ConnectionReadTimeout = 60000;
// How long a request's head may take to arrive (so also how long a kept
// connection waits for its next request), how long its body may take, and
// how long a send may wait for a client that reads nothing.
inline constexpr int32_t RequestHeadDeadline = 20000;
inline constexpr int32_t RequestBodyDeadline = 60000;
inline constexpr int32_t ConnectionWriteTimeout = 60000;
// The most connections served at once, where descriptors allow that many.
inline constexpr int32_t MostConnections = 4096;
// The largest request body the server reads (16 MiB).
inline constexpr int64_t MaximumRequestBody = 16ll * 1024 * 1024;

// What the program's servers (the window's and portico-serve) do for many
// clients: connections run on threads kept between them, the listen queue
// is as long as the system allows (clients that connect all at once wait
// there rather than being turned away and trying again a second later), and
// the process's threads share as many heaps as there are processors. No
// client holds a connection for long without doing its part: a request's
// head and body have deadlines, reads and sends time-outs. Connections are
// capped below what the process's descriptors allow (raised as far as the
// system lets); at the cap the connection that has waited longest for a
// request makes room for a new one. Before the server starts.
void ServeManyClients(TIdHTTPServer* AServer);
// The connection cap for a process that may open ADescriptors descriptors
// (-1: no such limit): each connection holds its socket and, while it sends
// one, a file; a few stay for everything else.
int32_t ConnectionCap(int64_t ADescriptors);

// Whether a request's Host names this machine over the loopback interface:
// "localhost", a dotted 127.x.y.z or [::1] (any case, with or without a
// port). AHost is the request's Host field, AHostSent whether a Host line
// arrived at all: a request without one (HTTP/1.0) is local by nature, an
// empty Host line is not. White space and control characters around the
// value are ignored.
//
// Only the forms a browser writes count: "127.1", "0x7f.0.0.1", leading
// zeros and a trailing dot are refused, so that no reading of an address
// text can differ from this one. An empty port ("localhost:") is allowed,
// a port above 65535 is not.
bool IsLoopbackHost(StringView AHost, bool AHostSent);

// A push button as the window describes it: position and size in pixels
// of the client area, and its caption.
struct TButtonDescription {
  int32_t Left;
  int32_t Top;
  int32_t Width;
  int32_t Height;
  StringView Caption;
};

// A text on the window: position and size in pixels of the client area. What
// it says is the form's state, not part of the description.
struct TLabelDescription {
  int32_t Left;
  int32_t Top;
  int32_t Width;
  int32_t Height;
};

// The main window: its description, its server and its handlers. A window
// front-end makes the widgets from the description, calls Button1Click and
// Button2Click when the buttons are pressed, sets ShowMessage to its modal
// message box, OnStatusChange to redraw Label1 and Button2 from the form,
// OpenURL to its system's browser and ExampleFiles to files of its system,
// pumps Synchronize in its message loop and frees the form when the window
// closes, which stops the server.
class TForm1 : public TComponent {
public:
  static constexpr StringView Caption = u"Form1";
  static constexpr int32_t ClientWidth = 787;
  static constexpr int32_t ClientHeight = 579;
  static constexpr TButtonDescription Button1{80, 8, 89, 41, u"Button1"};
  // Below Button1: where the server serves and how a file is named, or why
  // it could not start. Empty before the first press.
  static constexpr TLabelDescription Label1{80, 64, 680, 60};
  // Below Label1, shown while the server runs: opens the example in the
  // browser.
  static constexpr TButtonDescription Button2{80, 132, 105, 25, u"Open in browser"};

  // Creates IdHTTPServer1 with its stored settings, inactive, serving only
  // programs of the user who runs it where the system tells users apart
  // (SameUserPeersOnly; not on Windows).
  explicit TForm1(TComponent* AOwner = nullptr);
  ~TForm1() override;

  // Owned by the form.
  TIdHTTPServer* IdHTTPServer1;

  // Shows AText in a modal message box and returns when it is closed.
  std::function<void(StringView AText)> ShowMessage;
  // Called when Label1Caption or Button2Visible has changed, before any
  // message box of the same press, so that the window shows the cause behind
  // the box.
  std::function<void()> OnStatusChange;
  // Opens AURL in the system's default browser and returns at once.
  std::function<void(StringView AURL)> OpenURL;

  // Full paths of files that are likely to exist on this system, the most
  // telling first. The first one the server can be asked for becomes the
  // example the window shows.
  std::vector<String> ExampleFiles;

  // What Label1 says: lines separated by "\n".
  String Label1Caption;
  bool Button2Visible = false;
  // The full URL of the example file; empty when none of ExampleFiles can
  // be served.
  String ExampleURL;

  // The address the server answers on, "http://127.0.0.1:6582/".
  static String ServerURL();
  // The URL that names the file AFileName (a full path), percent-encoded as
  // a browser sends it. A Windows drive is left out: the server reads a
  // request's path on the drive of its working directory (under Wine, on
  // the host's file system), so a file on another drive has no URL that
  // works.
  static String FileURL(StringView AFileName);
  // The document a request for FileURL(AFileName) is decoded to, which is
  // what the server opens.
  static String FileDocument(StringView AFileName);

  // Starts the server on 127.0.0.1:6582 and shows where it serves; when it
  // cannot start, shows the cause in Label1 and RSStartFailed in the box.
  // A press while the server runs does nothing.
  void Button1Click(TObject* Sender);
  // Opens ExampleURL (the server's address when there is no example).
  void Button2Click(TObject* Sender);

  // Sends the file named by the decoded document, or 404. Runs on the
  // connection's thread; touches nothing but the two records and the file
  // system. A file that exists but cannot be opened raises.
  void IdHTTPServer1CommandGet(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                               TIdHTTPResponseInfo* AResponseInfo);
};

}  // namespace portico
