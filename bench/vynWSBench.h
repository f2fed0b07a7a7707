// What the clients of bench/ws share: their command line, and the messages they send.
// Messages are text cut from one corpus of JSON-like records, each the next slice of
// it, so compression meets text of the kind applications send and no message repeats
// within the compressor's window (32 KiB; the corpus is over 1 MiB). The corpus is ASCII,
// so every slice is valid UTF-8.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace vynwsbench {

using Clock = std::chrono::steady_clock;

struct TOptions {
  std::string Host = "127.0.0.1";
  std::string Port;
  size_t Size = 16;
  long Messages = 1000;
  bool Compress = false;
};

// --port P --size BYTES --messages N [--compress]
inline TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool value = i + 1 < argc;
    if (arg == "--port" && value) options.Port = argv[++i];
    else if (arg == "--size" && value) options.Size = std::strtoul(argv[++i], nullptr, 10);
    else if (arg == "--messages" && value) options.Messages = std::strtol(argv[++i], nullptr, 10);
    else if (arg == "--compress") options.Compress = true;
    else {
      std::fprintf(stderr, "%s: --port P --size BYTES --messages N [--compress]\n", argv[0]);
      std::exit(2);
    }
  }
  if (options.Port.empty() || options.Size == 0 || options.Messages <= 0) {
    std::fprintf(stderr, "%s: --port, a --size and --messages above 0 are needed\n", argv[0]);
    std::exit(2);
  }
  return options;
}

// Records like {"id":17,"name":"delta kilo","price":4711,"tags":["echo","lima"]}, from a
// fixed generator, so both clients send the same bytes.
inline std::string Corpus(size_t AMessageSize) {
  static const char* const words[] = {"alpha", "bravo", "charlie", "delta", "echo",   "foxtrot", "golf",
                                      "hotel", "india", "juliett", "kilo",  "lima",   "mike",    "november",
                                      "oscar", "papa",  "quebec",  "romeo", "sierra", "tango"};
  const size_t target = (size_t(1) << 20) + AMessageSize;
  std::string text;
  text.reserve(target + 128);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<unsigned>(state >> 33);
  };
  const auto number = [&](unsigned AValue) { text += std::to_string(AValue); };
  const auto word = [&] { text += words[next() % 20]; };
  for (unsigned id = 0; text.size() < target; ++id) {
    text += "{\"id\":";
    number(id);
    text += ",\"name\":\"";
    word();
    text += ' ';
    word();
    text += "\",\"price\":";
    number(next() % 100000);
    text += ",\"tags\":[\"";
    word();
    text += "\",\"";
    word();
    text += "\"]}\n";
  }
  return text;
}

// The AIndex-th message of ASize bytes.
inline std::string_view Message(const std::string& ACorpus, size_t ASize, long AIndex) {
  const size_t offset = (static_cast<size_t>(AIndex) * ASize) % (ACorpus.size() - ASize);
  return std::string_view(ACorpus).substr(offset, ASize);
}

// What bench/ws reads: the echo loop's time, from the first send to the last echo, and
// whether permessage-deflate was agreed.
inline void Report(Clock::time_point AStart, Clock::time_point AStop, bool ADeflate) {
  std::printf("seconds=%.6f deflate=%s\n", std::chrono::duration<double>(AStop - AStart).count(),
              ADeflate ? "yes" : "no");
}

}  // namespace vynwsbench
