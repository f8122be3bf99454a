// Adding 2,000 small JPEG files to the main window's list, offscreen: the
// time until the list holds them all, and the longest the event loop went
// without running meanwhile (a 5 ms timer measures the gaps).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "app/frm_convert.h"
#include "app/prompt.h"
#include "formats/register_formats.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/file_types.h"
#include "imaging/io/image_io.h"

namespace {

using namespace ardenvale;

// Stands in for message boxes, which would wait for an answer nobody can give offscreen; questions
// are answered with no.
class TSilentPrompt final : public app::TPrompt {
 public:
  void Info(QWidget*, const QString&, const QString&) override {}
  void Warning(QWidget*, const QString&, const QString&) override {}
  void Error(QWidget*, const QString&, const QString&) override {}
  bool Question(QWidget*, const QString&, const QString&) override { return false; }
};

QApplication& Application() {
  // QApplication keeps references to argc and argv, so they must live as long as it does. The
  // platform variable has to be set before construction, when Qt reads it.
  static int argc = 1;
  static char name[] = "bench_app";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication application(argc, argv);
  return application;
}

void BM_AddTwoThousandJpegs(benchmark::State& state) {
  Application();
  formats::RegisterBuiltinFormats();
  QTemporaryDir home;
  qputenv("ARDENVALE_HOME", QFile::encodeName(home.path()));
  const int count = static_cast<int>(state.range(0));
  QStringList files;
  for (int i = 0; i < count; ++i) {
    TPxBitmap bitmap;
    // Widths run from 160 to 191 and repeat every 32 files, so neighbouring files differ in size
    // as well as in grey level.
    bitmap.Allocate(160 + i % 32, 120, px24RGB);
    bitmap.Fill(static_cast<uint8_t>(i));
    TImageIO io(&bitmap);
    const QString path =
        home.filePath(QStringLiteral("photo%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
    if (!io.SaveToFile(QFile::encodeName(path).toStdString(), ftJPEG)) {
      state.SkipWithError("cannot write the JPEG files");
      return;
    }
    files << path;
  }
  for (auto _ : state) {
    app::TFrmConvert window;
    window.SetPrompt(std::make_unique<TSilentPrompt>());
    window.show();
    // Handles the pending events of showing the window before the clock starts, so they do not
    // count as adding time.
    QApplication::processEvents();
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(5);
    // Each tick measures the time since the one before: ticks at 5, 10 and 90 ms give a longest
    // gap of 80. Ticks arrive only if AddSourceFiles lets the event loop run.
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      longest = std::max(longest, now - last);
      last = now;
    });
    clock.start();
    tick.start();
    const int rejected = window.AddSourceFiles(files, 0);
    const qint64 elapsed = clock.elapsed();
    // Counts the stretch after the last tick too. If no tick came at all, last is still 0 and the
    // whole call is reported as one stall.
    longest = std::max(longest, elapsed - last);
    state.SetIterationTime(static_cast<double>(elapsed) / 1000.0);
    state.counters["entries"] = window.EntryCount();
    state.counters["rejected"] = rejected;
    state.counters["longest_stall_ms"] = static_cast<double>(longest);
  }
}
// Manual time makes the library use the seconds given to SetIterationTime, leaving out the
// building and closing of the window.
BENCHMARK(BM_AddTwoThousandJpegs)
    ->Arg(2000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
