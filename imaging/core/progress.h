#pragma once

#include <cstdint>
#include <functional>

namespace ardenvale {

// Progress and abort record handed by reference to every reader, writer and
// filter. A codec reports with Step(), tests Aborted() after each row and
// stops when it is true, and calls Fail() to report bad data.
struct TProgressRec {
  using TCallback = std::function<void(void* sender, int percent)>;

  explicit TProgressRec(bool& aborting) : Aborting(aborting) {}

  TCallback Callback;
  void* Sender = nullptr;
  int32_t Value = 0;
  int32_t Total = 0;
  double PercentPerStep = 0.0;
  double PercentPerStep2 = 0.0;
  bool& Aborting;

  void Report(int percent) const {
    if (Callback) Callback(Sender, percent);
  }
  // Reports trunc(step x PercentPerStep).
  void Step(int64_t step) const {
    if (Callback) Callback(Sender, static_cast<int>(static_cast<double>(step) * PercentPerStep));
  }
  bool Aborted() const { return Aborting; }
  void Fail() { Aborting = true; }
};

}  // namespace ardenvale
