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
  TTempFile(portico::StringView AName, std::string_view AContent) : FName(UniqueName(AName)) {
    portico::TFileStream LStream(FName, portico::fmCreate);
    LStream.WriteBuffer(AContent.data(), static_cast<int64_t>(AContent.size()));
  }
  // Only a name; the file is not created.
  explicit TTempFile(portico::StringView AName) : FName(UniqueName(AName)) {}
  ~TTempFile() { portico::DeleteFile(FName); }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  const portico::String& GetName() const { return FName; }

private:
  static portico::String UniqueName(portico::StringView AName) {
    static const portico::String GRun = portico::IntToHex(std::random_device()(), 8);
    static std::atomic<int32_t> GCounter{0};
    return portico::GetTempDirectory() + u"portico-" + GRun + u"-" + portico::IntToStr(++GCounter) + u"-" + portico::String(AName);
  }

  portico::String FName;
};
