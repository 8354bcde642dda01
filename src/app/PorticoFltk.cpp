// The program on Linux: the main window, its button and the message box in
// FLTK.
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <fontconfig/fontconfig.h>

#include <memory>
#include <string>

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

  Fl_Window LWindow(TForm1::ClientWidth, TForm1::ClientHeight);
  LWindow.copy_label(StringToUTF8(TForm1::Caption).c_str());
  LWindow.callback(WindowCallback);
  constexpr TButtonDescription LB = TForm1::Button1;
  Fl_Button LButton1(LB.Left, LB.Top, LB.Width, LB.Height);
  LButton1.copy_label(StringToUTF8(LB.Caption).c_str());
  LButton1.labelsize(11);
  LButton1.callback([](Fl_Widget*, void* AForm) { static_cast<TForm1*>(AForm)->Button1Click(nullptr); },
                    Form1.get());
  LWindow.end();
  LWindow.show();

  Fl::run();
  // Stops the server: waits until every connection has ended.
  Form1.reset();
  return 0;
}
