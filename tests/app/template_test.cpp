// Templates in the window: the save and open dialogs, the file a save
// writes, loading with the preview held, the order and watermark rules of
// loading, and files that are no templates or are cut short.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>

#include "app/image_view.h"
#include "app/source_list.h"
#include "app/widgets.h"
#include "engine/ini_file.h"
#include "engine/option_table.h"
#include "engine/template_file.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/stream.h"
#include "imaging/io/image_io.h"
#include "tests/app/panels_test_util.h"

namespace ardenvale::app::test {
namespace {

std::string Local(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

// A template file's bytes: signature, the options' length, the options and
// the records after them.
QByteArray TemplateBytes(const QByteArray& ini, const QByteArray& records = {}) {
  return "ORVEXSTORE" + QByteArray::number(ini.size()).rightJustified(8, '0') + ini + records;
}

class TemplateTest : public PanelsTest {
 protected:
  // Saves through BtnSaveMB into the program folder's Name.
  void SaveAs(const QString& name) {
    dialogs_->SaveFileAnswer = HomePath(name);
    Find<QToolButton>("BtnSaveMB")->click();
  }
  void Open(const QString& path) {
    dialogs_->OpenPlainAnswer = path;
    Find<QToolButton>("BtnOpenMB")->click();
  }
  engine::TTemplate Unpack(const QString& name) {
    engine::TTemplate t;
    EXPECT_EQ(engine::LoadTemplateFile(Local(HomePath(name)), t), engine::TTemplateResult::Ok);
    return t;
  }
  // A red watermark image of the given size, chosen on the watermark page.
  void ChooseMark(int width, int height) {
    TPxBitmap mark;
    ASSERT_TRUE(mark.Allocate(width, height, px24RGB));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) mark.SetPixel(x, y, 0xFF0000u);
    const QString path = HomePath(QStringLiteral("images/mark%1x%2.png").arg(width).arg(height));
    TImageIO io(&mark);
    ASSERT_TRUE(io.SaveToFilePNG(Local(path)));
    dialogs_->OpenFileAnswer = path;
    Find<QToolButton>("BtnSelFile")->click();
    ASSERT_EQ(window_->WatermarkImage().Width(), width);
  }
  void SetPosition(int tag) {
    Find<QToolButton>(QStringLiteral("BtnPos%1").arg(tag).toLatin1())->setChecked(true);
  }
  QString WmLabel() { return Find<QLabel>("LabelWmSize")->text(); }
};

TEST_F(TemplateTest, SaveDialogAndTheFileWithTheWatermarkOff) {
  Find<QComboBox>("ComboBoxType")->setCurrentIndex(engine::ofPNG);
  Find<QCheckBox>("CheckBoxIcoTran")->setChecked(true);
  SaveAs(QStringLiteral("first"));
  ASSERT_EQ(dialogs_->SaveFileAsked.size(), 1);
  EXPECT_EQ(dialogs_->SaveFileAsked[0].Title, Find<QToolButton>("BtnSaveMB")->toolTip());
  EXPECT_EQ(dialogs_->SaveFileAsked[0].Title,
            QStringLiteral("Save the current settings as a template"));
  // Without BMPath the dialog starts in the templates beside the program.
  EXPECT_EQ(dialogs_->SaveFileAsked[0].Folder, HomePath(QStringLiteral("Templates")));
  EXPECT_EQ(dialogs_->SaveFileAsked[0].Filter, QStringLiteral("(*.ecv)|*.ecv"));
  // Qt's dialogs show the pattern list once.
  EXPECT_EQ(QtFileFilter(dialogs_->SaveFileAsked[0].Filter), QStringLiteral("(*.ecv)"));
  EXPECT_TRUE(prompt_->Shown.empty());

  // A name without extension gets ".ecv"; the watermark is off, so the file
  // is the 18 bytes of signature and length, then the options.
  const QByteArray bytes = ReadFile(QStringLiteral("first.ecv"));
  const engine::TTemplate t = Unpack(QStringLiteral("first.ecv"));
  EXPECT_TRUE(t.Files.empty());
  EXPECT_EQ(bytes.size(), 18 + static_cast<qsizetype>(t.OptionsIni.size()));
  EXPECT_TRUE(bytes.startsWith("ORVEXSTORE"));
  EXPECT_EQ(bytes.mid(10, 8).toInt(), static_cast<int>(t.OptionsIni.size()));
  const engine::TIniFile ini = engine::TIniFile::FromText(t.OptionsIni);
  EXPECT_EQ(ini.ReadString("CONVERT", "Type", ""), "3");
  EXPECT_EQ(ini.ReadString("CONVERT", "ShuiYin", ""), "0");
  for (const char* absent : {"IcoTran", "Prev", "BMPath", "CurPath", "SYPath", "Default"})
    EXPECT_FALSE(ini.HasKey("CONVERT", absent)) << absent;

  // The next dialog starts in the folder of the last template.
  EXPECT_EQ(window_->BMPath(), Home());
  SaveAs(QStringLiteral("second.ecv"));
  EXPECT_EQ(dialogs_->SaveFileAsked[1].Folder, Home());
  EXPECT_TRUE(QFileInfo::exists(HomePath(QStringLiteral("second.ecv"))));
  EXPECT_FALSE(QFileInfo::exists(HomePath(QStringLiteral("second.ecv.ecv"))));

  // Cancelling writes nothing and says nothing.
  dialogs_->SaveFileAnswer.clear();
  Find<QToolButton>("BtnSaveMB")->click();
  EXPECT_TRUE(prompt_->Shown.empty());
}

TEST_F(TemplateTest, SaveThatCannotBeWrittenShowsTheErrorBox) {
  SaveAs(QStringLiteral("no/such/folder/t.ecv"));
  ASSERT_EQ(prompt_->Shown.size(), 1u);
  EXPECT_EQ(prompt_->Shown[0].Kind, QStringLiteral("error"));
  EXPECT_EQ(prompt_->Shown[0].Caption, Msg("MS_Error"));
  EXPECT_EQ(prompt_->Shown[0].Text, Msg("MS_Error"));
  EXPECT_TRUE(window_->BMPath().isEmpty());
}

TEST_F(TemplateTest, SavingWithTheWatermarkOnPacksTheWatermarkInUse) {
  // An older image in the cache must not stand in for the one shown.
  {
    TPxBitmap old;
    ASSERT_TRUE(old.Allocate(7, 7, px24RGB));
    TImageIO io(&old);
    ASSERT_TRUE(io.SaveToFilePNG(Local(HomePath(QStringLiteral("Temp/Wpng.w")))));
  }
  ChooseMark(30, 12);
  Find<QCheckBox>("CheckBoxShuiYin")->setChecked(true);
  SaveAs(QStringLiteral("marked.ecv"));
  EXPECT_TRUE(prompt_->Shown.empty());
  const engine::TTemplate t = Unpack(QStringLiteral("marked.ecv"));
  ASSERT_EQ(t.Files.size(), 1u);
  EXPECT_EQ(t.Files[0].Name, "Wpng.w");
  TPxBitmap packed;
  TPxMemoryStream stream(std::vector<uint8_t>(t.Files[0].Data.begin(), t.Files[0].Data.end()));
  TImageIO io(&packed);
  ASSERT_TRUE(io.LoadFromStream(stream, ftPNG));
  EXPECT_EQ(packed.Width(), 30);
  EXPECT_EQ(packed.Height(), 12);
  EXPECT_EQ(packed.Pixel(3, 3), MakeRGB(255, 0, 0));
}

TEST_F(TemplateTest, OpenDialogTitleFolderAndFilter) {
  Open(QString());
  ASSERT_EQ(dialogs_->OpenPlainAsked.size(), 1);
  EXPECT_EQ(dialogs_->OpenPlainAsked[0].Title, QStringLiteral("Open template file"));
  EXPECT_EQ(dialogs_->OpenPlainAsked[0].Folder, HomePath(QStringLiteral("Templates")));
  EXPECT_EQ(dialogs_->OpenPlainAsked[0].Filter, QStringLiteral("(*.ecv)|*.ecv"));
  Find<QAction>("PM_Chinese")->trigger();
  Open(QString());
  EXPECT_EQ(dialogs_->OpenPlainAsked[1].Title, QStringLiteral("打开模板文件"));
}

// Every key a template keeps, set away from its default, saved, the window
// reset, and loaded back: the controls hold the same values key by key.
TEST_F(TemplateTest, WrittenLoadedAndComparedKeyByKey) {
  ChooseMark(20, 10);
  // Each format's second list keeps its own choice.
  const std::pair<int, int> seconds[] = {
      {engine::ofJPEG, 3}, {engine::ofPNG, 9},  {engine::ofJP2, 18}, {engine::ofPS, 1},
      {engine::ofICON, 8}, {engine::ofTIFF, 5}, {engine::ofPDF, 2}};
  for (const auto& [type, entry] : seconds) {
    Find<QComboBox>("ComboBoxType")->setCurrentIndex(type);
    Find<QComboBox>("ComboBoxCom")->setCurrentIndex(entry);
    if (type == engine::ofJPEG) Find<QCheckBox>("CheckBoxExif")->setChecked(true);
  }
  Find<QComboBox>("ComboBoxColor")->setCurrentIndex(0);
  Find<QSpinBox>("SpinEditMargin")->setValue(3);
  Find<QCheckBox>("CheckBoxInOne")->setChecked(true);
  Find<QCheckBox>("CheckBoxDPI")->setChecked(true);
  Find<QSpinBox>("SpinEditDPI")->setValue(150);
  Find<QCheckBox>("CheckBoxRotate")->setChecked(true);
  Find<QComboBox>("ComboBoxRote")->setCurrentIndex(3);
  Find<QCheckBox>("CheckBoxResize")->setChecked(true);
  Find<TRadioGroup>("RadioGroupResize")->SetItemIndex(1);
  Find<QSpinBox>("RzSpinEditScale")->setValue(35);
  Find<QSpinBox>("SpinEditWidth")->setValue(1205);
  Find<QSpinBox>("SpinEditHeight")->setValue(905);
  Find<TRadioGroup>("RadioGroupSize")->SetItemIndex(2);
  Find<QCheckBox>("CheckBoxFill")->setChecked(true);
  Find<TColorPanel>("PanelColor")->SetColor(QColor(0x40, 0x80, 0xC0));
  Find<QCheckBox>("CheckBoxShuiYin")->setChecked(true);
  SetPosition(3);
  Find<QSpinBox>("RzSpinEditLR")->setValue(15);
  Find<QSpinBox>("RzSpinEditTB")->setValue(25);
  Find<QSpinBox>("RzSpinEditTrans")->setValue(130);
  Find<QSpinBox>("RzSpinEditWMScale")->setValue(70);
  const engine::TConvertOptions saved = window_->OptionsFromControls();
  SaveAs(QStringLiteral("all.ecv"));
  ASSERT_TRUE(prompt_->Shown.empty());

  // A fresh start: no settings, no watermark cache.
  CloseWindow();
  QFile::remove(HomePath(QStringLiteral("Convert.ini")));
  QFile::remove(HomePath(QStringLiteral("Temp/Wpng.w")));
  OpenWindow();
  ASSERT_TRUE(window_->WatermarkImage().IsEmpty());
  Open(HomePath(QStringLiteral("all.ecv")));
  EXPECT_TRUE(prompt_->Shown.empty());
  const engine::TConvertOptions loaded = window_->OptionsFromControls();
  int compared = 0;
  for (const engine::TOptionSpec& spec : engine::OptionSpecs()) {
    if (!engine::KeptIn(spec, engine::TOptionFile::Template)) continue;
    EXPECT_EQ(engine::OptionValue(spec, loaded), engine::OptionValue(spec, saved)) << spec.Key;
    EXPECT_NE(engine::OptionValue(spec, loaded), spec.Default) << spec.Key << " proves nothing";
    ++compared;
  }
  EXPECT_EQ(compared, 30);
  EXPECT_EQ(Find<QComboBox>("ComboBoxColor")->currentText(), QStringLiteral("Black & White"));
  EXPECT_EQ(Find<QComboBox>("ComboBoxCom")->currentText(), QStringLiteral("PDF_G3FAX2D(B/W)"));
  // The rules ran: controls of the loaded choices are shown.
  EXPECT_TRUE(Shown("ComboBoxRote"));
  EXPECT_TRUE(Shown("CheckBoxFill"));
  EXPECT_TRUE(Shown("SpinEditMargin"));
  EXPECT_TRUE(Shown("BtnWriteText"));
  EXPECT_TRUE(Find<QSpinBox>("SpinEditDPI")->isEnabled());
  EXPECT_FALSE(window_->Suspended());
  // The watermark image came with it and is the cache from now on.
  EXPECT_EQ(window_->WatermarkImage().Width(), 20);
  EXPECT_EQ(WmLabel(), SizeText(QStringLiteral("20x10")));
  EXPECT_TRUE(Find<TImageView>("ImageWM")->HasImage());
  TPxBitmap cache;
  TImageIO io(&cache);
  ASSERT_TRUE(io.LoadFromFilePNG(Local(HomePath(QStringLiteral("Temp/Wpng.w")))));
  EXPECT_EQ(cache.Width(), 20);
  EXPECT_EQ(window_->BMPath(), Home());
}

TEST_F(TemplateTest, ColourIsAppliedAfterTheFormat) {
  // A JPEG template with the second colour entry, loaded while BMP shows
  // the eight colours: JPEG with "True color".
  Find<QComboBox>("ComboBoxType")->setCurrentIndex(engine::ofBMP);
  Find<QComboBox>("ComboBoxColor")->setCurrentIndex(4);
  WriteFile(QStringLiteral("jpeg.ecv"), TemplateBytes("[CONVERT]\nType=2\nColor=1\n"));
  Open(HomePath(QStringLiteral("jpeg.ecv")));
  EXPECT_EQ(Find<QComboBox>("ComboBoxType")->currentIndex(), engine::ofJPEG);
  EXPECT_EQ(Find<QComboBox>("ComboBoxColor")->count(), 2);
  EXPECT_EQ(Find<QComboBox>("ComboBoxColor")->currentText(), QStringLiteral("True color"));
  // The second list follows the format; its key was missing: the default.
  EXPECT_EQ(Find<QComboBox>("ComboBoxCom")->currentText(), QStringLiteral("90"));
}

TEST_F(TemplateTest, WatermarkOffKeepsTheImageAndItsPlacement) {
  ChooseMark(16, 8);
  Find<QCheckBox>("CheckBoxShuiYin")->setChecked(true);
  SetPosition(7);
  Find<QSpinBox>("RzSpinEditLR")->setValue(40);
  Find<QSpinBox>("RzSpinEditTB")->setValue(35);
  Find<QSpinBox>("RzSpinEditTrans")->setValue(100);
  Find<QSpinBox>("RzSpinEditWMScale")->setValue(300);
  // A template with the watermark off that names other placement values.
  WriteFile(QStringLiteral("off.ecv"),
            TemplateBytes("[CONVERT]\nShuiYin=0\nShuiYinLR=5\nShuiYinTrans=9\nShuiYinPos=1\n"
                          "ShuiYinScale=10\n"));
  Open(HomePath(QStringLiteral("off.ecv")));
  EXPECT_TRUE(prompt_->Shown.empty());
  EXPECT_FALSE(Find<QCheckBox>("CheckBoxShuiYin")->isChecked());
  EXPECT_FALSE(Shown("BtnWriteText"));
  const engine::TConvertOptions o = window_->OptionsFromControls();
  EXPECT_EQ(o.ShuiYinPos, 7);
  EXPECT_EQ(o.ShuiYinLR, 40);
  EXPECT_EQ(o.ShuiYinTB, 35);
  EXPECT_EQ(o.ShuiYinTrans, 100);
  EXPECT_EQ(o.ShuiYinScale, 300);
  EXPECT_EQ(window_->WatermarkImage().Width(), 16);
}

TEST_F(TemplateTest, WatermarkOnPressesThePositionAndItsMarginRule) {
  SetPosition(1);
  Find<QSpinBox>("RzSpinEditLR")->setValue(40);
  Find<QSpinBox>("RzSpinEditTB")->setValue(35);
  // Position 4 (middle left) keeps the horizontal margin only.
  WriteFile(QStringLiteral("on.ecv"),
            TemplateBytes("[CONVERT]\nShuiYin=1\nShuiYinLR=20\nShuiYinTB=30\nShuiYinPos=4\n"));
  Open(HomePath(QStringLiteral("on.ecv")));
  EXPECT_TRUE(Find<QCheckBox>("CheckBoxShuiYin")->isChecked());
  EXPECT_TRUE(Find<QToolButton>("BtnPos4")->isChecked());
  EXPECT_FALSE(Find<QToolButton>("BtnPos1")->isChecked());
  EXPECT_EQ(Find<QSpinBox>("RzSpinEditLR")->value(), 20);
  EXPECT_EQ(Find<QSpinBox>("RzSpinEditTB")->value(), 0);
  EXPECT_FALSE(Find<QSpinBox>("RzSpinEditTB")->isEnabled());
  // Keys it lacks take their defaults.
  EXPECT_EQ(Find<QSpinBox>("RzSpinEditTrans")->value(), 255);
  EXPECT_EQ(Find<QSpinBox>("RzSpinEditWMScale")->value(), 100);
  // Without an image in the template the watermark stays empty.
  EXPECT_TRUE(window_->WatermarkImage().IsEmpty());
}

TEST_F(TemplateTest, LoadingHoldsThePreviewAndRedrawsItOnceDone) {
  ASSERT_EQ(window_->AddSourceFiles({MakeImage(QStringLiteral("p.bmp"), 80, 60)}, 0), 0);
  Find<QComboBox>("ComboBoxView")->setCurrentIndex(TPreviewPane::vcConverted);
  window_->Entry(0)->setSelected(true);
  ASSERT_TRUE(WaitFor([this] { return !Preview().Busy(); }));
  ASSERT_EQ(Find<QLabel>("LabelOutputSize")->text(), SizeText(QStringLiteral("80x60")));

  // Every control change during the load happens with the preview held.
  QList<bool> heldDuringChanges;
  for (const char* name : {"RzSpinEditScale", "RzSpinEditWMScale"})
    QObject::connect(Find<QSpinBox>(name), &QSpinBox::valueChanged, window_.get(),
                     [&] { heldDuringChanges << window_->Suspended(); });
  WriteFile(QStringLiteral("half.ecv"),
            TemplateBytes("[CONVERT]\nResize=1\nScale=50\nShuiYin=1\nShuiYinScale=20\n"));
  Open(HomePath(QStringLiteral("half.ecv")));
  EXPECT_EQ(heldDuringChanges, (QList<bool>{true, true}));
  EXPECT_FALSE(window_->Suspended());
  EXPECT_EQ(Find<QLabel>("LabelOutputSize")->text(), SizeText(QStringLiteral("40x30")));
}

TEST_F(TemplateTest, ForeignFilesAreIgnoredAndDamagedOnesReported) {
  Find<QComboBox>("ComboBoxType")->setCurrentIndex(engine::ofGIF);
  const engine::TConvertOptions before = window_->OptionsFromControls();
  const QByteArray good = TemplateBytes("[CONVERT]\nType=2\n");
  struct Case {
    const char* name;
    QByteArray bytes;
    bool reported;
  };
  const Case cases[] = {
      {"text.ecv", "just some text", false},
      {"zero.ecv", "ORVEXSTORE00000000[CONVERT]\nType=2\n", false},
      {"letters.ecv", "ORVEXSTOREabcdefgh[CONVERT]\nType=2\n", false},
      {"cut.ecv", good.left(good.size() - 2), true},
      {"cutrecord.ecv", good + "              Wpng.w00000099PNG", true},
      {"missing.ecv", QByteArray(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompt_->Shown.clear();
    if (!c.bytes.isEmpty()) WriteFile(QLatin1String(c.name), c.bytes);
    Open(HomePath(QLatin1String(c.name)));
    const engine::TConvertOptions after = window_->OptionsFromControls();
    EXPECT_EQ(after.Type, before.Type);
    EXPECT_EQ(after.Color, before.Color);
    EXPECT_TRUE(window_->BMPath().isEmpty());
    if (c.reported) {
      ASSERT_EQ(prompt_->Shown.size(), 1u);
      EXPECT_EQ(prompt_->Shown[0].Kind, QStringLiteral("error"));
      EXPECT_EQ(prompt_->Shown[0].Caption, Msg("MS_Error"));
      EXPECT_TRUE(prompt_->Shown[0].Text.endsWith(Msg("MS_OpenError")));
    } else {
      EXPECT_TRUE(prompt_->Shown.empty());
    }
  }
}

TEST_F(TemplateTest, WatermarkImageThatIsNoImageKeepsTheWatermarkInUse) {
  ChooseMark(9, 9);
  WriteFile(QStringLiteral("bad.ecv"),
            TemplateBytes("[CONVERT]\nShuiYin=1\n", "              Wpng.w00000005junk!"));
  Open(HomePath(QStringLiteral("bad.ecv")));
  EXPECT_TRUE(Find<QCheckBox>("CheckBoxShuiYin")->isChecked());
  EXPECT_EQ(window_->WatermarkImage().Width(), 9);
  ASSERT_EQ(prompt_->Shown.size(), 1u);
  EXPECT_EQ(prompt_->Shown[0].Kind, QStringLiteral("error"));
}

// The templates shipped beside the program load without a message.
TEST_F(TemplateTest, ShippedTemplatesLoad) {
  const QDir shipped(QStringLiteral(ARDENVALE_SOURCE_DIR "/Templates"));
  const QStringList names = shipped.entryList({QStringLiteral("*.ecv")}, QDir::Files);
  ASSERT_FALSE(names.isEmpty());
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    engine::TTemplate t;
    ASSERT_EQ(engine::LoadTemplateFile(Local(shipped.filePath(name)), t),
              engine::TTemplateResult::Ok);
    const engine::TIniFile ini = engine::TIniFile::FromText(t.OptionsIni);
    EXPECT_EQ(ini.SectionKeys("CONVERT").size(), 30u);
    prompt_->Shown.clear();
    Find<QComboBox>("ComboBoxType")->setCurrentIndex(engine::ofOriginal);
    Open(shipped.filePath(name));
    EXPECT_TRUE(prompt_->Shown.empty());
    EXPECT_EQ(Find<QComboBox>("ComboBoxType")->currentIndex(),
              ini.ReadInteger("CONVERT", "Type", -1));
    // The window holds exactly what the file says: saving it again writes
    // the same options, key by key and byte by byte.
    EXPECT_EQ(engine::TemplateOptionsText(window_->OptionsFromControls()), t.OptionsIni);
  }
}

}  // namespace
}  // namespace ardenvale::app::test
