// Has its own String and Exception in the global namespace, as programs
// often do, and uses the engine's beside them.
#include <cstdio>
#include <memory>
#include <string>

#include "http/IdCustomHTTPServer.h"
#include "util/IdBaseComponent.h"
#include "util/IdTextEncoding.h"
#include "util/IdURI.h"

// These two share their names with the engine's types. The engine's are always written with
// portico:: here, so the two sets never clash.
struct String {
  std::string Text;
};

struct Exception {
  String Message;
};

int main() {
  const String LOwn{"own types still work"};
  const Exception LOwnError{LOwn};

  // %20 becomes a space, and the two bytes %C3%A9 decode as UTF-8 to the single character U+00E9.
  const portico::String LPath = portico::TIdURI::URLDecode(u"/a%20b/%C3%A9.txt", portico::IdTextEncoding_UTF8());

  std::unique_ptr<portico::TIdHTTPRequestInfo> LRequest(portico::Create<portico::TIdHTTPRequestInfo>(nullptr));
  LRequest->GetCookies()->AddClientCookies(u"a=1; b=2");

  bool LRaised = false;
  try {
    // Thrown as the derived type and caught as portico::Exception; the plain name would mean the
    // unrelated struct above.
    throw portico::EConvertError(u"bad number");
  } catch (const portico::Exception& E) {
    LRaised = std::string(E.what()) == "bad number";
  }

  const bool LOk = LPath == u"/a b/\u00E9.txt" && LRequest->GetCookies()->GetCount() == 2 && LRaised &&
                   !LOwnError.Message.Text.empty();
  std::printf("%s %s\n", LOk ? "consumer ok" : "consumer FAILED",
              portico::StringToUTF8(portico::TIdBaseComponent::GetIdVersion()).c_str());
  // The exit code carries the result to whatever runs the program.
  return LOk ? 0 : 1;
}
