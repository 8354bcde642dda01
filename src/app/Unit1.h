// The main window's logic: the answer to every GET, HEAD and POST request.
#pragma once

#include <cstdint>
#include <functional>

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
// The program's name: the title of its message boxes.
inline constexpr StringView ApplicationTitle = u"Portico";

// Where the server listens once the button is pressed.
inline constexpr StringView StartIP = u"127.0.0.1";
inline constexpr uint16_t StartPort = 6582;
// How long a connection may stay silent while the server waits to read.
inline constexpr int32_t ConnectionReadTimeout = 60000;
// The largest request body the server reads (16 MiB).
inline constexpr int64_t MaximumRequestBody = 16ll * 1024 * 1024;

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

// The main window: its description, its server and its handlers. A window
// front-end makes the widgets from the description, calls Button1Click when
// the button is pressed, sets ShowMessage to its modal message box, pumps
// Synchronize in its message loop and frees the form when the window
// closes, which stops the server.
class TForm1 : public TComponent {
public:
  static constexpr StringView Caption = u"Form1";
  static constexpr int32_t ClientWidth = 787;
  static constexpr int32_t ClientHeight = 579;
  static constexpr TButtonDescription Button1{80, 8, 89, 41, u"Button1"};

  // Creates IdHTTPServer1 with its stored settings, inactive.
  explicit TForm1(TComponent* AOwner = nullptr);
  ~TForm1() override;

  // Owned by the form.
  TIdHTTPServer* IdHTTPServer1;

  // Shows AText in a modal message box and returns when it is closed.
  std::function<void(StringView AText)> ShowMessage;

  // Starts the server on 127.0.0.1:6582; shows RSStartFailed when it
  // cannot start. A press while the server runs does nothing.
  void Button1Click(TObject* Sender);

  // Sends the file named by the decoded document, or 404. Runs on the
  // connection's thread; touches nothing but the two records and the file
  // system. A file that exists but cannot be opened raises.
  void IdHTTPServer1CommandGet(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                               TIdHTTPResponseInfo* AResponseInfo);
  // Gives every connection its read time-out, so that a client that sends
  // nothing does not hold a thread for ever.
  void IdHTTPServer1Connect(TIdContext* AContext);
};

}  // namespace portico
