#include "app/application.h"

#include <QApplication>

#include "app/frm_convert.h"
#include "app/single_instance.h"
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
  TFrmConvert window;
  window.show();
  return QApplication::exec();
}

}  // namespace ardenvale::app
