#include "imaging/io/temp_files.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>

namespace ardenvale {

namespace {

// A fixed table, so a signal handler can walk it without locks or
// allocation. A slot is claimed (Claimed), filled, then published (Ready);
// the handler only reads published slots.
struct TSlot {
  std::atomic<int> state{0};  // 0 free, 1 claimed, 2 ready
  char path[PATH_MAX];
};

constexpr int kFree = 0, kClaimed = 1, kReady = 2;
// More outputs than this are never written at once (one per job).
constexpr size_t kSlots = 256;

std::array<TSlot, kSlots>& Slots() {
  static std::array<TSlot, kSlots> slots;
  return slots;
}

}  // namespace

bool RememberTempFile(const std::string& path) {
  if (path.empty() || path.size() >= PATH_MAX) return false;
  for (TSlot& slot : Slots()) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kClaimed)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(kReady);
    return true;
  }
  return false;
}

void ForgetTempFile(const std::string& path) {
  for (TSlot& slot : Slots()) {
    if (slot.state.load() != kReady || path != slot.path) continue;
    int expected = kReady;
    if (slot.state.compare_exchange_strong(expected, kClaimed)) {
      slot.path[0] = '\0';
      slot.state.store(kFree);
      return;
    }
  }
}

void RemoveTempFilesInFlight() {
  for (TSlot& slot : Slots())
    if (slot.state.load() == kReady) ::unlink(slot.path);
}

int TempFilesInFlight() {
  int n = 0;
  for (TSlot& slot : Slots()) n += slot.state.load() == kReady ? 1 : 0;
  return n;
}

}  // namespace ardenvale
