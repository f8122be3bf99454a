// Writes the benchmark's files into a folder: dicom_bench_file DIR
//   DIR/native.dcm, DIR/rle.dcm, DIR/lossless.dcm

#include <cstdio>
#include <string>
#include <vector>

#include "bench/dicom/dicom_bench_data.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose comes first in the condition so the file is closed even after a short write; its result
  // counts because buffered data may fail only at that point.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  using ardenvale::bench::BenchFile;
  using ardenvale::bench::TBenchCoding;
  const std::string dir = argv[1];
  // The first failed write stops the chain and gives exit code 1. DIR must already exist, as fopen
  // creates no folders.
  return WriteFile(dir + "/native.dcm", BenchFile(TBenchCoding::Native)) &&
                 WriteFile(dir + "/rle.dcm", BenchFile(TBenchCoding::Rle)) &&
                 WriteFile(dir + "/lossless.dcm", BenchFile(TBenchCoding::Lossless))
             ? 0
             : 1;
}
