/*
 * Takes the program from its command line to its exit status. A start that finds another instance
 * running hands over its files, or shows a notice, and ends there. Otherwise the formats are
 * registered, then the window is built and the event loop runs inside one lambda, whose end
 * destroys the window before the final status is chosen.
 */
#include "app/application.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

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
  // The launcher and icon an installed program brings.
  QGuiApplication::setDesktopFileName(QStringLiteral(ARDENVALE_APP_ID));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(ARDENVALE_APP_ID)));
  // The folder is this process's own; the running window may have been started in another.
  const QStringList files = CommandLineFiles(QApplication::arguments(), QDir::currentPath());
  TSingleInstance instance;
  if (!instance.Acquire()) {
    // A start with files hands them to the running window.
    if (!files.isEmpty() && TInstanceChannel::Send(instance.ChannelName(), files)) return 0;
    // Reached when there are no files to hand over or sending them failed; the status is 0 either
    // way.
    TMessageBoxPrompt().Info(nullptr, QString::fromLatin1(kAlreadyRunningCaption),
                             QString::fromLatin1(kAlreadyRunningText));
    return 0;
  }
  formats::RegisterBuiltinFormats();
  const int status = [&instance, &files] {
    TFrmConvert window;
    // Declared after the window, so this and the channel are destroyed before the window their
    // handlers use.
    TTerminationSignals termination;
    QObject::connect(&termination, &TTerminationSignals::TerminationRequested, &window,
                     [&window] { window.Panels().Run().RequestTermination(); });
    TInstanceChannel channel;
    channel.Listen(instance.ChannelName());
    QObject::connect(&channel, &TInstanceChannel::FilesReceived, &window,
                     [&window](const QStringList& received) {
                       window.OpenFiles(received);
                       window.raise();
                       window.activateWindow();
                     });
    window.show();
    window.OpenFiles(files);
    return QApplication::exec();
  }();
  // The window is gone: its settings are written. A termination signal
  // decides the status.
  const int signalled = TTerminationSignals::ExitStatus();
  // Zero means that no signal came, so the event loop's status stands.
  return signalled ? signalled : status;
}

}  // namespace ardenvale::app
