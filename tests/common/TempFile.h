// A file in the temporary directory, removed at the end of its scope. Test
// processes run side by side: a random run id and a counter keep their names
// apart.
#pragma once

#include <atomic>
#include <cstdint>
#include <random>
#include <string_view>

#include "platform/OS.h"
#include "platform/Streams.h"
#include "platform/String.h"

class TTempFile {
public:
  // Creates the file with AContent.
  TTempFile(StringView AName, std::string_view AContent) : FName(UniqueName(AName)) {
    TFileStream LStream(FName, fmCreate);
    LStream.WriteBuffer(AContent.data(), static_cast<int64_t>(AContent.size()));
  }
  // Only a name; the file is not created.
  explicit TTempFile(StringView AName) : FName(UniqueName(AName)) {}
  ~TTempFile() { DeleteFile(FName); }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  const String& GetName() const { return FName; }

private:
  static String UniqueName(StringView AName) {
    static const String GRun = IntToHex(std::random_device()(), 8);
    static std::atomic<int32_t> GCounter{0};
    return GetTempDirectory() + u"portico-" + GRun + u"-" + IntToStr(++GCounter) + u"-" + String(AName);
  }

  String FName;
};
