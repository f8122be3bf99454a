// app_snapshot shot OUT.png WIDTH HEIGHT [TAB [x FILES...]]
//                     - the main window (program folder: ARDENVALE_HOME);
//                       "x" shows the hidden option controls and adds FILES
// app_snapshot cussel OUT.png                   - the custom selection dialog
// app_snapshot pages OUT.png                    - the pages dialog
// app_snapshot dump                             - Component.Property lines
#include <QAbstractButton>
#include <QApplication>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

#include "app/frm_convert.h"
#include "app/frm_multi_sel.h"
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

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ardenvale::formats::RegisterBuiltinFormats();
  if (argc < 2) return 2;
  const QString mode = QString::fromLocal8Bit(argv[1]);
  TFrmConvert window;
  if (mode == QLatin1String("dump")) {
    Print(&window, "FrmConvert");
    window.CustomSelect();
    Print(window.CustomSelectionDialog(), "FrmCusSel");
    TFrmMultiSel pages(&window, TLanguage{}, 3, 0);
    Print(&pages, "FrmMultiSel");
    return 0;
  }
  if (argc < 3) return 2;
  const QString out = QString::fromLocal8Bit(argv[2]);
  QWidget* target = &window;
  std::unique_ptr<TFrmMultiSel> pages;
  if (mode == QLatin1String("shot")) {
    window.resize(argc > 3 ? std::atoi(argv[3]) : 900, argc > 4 ? std::atoi(argv[4]) : 590);
    if (argc > 5)
      window.findChild<QTabWidget*>(QStringLiteral("RzPageControl1"))
          ->setCurrentIndex(std::atoi(argv[5]));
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
  QTimer::singleShot(800, [&] {
    target->grab().save(out);
    app.quit();
  });
  return QApplication::exec();
}
