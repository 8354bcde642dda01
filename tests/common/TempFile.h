// A file in the temporary directory, removed at the end of its scope. Test
// processes run side by side: a random run id and a counter keep their names
// apart.
#pragma once

#include <atomic>
#include <cstdint>
#include <random>
#include <string_view>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#endif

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

#ifndef _WIN32
// A Unix socket bound at a temporary path: a file that exists, is no
// directory, and can never be opened, for any user. Valid tells whether the
// system made it.
class TSocketFile {
public:
  explicit TSocketFile(portico::StringView AName) : FFile(AName) {
    const std::string LPath = portico::StringToUTF8(FFile.GetName());
    sockaddr_un LAddress{};
    LAddress.sun_family = AF_UNIX;
    if (LPath.size() >= sizeof(LAddress.sun_path)) return;
    LPath.copy(LAddress.sun_path, LPath.size());
    FSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (FSocket >= 0 && ::bind(FSocket, reinterpret_cast<sockaddr*>(&LAddress), sizeof(LAddress)) != 0) {
      ::close(FSocket);
      FSocket = -1;
    }
  }
  // The socket closes before the file goes.
  ~TSocketFile() {
    if (FSocket >= 0) ::close(FSocket);
  }
  TSocketFile(const TSocketFile&) = delete;
  TSocketFile& operator=(const TSocketFile&) = delete;

  bool Valid() const { return FSocket >= 0; }
  const portico::String& GetName() const { return FFile.GetName(); }

private:
  TTempFile FFile;
  int FSocket = -1;
};
#endif
