// The jp2 family of the robustness sweep: JP2 files.

#include "j2k_seed_util.h"

namespace ardenvale::j2kseeds {
namespace {

// Encodes small pictures with the project's own writer and turns each into a seed. MarkBoxes runs
// first, because its result tells MarkCodeStream what to mark inside the boxes.
std::vector<TSeed> Jp2Seeds() {
  std::vector<TSeed> seeds;
  auto add = [&](const std::string& name, TBytes data) {
    TSeed s = robustness::MakeSeed("jp2/" + name, ftJP2, ".jp2", std::move(data));
    MarkCodeStream(s, MarkBoxes(s));
    seeds.push_back(std::move(s));
  };
  // One bitmap serves all the seeds, so each Picture call has to come before the add calls that
  // encode it.
  TPxBitmap b;
  Picture(b, 19, 13, px24RGB, false);
  add("rgb-lossless", Encode(b, 1.0, j2kprgLRCP, j2kJP2File));
  add("rgb-lossy", Encode(b, 0.1, j2kprgRLCP, j2kJP2File));
  Picture(b, 11, 9, px24RGB, true);
  add("rgba", Encode(b, 1.0, j2kprgLRCP, j2kJP2File));
  Picture(b, 10, 7, px8g, true);
  add("grey-alpha", Encode(b, 1.0, j2kprgLRCP, j2kJP2File));
  Picture(b, 13, 4, px24RGB, false);
  // This case calls the writer directly to set the grey colour space and 4 bits. The lambda runs
  // at once, while b still holds the 13 x 4 picture.
  add("rgb-as-4-bit-grey", [&] {
    TIOParams p;
    p.J2000Rate = 1.0;
    p.J2000ColorSpace = j2kcsGrey;
    p.BitsPerSample = 4;
    bool aborting = false;
    TProgressRec progress(aborting);
    TPxMemoryStream s;
    WriteJ2kStream(s, b, p, j2kJP2File, progress);
    if (aborting) throw std::runtime_error("JPEG 2000 seed: our writer failed");
    return s.Data();
  }());
  return seeds;
}

const bool kRegistered = robustness::RegisterSeedFamily("jp2", ftJP2, Jp2Seeds);

}  // namespace
}  // namespace ardenvale::j2kseeds
