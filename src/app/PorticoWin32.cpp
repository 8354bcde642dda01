// The program on Windows: the main window, its button and the message box
// with the wide-character API.
#include <memory>
#include <string>

#include "app/Unit1.h"
#include "platform/String.h"
#include "platform/Thread.h"

// Last: its macros would rename names of the headers above.
#include <windows.h>

using namespace portico;

namespace {

constexpr wchar_t WindowClassName[] = L"TForm1";
constexpr int Button1Id = 1;
// Posted when another thread has work for the main thread (Synchronize).
constexpr UINT WM_SYNCHRONIZE = WM_APP + 1;

// Windows' wide characters are UTF-16 code units, as the text is.
std::wstring Wide(StringView AText) {
  return std::wstring(AText.begin(), AText.end());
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

  Form1->ShowMessage = [LWindow](StringView AText) {
    MessageBoxW(LWindow, Wide(AText).c_str(), Wide(ApplicationTitle).c_str(), MB_OK);
  };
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
