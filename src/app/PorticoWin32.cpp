// The program on Windows: the main window, its buttons, its text and the
// message box with the wide-character API.
#include <memory>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "platform/String.h"
#include "platform/Thread.h"

// Last: its macros would rename names of the headers above.
#include <windows.h>
#include <shellapi.h>

using namespace portico;

namespace {

constexpr wchar_t WindowClassName[] = L"TForm1";
constexpr int Button1Id = 1;
constexpr int Button2Id = 2;
// Posted when another thread has work for the main thread (Synchronize).
constexpr UINT WM_SYNCHRONIZE = WM_APP + 1;

// Windows' wide characters are UTF-16 code units, as the text is.
std::wstring Wide(StringView AText) {
  return std::wstring(AText.begin(), AText.end());
}

// A static control breaks lines at "\r\n".
std::wstring WideLines(StringView AText) {
  std::wstring LResult;
  for (Char C : AText) {
    if (C == u'\n') LResult.push_back(L'\r');
    LResult.push_back(C);
  }
  return LResult;
}

// Files of this system that name the example in the window: the Windows
// directory's win.ini, then the program itself (on the working directory's
// drive when the program is started from its folder, and under Wine on the
// host's file system).
std::vector<String> ExampleFiles() {
  std::vector<String> LFiles;
  wchar_t LPath[MAX_PATH];
  const UINT LLength = GetWindowsDirectoryW(LPath, MAX_PATH);
  if (LLength > 0 && LLength < MAX_PATH) LFiles.push_back(String(LPath, LPath + LLength) + u"\\win.ini");
  const DWORD LModuleLength = GetModuleFileNameW(nullptr, LPath, MAX_PATH);
  if (LModuleLength > 0 && LModuleLength < MAX_PATH) LFiles.emplace_back(LPath, LPath + LModuleLength);
  return LFiles;
}

LRESULT CALLBACK WindowProc(HWND AWindow, UINT AMessage, WPARAM AWParam, LPARAM ALParam) {
  switch (AMessage) {
    case WM_NCCREATE:
      SetWindowLongPtrW(AWindow, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(ALParam)->lpCreateParams));
      break;
    case WM_COMMAND:
      if (LOWORD(AWParam) == Button1Id && HIWORD(AWParam) == BN_CLICKED) {
        reinterpret_cast<TForm1*>(GetWindowLongPtrW(AWindow, GWLP_USERDATA))->Button1Click(nullptr);
        return 0;
      }
      if (LOWORD(AWParam) == Button2Id && HIWORD(AWParam) == BN_CLICKED) {
        reinterpret_cast<TForm1*>(GetWindowLongPtrW(AWindow, GWLP_USERDATA))->Button2Click(nullptr);
        return 0;
      }
      break;
    case WM_SYNCHRONIZE:
      CheckSynchronize();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(AWindow, AMessage, AWParam, ALParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE AInstance, HINSTANCE, LPSTR, int ACmdShow) {
  auto Form1 = std::make_unique<TForm1>();

  WNDCLASSEXW LClass{};
  LClass.cbSize = sizeof(LClass);
  LClass.lpfnWndProc = WindowProc;
  LClass.hInstance = AInstance;
  LClass.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  LClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  LClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  LClass.lpszClassName = WindowClassName;
  if (RegisterClassExW(&LClass) == 0) return 1;

  // The description gives the client area; the frame comes on top.
  constexpr DWORD LStyle = WS_OVERLAPPEDWINDOW;
  RECT LFrame{0, 0, TForm1::ClientWidth, TForm1::ClientHeight};
  AdjustWindowRectEx(&LFrame, LStyle, FALSE, 0);
  HWND LWindow = CreateWindowExW(0, WindowClassName, Wide(TForm1::Caption).c_str(), LStyle, CW_USEDEFAULT,
                                 CW_USEDEFAULT, LFrame.right - LFrame.left, LFrame.bottom - LFrame.top, nullptr,
                                 nullptr, AInstance, Form1.get());
  if (LWindow == nullptr) return 1;

  // Tahoma, 8 point at 96 dots per inch.
  HFONT LFont = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
  constexpr TButtonDescription LB = TForm1::Button1;
  HWND LButton1 = CreateWindowExW(0, L"BUTTON", Wide(LB.Caption).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                                  LB.Left, LB.Top, LB.Width, LB.Height, LWindow,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(Button1Id)), AInstance, nullptr);
  SendMessageW(LButton1, WM_SETFONT, reinterpret_cast<WPARAM>(LFont), FALSE);
  // No prefix: an "&" in a file name is shown, not taken for a shortcut.
  constexpr TLabelDescription LL = TForm1::Label1;
  HWND LLabel1 = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, LL.Left, LL.Top,
                                 LL.Width, LL.Height, LWindow, nullptr, AInstance, nullptr);
  SendMessageW(LLabel1, WM_SETFONT, reinterpret_cast<WPARAM>(LFont), FALSE);
  constexpr TButtonDescription LB2 = TForm1::Button2;
  HWND LButton2 = CreateWindowExW(0, L"BUTTON", Wide(LB2.Caption).c_str(), WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON,
                                  LB2.Left, LB2.Top, LB2.Width, LB2.Height, LWindow,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(Button2Id)), AInstance, nullptr);
  SendMessageW(LButton2, WM_SETFONT, reinterpret_cast<WPARAM>(LFont), FALSE);

  Form1->ShowMessage = [LWindow](StringView AText) {
    MessageBoxW(LWindow, Wide(AText).c_str(), Wide(ApplicationTitle).c_str(), MB_OK);
  };
  TForm1* const LForm = Form1.get();
  Form1->OnStatusChange = [LForm, LLabel1, LButton2] {
    SetWindowTextW(LLabel1, WideLines(LForm->Label1Caption).c_str());
    ShowWindow(LButton2, LForm->Button2Visible ? SW_SHOW : SW_HIDE);
  };
  Form1->OpenURL = [LWindow](StringView AURL) {
    ShellExecuteW(LWindow, L"open", Wide(AURL).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  };
  Form1->ExampleFiles = ExampleFiles();
  WakeMainThread = [LWindow] { PostMessageW(LWindow, WM_SYNCHRONIZE, 0, 0); };

  ShowWindow(LWindow, ACmdShow);
  UpdateWindow(LWindow);
  MSG LMessage;
  while (GetMessageW(&LMessage, nullptr, 0, 0) > 0) {
    TranslateMessage(&LMessage);
    DispatchMessageW(&LMessage);
  }
  // Stops the server: waits until every connection has ended.
  Form1.reset();
  DeleteObject(LFont);
  return 0;
}
