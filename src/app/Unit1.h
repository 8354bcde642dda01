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
