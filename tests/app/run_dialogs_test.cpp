// The start and end dialogs: texts from the language, the rename choice, and
// the open-folder button that leaves the end dialog open.

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "app/frm_end_msg.h"
#include "app/frm_save_msg.h"
#include "tests/app/panels_test_util.h"

namespace ardenvale::app::test {
namespace {

// Drives the two modal dialogs from inside their own event loops and checks what they report. Each
// test builds a dialog in the fixture window's language, compares its texts by object name, and
// queues a zero-delay timer before exec(), because exec() blocks until the dialog closes. The
// outcome is read once exec() returns: Result() for the start dialog, a counter raised by the
// callback for the end dialog.
class RunDialogsTest : public PanelsTest {};

TEST_F(RunDialogsTest, StartDialogOffersRenameFirstAndOkGivesTheChoice) {
  const QString message = Msg("MS_SaveTo") + QStringLiteral("\n/out");
  struct Case {
    const char* press;  // button pressed
    bool cover;         // overwrite chosen first
    std::optional<bool> result;
  };
  // OK on the untouched dialog gives true (rename), OK after choosing overwrite gives false.
  // Cancel gives an empty optional even though overwrite was chosen, so callers must test for a
  // value before reading the choice.
  const Case cases[] = {{"BtnOk", false, true}, {"BtnOk", true, false}, {"BtnCancel", true, {}}};
  for (const Case& c : cases) {
    TFrmSaveMsg dialog(window_.get(), window_->Language(), Msg("MS_Info"), message);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Information"));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("LabelMsg"))->text(), message);
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("Label1"))->text(),
              QStringLiteral("If the folder holds files of the same name:"));
    auto* rename = dialog.findChild<QRadioButton*>(QStringLiteral("RadioButtonRename"));
    EXPECT_TRUE(rename->isChecked());
    EXPECT_EQ(rename->text(), QStringLiteral("Rename (rule: file name - number)"));
    if (c.cover) dialog.findChild<QRadioButton*>(QStringLiteral("RadioButtonCover"))->click();
    QTimer::singleShot(0, &dialog,
                       [&] { dialog.findChild<QPushButton*>(QLatin1String(c.press))->click(); });
    dialog.exec();
    EXPECT_EQ(dialog.Result(), c.result) << c.press << c.cover;
  }
  // Closed without a button: no run.
  TFrmSaveMsg dialog(window_.get(), window_->Language(), Msg("MS_Info"), message);
  QTimer::singleShot(0, &dialog, &QDialog::reject);
  dialog.exec();
  EXPECT_FALSE(dialog.Result());
}

TEST_F(RunDialogsTest, EndDialogOpensTheFolderAndStaysOpen) {
  int opened = 0;
  TFrmEndMsg dialog(window_.get(), window_->Language(), Msg("MS_Info"), Msg("MS_Succeed"),
                    QStringLiteral("/out/folder"), [&] { ++opened; });
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Information"));
  EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("Label1"))->text(), Msg("MS_Succeed"));
  EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("Label2"))->text(),
            QStringLiteral("/out/folder"));
  auto* open = dialog.findChild<QPushButton*>(QStringLiteral("BtnOpen"));
  EXPECT_EQ(open->text(), QStringLiteral("Open folder"));
  bool openAfterClick = false;
  QTimer::singleShot(0, &dialog, [&] {
    // click() runs the callback before it returns, so the visibility read next shows whether
    // opening the folder closed the dialog. BtnClose then ends exec(), which would otherwise keep
    // the test waiting.
    open->click();
    openAfterClick = dialog.isVisible();
    dialog.findChild<QPushButton*>(QStringLiteral("BtnClose"))->click();
  });
  dialog.exec();
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(openAfterClick);
}

}  // namespace
}  // namespace ardenvale::app::test
