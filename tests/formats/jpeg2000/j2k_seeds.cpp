// The j2k family of the robustness sweep: bare code streams.

#include "j2k_seed_util.h"

namespace ardenvale::j2kseeds {
namespace {

std::vector<TSeed> J2kSeeds() {
  std::vector<TSeed> seeds;
  auto add = [&](const std::string& name, TBytes data) {
    TSeed s = robustness::MakeSeed("j2k/" + name, ftJ2K, ".j2k", std::move(data));
    MarkCodeStream(s, 0);
    seeds.push_back(std::move(s));
  };
  TPxBitmap b;
  Picture(b, 19, 13, px24RGB, false);
  add("rgb-lossless", Encode(b, 1.0, j2kprgLRCP, j2kCodeStream));
  add("rgb-lossy-rlcp", Encode(b, 0.2, j2kprgRLCP, j2kCodeStream));
  Picture(b, 11, 9, px24RGB, true);
  add("rgba", Encode(b, 1.0, j2kprgLRCP, j2kCodeStream));
  Picture(b, 17, 6, px8g, false);
  add("grey", Encode(b, 1.0, j2kprgLRCP, j2kCodeStream));
  Picture(b, 9, 9, px16g, false);
  add("grey16", Encode(b, 0.5, j2kprgLRCP, j2kCodeStream));
  Picture(b, 21, 5, px1g, false);
  add("bilevel", Encode(b, 1.0, j2kprgLRCP, j2kCodeStream));
  // A hand-made variant our writer never produces: the tile-part length
  // left open (0, running to the end of the data).
  Picture(b, 8, 8, px24RGB, false);
  TBytes open = Encode(b, 1.0, j2kprgLRCP, j2kCodeStream);
  for (size_t at = 2; at + 12 <= open.size(); at += 2 + Be16(open, at + 2))
    if (Be16(open, at) == 0xFF90) {
      for (size_t i = 0; i < 4; ++i) open[at + 6 + i] = 0;
      break;
    }
  add("open-tile-part", std::move(open));
  return seeds;
}

const bool kRegistered = robustness::RegisterSeedFamily("j2k", ftJ2K, J2kSeeds);

}  // namespace
}  // namespace ardenvale::j2kseeds
