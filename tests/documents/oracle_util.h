#pragma once

// Running the independent PDF and PostScript tools on our files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "imaging/core/bitmap.h"
#include "tests/support/oracle.h"
#include "tests/support/test_support.h"

namespace ardenvale::test {

// qpdf --check: exit status 0 and no warning.
inline ::testing::AssertionResult QpdfClean(const std::string& pdf) {
  std::string out;
  const int status = RunStatus("qpdf --check " + Quote(pdf), &out);
  if (status != 0 || out.find("WARNING") != std::string::npos ||
      out.find("No syntax or stream encoding errors found") == std::string::npos)
    return ::testing::AssertionFailure() << "qpdf status " << status << ":\n" << out;
  return ::testing::AssertionSuccess();
}

// One line of "pdfinfo" output ("Page size", "Title", ...), the value only.
inline std::string PdfInfoField(const std::string& pdf, const std::string& field,
                                const std::string& options = "") {
  std::string out;
  if (RunStatus("pdfinfo " + options + " " + Quote(pdf), &out) != 0) return "<pdfinfo failed>";
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("(^|\n)" + field + ": *([^\n]*)"))) return {};
  return m[2];
}

// The columns of the "pdfimages -list" line of image Index (0-based).
inline std::vector<std::string> PdfImageListing(const std::string& pdf, int index = 0) {
  std::string out;
  RunStatus("pdfimages -list " + Quote(pdf), &out);
  std::istringstream lines(out);
  std::string line;
  int n = -2;  // two heading lines
  while (std::getline(lines, line))
    if (n++ == index) {
      std::istringstream words(line);
      std::vector<std::string> cols;
      for (std::string w; words >> w;) cols.push_back(w);
      return cols;
    }
  return {};
}

// Page Page of Pdf rendered at Dpi by poppler's cairo backend (pdftocairo),
// read back through ImageMagick. Its Splash backend (pdftoppm) resamples
// images even when a pixel falls on a pixel, so it serves the checks that
// the pages render, not pixel comparisons.
inline bool RenderPdfPage(const std::string& pdf, int page, int dpi, const std::string& folder,
                          TRefImage& out) {
  const std::string prefix = folder + "/render";
  const std::string p = std::to_string(page);
  std::error_code ec;
  std::filesystem::remove(prefix + ".png", ec);
  if (!RunTool("pdftocairo -png -r " + std::to_string(dpi) + " -f " + p + " -l " + p +
               " -singlefile " + Quote(pdf) + " " + Quote(prefix)))
    return false;
  return DecodeWith(
      "convert " + Quote(prefix + ".png") + " -depth 8 " + Quote("ppm:" + prefix + ".ppm"),
      prefix + ".ppm", out);
}

// pdftoppm renders the page without a complaint.
inline ::testing::AssertionResult SplashRenders(const std::string& pdf, int page,
                                                const std::string& folder) {
  std::string out;
  const std::string p = std::to_string(page);
  const int status = RunStatus("pdftoppm -r 36 -f " + p + " -l " + p + " -singlefile " +
                                   Quote(pdf) + " " + Quote(folder + "/splash"),
                               &out);
  if (status != 0 || !out.empty())
    return ::testing::AssertionFailure() << "pdftoppm status " << status << ": " << out;
  return ::testing::AssertionSuccess();
}

// Ghostscript renders PostScript at Dpi on a page of Width x Height points;
// pages go to Folder/page-N.ppm. Status 0 and nothing on the error output
// count as a clean run.
inline ::testing::AssertionResult GhostscriptRenders(const std::string& ps, int32_t width,
                                                     int32_t height, const std::string& folder,
                                                     int dpi = 72) {
  std::string out;
  const int status = RunStatus(
      "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r" + std::to_string(dpi) +
          " -dDEVICEWIDTHPOINTS=" + std::to_string(width) +
          " -dDEVICEHEIGHTPOINTS=" + std::to_string(height) +
          " -dFIXEDMEDIA -sOutputFile=" + Quote(folder + "/page-%d.ppm") + " " + Quote(ps),
      &out);
  if (status != 0 || !out.empty())
    return ::testing::AssertionFailure() << "gs status " << status << ":\n" << out.substr(0, 2000);
  return ::testing::AssertionSuccess();
}

// Every pixel within Tolerance of the reference on each channel, and the mean
// difference below MeanLimit.
inline ::testing::AssertionResult ClosePixels(const TPxBitmap& b, const TRefImage& ref,
                                              int tolerance, double meanLimit) {
  if (b.Width() != ref.width || b.Height() != ref.height)
    return ::testing::AssertionFailure()
           << "size " << b.Width() << "x" << b.Height() << " vs " << ref.width << "x" << ref.height;
  double sum = 0;
  int worst = 0;
  for (int32_t y = 0; y < ref.height; ++y)
    for (int32_t x = 0; x < ref.width; ++x) {
      const TRGB a = b.Pixel(x, y), c = ref.Colour(x, y);
      const int d[3] = {std::abs(a.r - c.r), std::abs(a.g - c.g), std::abs(a.b - c.b)};
      for (const int v : d) {
        sum += v;
        worst = std::max(worst, v);
      }
    }
  const double mean = sum / (3.0 * ref.width * ref.height);
  if (worst > tolerance || mean > meanLimit)
    return ::testing::AssertionFailure() << "largest difference " << worst << ", mean " << mean;
  return ::testing::AssertionSuccess();
}

// The bounding box of the pixels darker than 128 on any channel.
struct TBox {
  int32_t left = -1, top = -1, right = -1, bottom = -1;  // right and bottom exclusive
};
inline TBox DarkBox(const TRefImage& img) {
  TBox box;
  for (int32_t y = 0; y < img.height; ++y)
    for (int32_t x = 0; x < img.width; ++x) {
      const TRGB c = img.Colour(x, y);
      if (c.r >= 128 && c.g >= 128 && c.b >= 128) continue;
      if (box.left < 0 || x < box.left) box.left = x;
      if (box.top < 0) box.top = y;
      box.right = std::max(box.right, x + 1);
      box.bottom = y + 1;
    }
  return box;
}

}  // namespace ardenvale::test
