// panels_snapshot OUT_PREFIX WIDTH HEIGHT
//
// Not a test: grabs the main window (program folder: ARDENVALE_HOME, its
// language from the settings there) with an image in the preview and the
// hidden option controls shown, one PNG per option page and output format
// group, the window during a run with one failing file, its failure box and
// the list with the results after it, and the start and end dialogs, for
// checking the look by eye.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QTabWidget>
#include <QTreeWidget>
#include <cstdio>

#include "app/frm_convert.h"
#include "app/frm_end_msg.h"
#include "app/frm_save_msg.h"
#include "app/panels.h"
#include "app/preview_pane.h"
#include "app/run_controller.h"
#include "app/watermark_tab.h"
#include "engine/messages.h"
#include "engine/options.h"
#include "formats/register_formats.h"

using namespace ardenvale;
using namespace ardenvale::app;

namespace {

// Dialogs that answer at once, so the run needs no hand.
class TQuietDialogs final : public TDialogs {
 public:
  // Answers with a value rather than an empty optional, so adding a file of several pages would
  // not wait for a choice.
  std::optional<int> AskPages(QWidget*, const TLanguage&, int, int) override { return -1; }
  QString BrowseFolder(QWidget*, const QString&) override { return {}; }
  TOpenResult OpenImageFiles(QWidget*, const QString&, const QString&, const QString&) override {
    return {};
  }
  QString OpenImageFile(QWidget*, const QString&, const QString&, const QString&) override {
    return {};
  }
  QString SaveFile(QWidget*, const QString&, const QString&, const QString&,
                   const QString&) override {
    return {};
  }
  QString OpenFile(QWidget*, const QString&, const QString&, const QString&,
                   const QString&) override {
    return {};
  }
  std::optional<QColor> ChooseColor(QWidget*, const QColor&) override { return std::nullopt; }
  // Lets the run begin without showing the dialog. Going by the run tests, true is the answer that
  // gives numbered output names such as a-001.png, while false writes plain names over existing
  // files.
  std::optional<bool> AskStart(QWidget*, const TLanguage&, const QString&,
                               const QString&) override {
    return true;
  }
  // Does nothing, so a run that succeeds ends without a dialog. The end dialog picture comes from
  // an object main builds itself.
  void ShowEnd(QWidget*, const TLanguage&, const QString&, const QString&, const QString&,
               const std::function<void()>&) override {}
  bool RunTextWatermark(TFrmTextWatermark&) override { return false; }
};

// Declared ahead of its body because TShotPrompt::Shot calls it.
void Save(QWidget* widget, const QString& path);

// Message boxes are shown without waiting for a hand, grabbed and closed.
class TShotPrompt final : public TPrompt {
 public:
  explicit TShotPrompt(QString prefix) : prefix_(std::move(prefix)) {}
  void Info(QWidget* p, const QString& c, const QString& t) override { Shot(p, c, t); }
  void Warning(QWidget* p, const QString& c, const QString& t) override { Shot(p, c, t); }
  void Error(QWidget* p, const QString& c, const QString& t) override { Shot(p, c, t); }
  // Questions are photographed like the other boxes and answered yes, so they take a number in the
  // same picture sequence.
  bool Question(QWidget* p, const QString& c, const QString& t) override {
    Shot(p, c, t);
    return true;
  }

 private:
  // Uses show() instead of exec(), which returns at once, so the run goes on as soon as the
  // picture is written. The box lives on the stack and disappears when Shot returns. The counter
  // is raised before use: the first box becomes PREFIX-message1.png, the next PREFIX-message2.png.
  void Shot(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, parent);
    box.show();
    Save(&box, prefix_ + QStringLiteral("-message%1.png").arg(++count_));
  }
  QString prefix_;
  int count_ = 0;
};

// Handling one event often posts others, such as a layout change followed by a repaint, so a
// single pass may leave the window half updated. The fixed count of 20 ends the loop even if
// events keep coming.
void Settle() {
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
}

// The widget is rendered into a pixmap, not copied from the screen, so windows lying over it do
// not matter. A picture that cannot be written is reported on stderr and the remaining ones are
// still made.
void Save(QWidget* widget, const QString& path) {
  Settle();
  if (!widget->grab().save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

QString MakePicture(const QString& folder) {
  QImage image(640, 420, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 640, 420);
  gradient.setColorAt(0, QColor(30, 90, 200));
  gradient.setColorAt(1, QColor(250, 200, 40));
  // The pixels of a new QImage are uninitialised, so the gradient has to cover the full 640 x 420
  // area.
  painter.fillRect(image.rect(), gradient);
  painter.setBrush(QColor(200, 30, 40));
  painter.drawEllipse(QPoint(320, 210), 120, 120);
  // The painter would otherwise stay active on the image until the function returns, which is
  // after the save.
  painter.end();
  const QString path = QDir(folder).filePath(QStringLiteral("picture.png"));
  image.save(path);
  return path;
}

QString MakeMark(const QString& folder) {
  QImage image(160, 60, QImage::Format_ARGB32);
  // Clears the uninitialised pixels and leaves everything around the letters transparent, so the
  // mark is only its text.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  // A size in pixels keeps the letters the same on screens of any resolution, and 40 fits the
  // image height of 60.
  font.setPixelSize(40);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("MARK"));
  painter.end();
  const QString path = QDir(folder).filePath(QStringLiteral("mark.png"));
  image.save(path);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to exist before any widget is made. It also takes Qt's own options, such as -platform, out
  // of argc and argv, which is why the arguments are counted after it.
  QApplication app(argc, argv);
  formats::RegisterBuiltinFormats();
  if (argc < 4) return 2;
  const QString prefix = QString::fromLocal8Bit(argv[1]);
  const QString home = QString::fromLocal8Bit(engine::ProgramFolder().c_str());
  const QString images = QDir(home).filePath(QStringLiteral("images"));
  // Creates missing parent folders too. The pictures saved below need the folder, as QImage::save
  // does not make one.
  QDir().mkpath(images);

  TFrmConvert window;
  // Both replacements go in before any file is added or run started, so no real dialog can stop
  // the program to wait for an answer. The window takes ownership of them.
  window.SetDialogs(std::make_unique<TQuietDialogs>());
  window.SetPrompt(std::make_unique<TShotPrompt>(prefix));
  window.resize(std::atoi(argv[2]), std::atoi(argv[3]));
  window.show();
  // Finds a child by its object name, and findChild gives null when there is none. The results are
  // used directly and cast to a fixed class, so a widget renamed or replaced in the window must be
  // changed here as well.
  auto find = [&](const char* name) { return window.findChild<QWidget*>(QLatin1String(name)); };

  window.AddSourceFiles({MakePicture(images)}, 0);
  window.Panels().WatermarkTab().LoadFile(MakeMark(images));
  for (const char* name : {"CheckBoxRotate", "CheckBoxResize", "CheckBoxShuiYin"})
    static_cast<QAbstractButton*>(find(name))->setChecked(true);
  // Selecting the entry below starts loading its preview, and the loop after it handles events
  // until that load ends. Without the wait the first pictures could show an empty pane.
  static_cast<QComboBox*>(find("ComboBoxView"))->setCurrentIndex(TPreviewPane::vcConverted);
  window.findChild<QTreeWidget*>(QStringLiteral("ListViewFiles"))
      ->topLevelItem(0)
      ->setSelected(true);
  while (window.Panels().Preview().Busy()) QApplication::processEvents(QEventLoop::AllEvents, 20);

  auto* pages = window.findChild<QTabWidget*>(QStringLiteral("RzPageControl1"));
  auto* type = static_cast<QComboBox*>(find("ComboBoxType"));
  // The first value of each pair doubles as the index in the type list, the second goes into the
  // picture's name.
  const std::pair<int, const char*> formats[] = {{engine::ofPDF, "pdf"},
                                                 {engine::ofJPEG, "jpeg"},
                                                 {engine::ofICON, "icon"},
                                                 {engine::ofTIFF, "tiff"}};
  pages->setCurrentIndex(0);
  for (const auto& [format, name] : formats) {
    type->setCurrentIndex(format);
    Save(&window, prefix + QStringLiteral("-general-%1.png").arg(QLatin1String(name)));
  }
  type->setCurrentIndex(engine::ofPNG);
  // Has no effect if the box is still ticked from above.
  static_cast<QAbstractButton*>(find("CheckBoxResize"))->setChecked(true);
  // Page 0 is already covered by the pictures per format, so this gives -page1.png to -page3.png.
  for (int page = 1; page < 4; ++page) {
    pages->setCurrentIndex(page);
    Save(&window, prefix + QStringLiteral("-page%1.png").arg(page));
  }
  // The given-size notebook page with the fit choice.
  pages->setCurrentIndex(1);
  // Setting the property by name works for any button class, so no cast is needed.
  find("RadioGroupResizeItem1")->setProperty("checked", true);
  find("RadioGroupSizeItem2")->setProperty("checked", true);
  Save(&window, prefix + QStringLiteral("-page1-size.png"));
  for (const char* name : {"RadioGroupBrightItem0", "RadioGroupContrastItem1"})
    find(name)->setProperty("checked", true);
  pages->setCurrentIndex(2);
  Save(&window, prefix + QStringLiteral("-page2-values.png"));

  // The window during a run in which one file fails.
  const QString broken = QDir(images).filePath(QStringLiteral("broken.png"));
  // QFile::copy does not replace an existing file. After an earlier run in the same folder the old
  // broken.png stays and is resized instead.
  QFile::copy(QDir(images).filePath(QStringLiteral("picture.png")), broken);
  // A PNG's signature and header chunk take the first 33 bytes, so at 200 bytes the image size can
  // still be read when the file is listed, though most of the pixel data is gone. The second cut,
  // to 100, comes after listing.
  QFile(broken).resize(200);
  window.AddSourceFiles({broken}, 0);
  QFile(broken).resize(100);
  const QString out = QDir(home).filePath(QStringLiteral("out"));
  QDir().mkpath(out);
  static_cast<QComboBox*>(find("ComboBoxPath"))->setEditText(out);
  // Fires for each entry and writes the same file name, so the picture left at the end shows the
  // entry started last. It must be connected before Start, which returns only when the run is
  // over.
  QObject::connect(&window.Panels().Run(), &TRunController::EntryStarted, &window,
                   [&] { Save(&window, prefix + QStringLiteral("-run.png")); });
  window.Panels().Run().Start();
  Save(&window, prefix + QStringLiteral("-after-run.png"));

  const TLanguage& language = window.Language();
  // Built directly, since the quiet dialogs answer without showing anything. Like the message
  // boxes it is only shown, not executed, so main goes on to take the picture.
  TFrmSaveMsg start(&window, language, window.Msg("MS_Info"),
                    window.Msg("MS_SaveTo") + QLatin1Char('\n') + out);
  start.show();
  Save(&start, prefix + QStringLiteral("-savemsg.png"));
  TFrmEndMsg end(&window, language, window.Msg("MS_Info"), window.Msg("MS_Succeed"), out, {});
  end.show();
  Save(&end, prefix + QStringLiteral("-endmsg.png"));
  return 0;
}
