// The program on Linux: the main window, its buttons, its text and the
// message box in FLTK.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <fontconfig/fontconfig.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// fl_draw.H brings in X11's headers, whose mouse button numbers are macros
// that would rename the form's buttons.
#undef Button1
#undef Button2

#include <memory>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "platform/String.h"
#include "platform/Thread.h"

using namespace portico;

namespace {

// A font that has every character of AText, as fontconfig picks one for
// Chinese text, in FLTK's form of a font name (a space, then the family);
// empty when there is none. FLTK draws a text in one font and shows empty
// squares for the characters it lacks.
std::string FontFamilyFor(StringView AText) {
  std::string LResult;
  FcPattern* LPattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=zh-cn"));
  if (LPattern == nullptr) return LResult;
  FcConfigSubstitute(nullptr, LPattern, FcMatchPattern);
  FcDefaultSubstitute(LPattern);
  FcResult LMatchResult;
  FcPattern* LMatch = FcFontMatch(nullptr, LPattern, &LMatchResult);
  FcPatternDestroy(LPattern);
  if (LMatch == nullptr) return LResult;
  FcCharSet* LCharSet = nullptr;
  FcChar8* LFamily = nullptr;
  if (FcPatternGetCharSet(LMatch, FC_CHARSET, 0, &LCharSet) == FcResultMatch &&
      FcPatternGetString(LMatch, FC_FAMILY, 0, &LFamily) == FcResultMatch) {
    bool LCovered = true;
    for (Char C : AText) LCovered = LCovered && FcCharSetHasChar(LCharSet, C);
    if (LCovered) LResult = std::string(" ") + reinterpret_cast<const char*>(LFamily);
  }
  FcPatternDestroy(LMatch);
  return LResult;
}

// Text drawn as it is: a label would take "@" for a symbol and "&" for a
// shortcut, and a file name may hold either.
class TTextBox : public Fl_Box {
public:
  TTextBox(int AX, int AY, int AW, int AH) : Fl_Box(FL_FLAT_BOX, AX, AY, AW, AH, nullptr) {}

  void SetText(StringView AText) {
    FText = StringToUTF8(AText);
    redraw();
  }

protected:
  void draw() override {
    draw_box();
    fl_font(labelfont(), labelsize());
    fl_color(labelcolor());
    fl_draw(FText.c_str(), x(), y(), w(), h(), FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_CLIP,
            nullptr, 0);
  }

private:
  std::string FText;
};

// Hands AURL to xdg-open, the desktop's way to open it in the user's
// browser, without waiting for the browser: a shell starts it in the
// background and ends at once.
void OpenInBrowser(StringView AURL) {
  const std::string LURL = StringToUTF8(AURL);
  const char* const LArgs[] = {"/bin/sh", "-c", "xdg-open \"$1\" >/dev/null 2>&1 &", "sh", LURL.c_str(), nullptr};
  pid_t LShell;
  if (posix_spawn(&LShell, LArgs[0], nullptr, nullptr, const_cast<char* const*>(LArgs), environ) == 0)
    waitpid(LShell, nullptr, 0);
}

// Files of this system that name the example in the window: what any Linux
// has, then the program itself.
std::vector<String> ExampleFiles() {
  std::vector<String> LFiles{u"/etc/os-release", u"/usr/lib/os-release", u"/etc/hosts"};
  std::vector<char> LPath(4096);
  const ssize_t LLength = readlink("/proc/self/exe", LPath.data(), LPath.size());
  if (LLength > 0 && static_cast<size_t>(LLength) < LPath.size())
    LFiles.push_back(UTF8ToString(std::string(LPath.data(), static_cast<size_t>(LLength))));
  return LFiles;
}

// The main window closes by its close box only, not by the Escape key.
void WindowCallback(Fl_Widget* AWindow, void*) {
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  AWindow->hide();
}

}  // namespace

int main() {
  // Lets other threads wake the message loop (Fl::awake).
  Fl::lock();
  WakeMainThread = [] { Fl::awake([](void*) { CheckSynchronize(); }, nullptr); };

  static const std::string GMessageFont = FontFamilyFor(RSStartFailed);
  if (!GMessageFont.empty()) {
    Fl::set_font(FL_FREE_FONT, GMessageFont.c_str());
    fl_message_font(FL_FREE_FONT, FL_NORMAL_SIZE);
  }
  const std::string LTitle = StringToUTF8(ApplicationTitle);
  fl_message_title_default(LTitle.c_str());

  auto Form1 = std::make_unique<TForm1>();
  Form1->ShowMessage = [](StringView AText) { fl_message("%s", StringToUTF8(AText).c_str()); };
  Form1->OpenURL = OpenInBrowser;
  Form1->ExampleFiles = ExampleFiles();

  Fl_Window LWindow(TForm1::ClientWidth, TForm1::ClientHeight);
  LWindow.copy_label(StringToUTF8(TForm1::Caption).c_str());
  LWindow.callback(WindowCallback);
  constexpr TButtonDescription LB = TForm1::Button1;
  Fl_Button LButton1(LB.Left, LB.Top, LB.Width, LB.Height);
  LButton1.copy_label(StringToUTF8(LB.Caption).c_str());
  LButton1.labelsize(11);
  LButton1.callback([](Fl_Widget*, void* AForm) { static_cast<TForm1*>(AForm)->Button1Click(nullptr); },
                    Form1.get());
  constexpr TLabelDescription LL = TForm1::Label1;
  TTextBox LLabel1(LL.Left, LL.Top, LL.Width, LL.Height);
  LLabel1.labelsize(13);
  constexpr TButtonDescription LB2 = TForm1::Button2;
  Fl_Button LButton2(LB2.Left, LB2.Top, LB2.Width, LB2.Height);
  LButton2.copy_label(StringToUTF8(LB2.Caption).c_str());
  LButton2.labelsize(11);
  LButton2.callback([](Fl_Widget*, void* AForm) { static_cast<TForm1*>(AForm)->Button2Click(nullptr); },
                    Form1.get());
  LButton2.hide();
  LWindow.end();
  Form1->OnStatusChange = [&Form1, &LLabel1, &LButton2] {
    LLabel1.SetText(Form1->Label1Caption);
    if (Form1->Button2Visible)
      LButton2.show();
    else
      LButton2.hide();
  };
  LWindow.show();

  Fl::run();
  // Stops the server: waits until every connection has ended.
  Form1.reset();
  return 0;
}
