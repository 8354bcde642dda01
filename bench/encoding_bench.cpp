// Throughput of the text encodings that every header line and text body
// passes through, beside a plain copy of the same number of bytes (allocation
// included, as every conversion allocates its result).
//
// Bytes/s counts the encoded side: the bytes written by an encode, the bytes
// read by a decode.
#include <benchmark/benchmark.h>

#include "util/IdTextEncoding.h"

using namespace portico;

namespace {

// ASCII protocol text, Latin-1 text (8-bit), and mixed text for UTF-8 with
// two- and three-byte sequences among ASCII.
String MakeText(size_t AUnits, int AKind) {
  static const StringView LAscii = u"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:6582\r\nAccept: */*\r\n";
  static const StringView LLatin = u"Gr\u00fc\u00dfe aus K\u00f6ln, \u00e0 bient\u00f4t \u00a7 \u00e9t\u00e9 ";
  static const StringView LMixed = u"Caf\u00e9 \u20ac5, \u041f\u0440\u0438\u0432\u0435\u0442, \u65e5\u672c ok. ";
  const StringView LPattern = AKind == 0 ? LAscii : AKind == 1 ? LLatin : LMixed;
  String r;
  r.reserve(AUnits);
  while (r.size() < AUnits) r.append(LPattern.substr(0, std::min(LPattern.size(), AUnits - r.size())));
  return r;
}

enum TKind { kASCII = 0, kLatin = 1, kMixed = 2 };

std::shared_ptr<IIdTextEncoding> EncodingFor(int AEnc) {
  switch (AEnc) {
    case 0: return IdTextEncoding_ASCII();
    case 1: return IdTextEncoding_8Bit();
    default: return IdTextEncoding_UTF8();
  }
}

// Text whose encoded form is ABytes long, give or take a character.
String TextOfBytes(int AEnc, int AKind, size_t ABytes) {
  const String LSample = MakeText(1024, AKind);
  const double LBytesPerUnit = static_cast<double>(EncodingFor(AEnc)->GetByteCount(LSample)) / LSample.size();
  return MakeText(static_cast<size_t>(static_cast<double>(ABytes) / LBytesPerUnit), AKind);
}

void BM_Copy(benchmark::State& AState) {
  const TIdBytes LSource(static_cast<size_t>(AState.range(0)), 'x');
  for (auto _ : AState) {
    TIdBytes LCopy(LSource);
    benchmark::DoNotOptimize(LCopy.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * AState.range(0));
}

// range(0): bytes; range(1): encoding (0 ASCII, 1 8-bit, 2 UTF-8); range(2): text kind.
void BM_Encode(benchmark::State& AState) {
  const auto LEnc = EncodingFor(static_cast<int>(AState.range(1)));
  const String LText = TextOfBytes(static_cast<int>(AState.range(1)), static_cast<int>(AState.range(2)),
                                   static_cast<size_t>(AState.range(0)));
  size_t LBytes = 0;
  for (auto _ : AState) {
    TIdBytes LOut = LEnc->GetBytes(LText);
    LBytes = LOut.size();
    benchmark::DoNotOptimize(LOut.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * LBytes));
}

void BM_Decode(benchmark::State& AState) {
  const auto LEnc = EncodingFor(static_cast<int>(AState.range(1)));
  const TIdBytes LBytes = LEnc->GetBytes(TextOfBytes(static_cast<int>(AState.range(1)),
                                                     static_cast<int>(AState.range(2)),
                                                     static_cast<size_t>(AState.range(0))));
  for (auto _ : AState) {
    String LOut = LEnc->GetString(LBytes);
    benchmark::DoNotOptimize(LOut.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * LBytes.size()));
}

constexpr int64_t k4K = 4 << 10;
constexpr int64_t k1M = 1 << 20;

BENCHMARK(BM_Copy)->ArgName("bytes")->Arg(k4K)->Arg(k1M);
BENCHMARK(BM_Encode)
    ->ArgNames({"bytes", "enc", "text"})
    ->Args({k4K, 0, kASCII})->Args({k1M, 0, kASCII})
    ->Args({k4K, 1, kLatin})->Args({k1M, 1, kLatin})
    ->Args({k4K, 2, kASCII})->Args({k1M, 2, kASCII})
    ->Args({k4K, 2, kMixed})->Args({k1M, 2, kMixed});
BENCHMARK(BM_Decode)
    ->ArgNames({"bytes", "enc", "text"})
    ->Args({k4K, 0, kASCII})->Args({k1M, 0, kASCII})
    ->Args({k4K, 1, kLatin})->Args({k1M, 1, kLatin})
    ->Args({k4K, 2, kASCII})->Args({k1M, 2, kASCII})
    ->Args({k4K, 2, kMixed})->Args({k1M, 2, kMixed});

}  // namespace

BENCHMARK_MAIN();
