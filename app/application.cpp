#include "app/application.h"

#include <QApplication>

#include "app/frm_convert.h"
#include "app/panels.h"
#include "app/run_controller.h"
#include "app/single_instance.h"
#include "app/termination.h"
#include "app/web.h"
#include "formats/register_formats.h"

namespace ardenvale::app {

int RunApplication(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(kProductTitle));
  TSingleInstance instance;
  if (!instance.Acquire()) {
    TMessageBoxPrompt().Info(nullptr, QString::fromLatin1(kAlreadyRunningCaption),
                             QString::fromLatin1(kAlreadyRunningText));
    return 0;
  }
  formats::RegisterBuiltinFormats();
  const int status = [] {
    TFrmConvert window;
    TTerminationSignals termination;
    QObject::connect(&termination, &TTerminationSignals::TerminationRequested, &window,
                     [&window] { window.Panels().Run().RequestTermination(); });
    window.show();
    return QApplication::exec();
  }();
  // The window is gone: its settings are written. A termination signal
  // decides the status.
  const int signalled = TTerminationSignals::ExitStatus();
  return signalled ? signalled : status;
}

}  // namespace ardenvale::app
