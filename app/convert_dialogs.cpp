// The dialogs of the run and of the option pages, and the file manager
// selection of the end dialog.

#include <QColorDialog>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <memory>

#include "app/frm_end_msg.h"
#include "app/frm_save_msg.h"
#include "app/frm_text_watermark.h"
#include "app/prompt.h"

namespace ardenvale::app {

// Returns an empty string when the user cancels. Unlike OpenFile, it goes through Qt's static
// function and sets no default suffix.
QString TWidgetDialogs::OpenImageFile(QWidget* parent, const QString& title, const QString& folder,
                                      const QString& filter) {
  return QFileDialog::getOpenFileName(parent, title, folder, QtFileFilter(filter));
}

// Only builds and configures the dialog; the caller runs it and may delete it before its parent
// does. Saving accepts a name that does not exist yet, opening only an existing file.
QFileDialog* NewFileDialog(QWidget* parent, bool save, const QString& title, const QString& folder,
                           const QString& filter, const QString& defaultSuffix) {
  auto* dialog = new QFileDialog(parent, title, folder);
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog->setNameFilter(QtFileFilter(filter));
  dialog->setDefaultSuffix(defaultSuffix);
  // Qt's own dialog (where the desktop offers none) shows the size, kind
  // and date columns whole.
  if (auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
    // This call sets every column, so the exception for column 0 has to follow it. Column 0 then
    // takes the width the others leave, which is also why the last column must not stretch.
    details->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    details->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    details->header()->setStretchLastSection(false);
  }
  return dialog;
}

namespace {

// Takes ownership of the dialog and deletes it on every return, instead of leaving it to pile up
// under its parent. Deleting a child also detaches it from the parent, so it is not deleted twice.
// A cancelled dialog gives an empty string.
QString RunFileDialog(QFileDialog* dialog) {
  const std::unique_ptr<QFileDialog> owned(dialog);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
  return dialog->selectedFiles().front();
}

}  // namespace

QString TWidgetDialogs::SaveFile(QWidget* parent, const QString& title, const QString& folder,
                                 const QString& filter, const QString& defaultSuffix) {
  return RunFileDialog(NewFileDialog(parent, true, title, folder, filter, defaultSuffix));
}

QString TWidgetDialogs::OpenFile(QWidget* parent, const QString& title, const QString& folder,
                                 const QString& filter, const QString& defaultSuffix) {
  return RunFileDialog(NewFileDialog(parent, false, title, folder, filter, defaultSuffix));
}

std::optional<QColor> TWidgetDialogs::ChooseColor(QWidget* parent, const QColor& initial) {
  const QColor colour = QColorDialog::getColor(initial, parent);
  // A cancelled colour dialog returns an invalid colour; callers get nullopt instead and can keep
  // what they had.
  if (!colour.isValid()) return std::nullopt;
  return colour;
}

// The answer comes from Result(), not from the code exec() returns, so an empty optional remains
// possible beside true and false.
std::optional<bool> TWidgetDialogs::AskStart(QWidget* parent, const TLanguage& language,
                                             const QString& caption, const QString& message) {
  TFrmSaveMsg dialog(parent, language, caption, message);
  dialog.exec();
  return dialog.Result();
}

// Blocks until the dialog is closed, so the referenced texts and the callback outlive it.
void TWidgetDialogs::ShowEnd(QWidget* parent, const TLanguage& language, const QString& caption,
                             const QString& message, const QString& folder,
                             const std::function<void()>& openFolder) {
  TFrmEndMsg dialog(parent, language, caption, message, folder, openFolder);
  dialog.exec();
}

// The caller owns the editor and can still read its state afterwards; false covers every way of
// closing it but accepting.
bool TWidgetDialogs::RunTextWatermark(TFrmTextWatermark& editor) {
  return editor.exec() == QDialog::Accepted;
}

// True means that the request was queued on the bus, not that a file manager has shown the file.
bool TDesktopShell::SelectInFileManager(const QString& path) {
  // The freedesktop file manager interface; without a session bus or a file
  // manager that offers it, the caller opens the folder instead.
  static const QString kService = QStringLiteral("org.freedesktop.FileManager1");
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  QDBusConnectionInterface* dbus = bus.interface();
  // A service that is not running still counts if the bus can start it on demand; the call below
  // then launches it.
  if (!dbus->isServiceRegistered(kService).value() &&
      !dbus->activatableServiceNames().value().contains(kService))
    return false;
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/FileManager1"),
                                     kService, QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
  // Sends without waiting for a reply, so a slow file manager does not hold up the window.
  return bus.send(call);
}

}  // namespace ardenvale::app
