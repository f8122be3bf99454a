#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

#include "app/panels.h"
#include "app/preview_pane.h"
#include "app/run_controller.h"
#include "app/watermark_tab.h"
#include "tests/app/app_fixture.h"

namespace ardenvale::app::test {

// Processes events until Done holds; false after TimeoutMs.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// A window with the shipped English texts, and short ways to the parts that
// act on the option pages.
class PanelsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    InstallLanguages();
    OpenWindow();
  }
  TPreviewPane& Preview() { return window_->Panels().Preview(); }
  TRunController& Run() { return window_->Panels().Run(); }
  TWatermarkTab& Watermark() { return window_->Panels().WatermarkTab(); }
  QString Msg(const char* key) const { return window_->Msg(key); }
  QString SizeText(const QString& size) const { return Msg("MS_Size") + QLatin1Char(' ') + size; }
  bool Shown(const char* name) { return !Find<QWidget>(name)->isHidden(); }
};

}  // namespace ardenvale::app::test
