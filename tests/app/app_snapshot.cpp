// app_snapshot shot OUT.png WIDTH HEIGHT [TAB [x FILES...]]
//                     - the main window (program folder: ARDENVALE_HOME);
//                       "x" shows the hidden option controls and adds FILES
// app_snapshot cussel OUT.png                   - the custom selection dialog
// app_snapshot pages OUT.png                    - the pages dialog
// app_snapshot textwm EDITOR.png WINDOW.png      - the text watermark editor with
//                       two texts, then the window's watermark page with its
//                       rendering, both 900 x 590
// app_snapshot templates SAVE.png OPEN.png       - the template save and open
//                       dialogs, 900 x 590
// app_snapshot dump                             - Component.Property lines
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFontComboBox>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

#include "app/frm_convert.h"
#include "app/frm_multi_sel.h"
#include "app/frm_text_watermark.h"
#include "app/panels.h"
#include "app/prompt.h"
#include "app/vector_view.h"
#include "app/watermark_tab.h"
#include "app/widgets.h"
#include "formats/register_formats.h"

using namespace ardenvale::app;

namespace {

void Print(QWidget* w, const char* section) {
  std::printf("[%s]\n", section);
  for (const TTextLine& line : CollectFormTexts(w))
    std::printf("%s=%s\n", line.Key.toUtf8().constData(), line.Value.toUtf8().constData());
  std::printf("\n");
}

void Settle() {
  // Handling one event can post others, such as layout and then painting, so several rounds are
  // run before a picture is taken. The modes that use this never start the event loop.
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
}

int TextWatermarkShots(TFrmConvert& window, int argc, char** argv) {
  // An exit code of 2 means missing arguments, 1 that a picture or a step before it failed.
  if (argc < 4) return 2;
  const QString caption = window.findChild<QWidget*>(QStringLiteral("BtnWriteText"))->toolTip();
  TFrmTextWatermark editor(&window, window.Language(), window.Dialogs(), window.ProgramFolder(),
                           caption, TWatermarkTab::kTextWidth, TWatermarkTab::kTextHeight);
  editor.resize(900, 590);
  editor.show();
  auto* width = editor.findChild<QSpinBox*>(QStringLiteral("SpinEditWidth"));
  auto* height = editor.findChild<QSpinBox*>(QStringLiteral("SpinEditHeight"));
  auto* opacity = editor.findChild<QSpinBox*>(QStringLiteral("SpinEditTran"));
  width->setValue(320);
  height->setValue(90);
  opacity->setValue(90);
  TVectorView& view = editor.View();
  TTextObject title;
  title.Text = QStringLiteral("Ardenvale");
  title.Face =
      editor.findChild<QFontComboBox*>(QStringLiteral("FontComboBoxName"))->currentFont().family();
  title.Size = 26;
  title.Bold = true;
  title.Shadow = true;
  title.Color = QColor(200, 30, 40);
  title.Pos = QPointF(14, 8);
  view.AddObject(title);
  // Starts as a copy of the first text and so keeps its typeface; a property not set below carries
  // over as well.
  TTextObject year = title;
  year.Text = QStringLiteral("2024");
  year.Size = 14;
  year.Bold = false;
  year.Shadow = false;
  year.Italic = true;
  year.Color = QColor(20, 60, 160);
  year.Angle = 15;
  year.Pos = QPointF(230, 40);
  view.AddObject(year);
  view.SetSelected({1});
  Settle();
  if (!editor.grab().save(QString::fromLocal8Bit(argv[2]))) return 1;

  // The editor's result goes into the window's watermark before ShowWatermark is called, so the
  // second picture depends on this step.
  if (!editor.Apply(window.Watermark())) return 1;
  editor.hide();
  window.Panels().WatermarkTab().ShowWatermark();
  window.findChild<QAbstractButton*>(QStringLiteral("CheckBoxShuiYin"))->setChecked(true);
  window.findChild<QTabWidget*>(QStringLiteral("RzPageControl1"))->setCurrentIndex(3);
  window.resize(900, 590);
  window.show();
  Settle();
  return window.grab().save(QString::fromLocal8Bit(argv[3])) ? 0 : 1;
}

int TemplateDialogShots(TFrmConvert& window, int argc, char** argv) {
  if (argc < 4) return 2;
  const QString filter = QString::fromLatin1(TFrmConvert::kTemplateFilter);
  const QString saveTitle = window.findChild<QWidget*>(QStringLiteral("BtnSaveMB"))->toolTip();
  const QString openTitle =
      window.findChild<TDialogComponent*>(QStringLiteral("OpenDialogMB"))->Title();
  const std::pair<bool, const char*> shots[] = {{true, argv[2]}, {false, argv[3]}};
  for (const auto& [save, out] : shots) {
    // The dialog is owned here and destroyed at the end of each round, before the next one is
    // created.
    std::unique_ptr<QFileDialog> dialog(NewFileDialog(&window, save, save ? saveTitle : openTitle,
                                                      window.TemplateFolder(), filter,
                                                      QStringLiteral("ecv")));
    // A native dialog is drawn by the platform, not by Qt, and grab could not render it.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->resize(900, 590);
    dialog->show();
    Settle();
    if (!dialog->grab().save(QString::fromLocal8Bit(out))) return 1;
    std::printf("%s: %s\n", out, qPrintable(dialog->windowTitle()));
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ardenvale::formats::RegisterBuiltinFormats();
  if (argc < 2) return 2;
  const QString mode = QString::fromLocal8Bit(argv[1]);
  TFrmConvert window;
  if (mode == QLatin1String("dump")) {
    Print(&window, "FrmConvert");
    // Comes before CustomSelectionDialog is asked for, here and in the "cussel" mode.
    window.CustomSelect();
    Print(window.CustomSelectionDialog(), "FrmCusSel");
    TFrmMultiSel pages(&window, TLanguage{}, 3, 0);
    Print(&pages, "FrmMultiSel");
    TFrmTextWatermark editor(&window, TLanguage{}, window.Dialogs(), window.ProgramFolder(),
                             QString(), 200, 50);
    Print(&editor, "FrmTextWatermark");
    return 0;
  }
  // These two modes show, settle and save by themselves and return before the event loop. The
  // modes further down only choose a target, which is shown and saved at the end.
  if (mode == QLatin1String("textwm")) return TextWatermarkShots(window, argc, argv);
  if (mode == QLatin1String("templates")) return TemplateDialogShots(window, argc, argv);
  if (argc < 3) return 2;
  const QString out = QString::fromLocal8Bit(argv[2]);
  // The main window is the default, so an unknown mode with an output path still yields a picture
  // of it.
  QWidget* target = &window;
  // Declared outside the branch so that the dialog lives until the event loop has ended. Standing
  // after window, it is also destroyed before it; the other way round, the parent would delete its
  // child and the unique_ptr would do so again.
  std::unique_ptr<TFrmMultiSel> pages;
  if (mode == QLatin1String("shot")) {
    // Width and height may be left out and are then 900 and 590. The tab number in argv[5] is
    // optional too.
    window.resize(argc > 3 ? std::atoi(argv[3]) : 900, argc > 4 ? std::atoi(argv[4]) : 590);
    if (argc > 5)
      window.findChild<QTabWidget*>(QStringLiteral("RzPageControl1"))
          ->setCurrentIndex(std::atoi(argv[5]));
    // The argument at index 6 only has to be present; its text is not looked at. The files start
    // at index 7, so the hidden controls can be shown without adding a file.
    if (argc > 6) {
      // Options that show the hidden controls of the pages.
      for (const char* name : {"CheckBoxRotate", "CheckBoxResize", "CheckBoxShuiYin"})
        window.findChild<QAbstractButton*>(QLatin1String(name))->setChecked(true);
      const std::pair<const char*, int> groups[] = {{"RadioGroupResize", 1},
                                                    {"RadioGroupSize", 2},
                                                    {"RadioGroupBright", 0},
                                                    {"RadioGroupContrast", 1}};
      for (const auto& [name, index] : groups)
        window.findChild<TRadioGroup*>(QLatin1String(name))->SetItemIndex(index);
      QStringList files;
      for (int i = 7; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);
      window.AddSourceFiles(files, 0);
    }
  } else if (mode == QLatin1String("cussel")) {
    window.CustomSelect();
    target = window.CustomSelectionDialog();
    for (const char* name : {"CheckBoxFormat", "CheckBoxWidth", "CheckBoxHeight"})
      target->findChild<QAbstractButton*>(QLatin1String(name))->setChecked(true);
  } else if (mode == QLatin1String("pages")) {
    pages = std::make_unique<TFrmMultiSel>(&window, window.Language(), 3, 1);
    target = pages.get();
  }
  target->show();
  // The delay leaves the event loop time to load and paint before the picture is taken. The local
  // variables captured by reference stay alive, because main waits in exec until quit is called.
  QTimer::singleShot(800, [&] {
    target->grab().save(out);
    app.quit();
  });
  return QApplication::exec();
}
