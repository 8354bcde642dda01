// Reading the reference tables under tests/data: tab-separated rows, lines
// starting with '#' and blank lines skipped, CR LF or LF line ends.
#pragma once

#include <fstream>
#include <string>
#include <vector>

struct TTestRow {
  int Line;                         // 1-based line in the file, for messages
  std::vector<std::string> Fields;  // a trailing empty field is kept
};

inline std::vector<TTestRow> ReadTestTable(const std::string& AFileName) {
  std::ifstream LFile(std::string(PORTICO_TEST_DATA) + "/" + AFileName, std::ios::binary);
  std::vector<TTestRow> LRows;
  std::string LLine;
  for (int LNumber = 1; std::getline(LFile, LLine); ++LNumber) {
    if (!LLine.empty() && LLine.back() == '\r') LLine.pop_back();
    if (LLine.empty() || LLine[0] == '#') continue;
    TTestRow LRow{LNumber, {}};
    size_t LStart = 0;
    while (true) {
      const size_t LTab = LLine.find('\t', LStart);
      LRow.Fields.push_back(LLine.substr(LStart, LTab - LStart));
      if (LTab == std::string::npos) break;
      LStart = LTab + 1;
    }
    LRows.push_back(std::move(LRow));
  }
  return LRows;
}
