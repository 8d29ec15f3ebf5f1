// Aligned text columns for the tool's listings.
#ifndef EMCCD_ACQ_TEXT_TABLE_H
#define EMCCD_ACQ_TEXT_TABLE_H

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace acq {

class TextTable {
 public:
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

  // Every column but the last padded to its widest cell, two spaces apart.
  void Print(std::FILE *out, const std::string &indent = "") const {
    std::vector<size_t> widths;
    for (const auto &row : rows_) {
      if (widths.size() < row.size()) widths.resize(row.size(), 0);
      for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto &row : rows_) {
      std::string line = indent;
      for (size_t c = 0; c < row.size(); ++c) {
        line += row[c];
        if (c + 1 < row.size()) line.append(widths[c] - row[c].size() + 2, ' ');
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      std::fprintf(out, "%s\n", line.c_str());
    }
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace acq

#endif  // EMCCD_ACQ_TEXT_TABLE_H
