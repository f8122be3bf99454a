// Language files: property lines, the language index, applying a language,
// and the shipped files.

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTreeWidget>

#include "app/frm_cus_sel.h"
#include "app/frm_multi_sel.h"
#include "app/language.h"
#include "engine/ini_file.h"
#include "tests/app/app_fixture.h"

namespace ardenvale::app::test {
namespace {

class LanguageTest : public AppTest {
 protected:
  // A language "Test" whose FrmConvert section is Lines.
  void InstallTestLanguage(const QByteArray& lines) {
    WriteFile(QStringLiteral("Languages/Lug.idx"), "Test\n");
    WriteFile(QStringLiteral("Languages/Test.isl"),
              "[FrmConvert]\n" + lines + "\n[Messages]\nMS_Ready=All set\n");
    WriteFile(QStringLiteral("Convert.ini"), "[LANGUAGE]\nDefault=Test\n");
  }
  QString Text(const char* label) { return Find<QLabel>(label)->text(); }
};

TEST_F(LanguageTest, LinesSetCaptionsColumnsAndItems) {
  InstallTestLanguage(
      "LabelSource.Caption=Source files\n"
      " ListViewFiles . Columns =    Name||Dimensions||Where\n"
      "ComboBoxView.Items=Original||Result||Nothing\n"
      "BtnSelPath.Hint=Pick\n"
      "LabelColor.Caption=Hue=ignored after a second equals sign\n"
      "labelformat.caption=Format (any case)\n"
      "NoSuchControl.Caption=x\n"
      "LabelSource.Items=a||b\n"
      "LabelSource.Bogus=x\n");
  // The preview choice read from the settings survives the new items.
  WriteFile(QStringLiteral("Convert.ini"), "[LANGUAGE]\nDefault=Test\n[CONVERT]\nPrev=1\n");
  OpenWindow();
  EXPECT_EQ(Text("LabelSource"), QStringLiteral("Source files"));
  QTreeWidgetItem* header = Find<QTreeWidget>("ListViewFiles")->headerItem();
  EXPECT_EQ(header->text(0), QStringLiteral("    Name"));
  EXPECT_EQ(header->text(1), QStringLiteral("Dimensions"));
  EXPECT_EQ(header->text(2), QStringLiteral("Where"));
  auto* view = Find<QComboBox>("ComboBoxView");
  ASSERT_EQ(view->count(), 3);
  EXPECT_EQ(view->itemText(0), QStringLiteral("Original"));
  EXPECT_EQ(view->currentIndex(), 1);
  EXPECT_EQ(Find<QWidget>("BtnSelPath")->toolTip(), QStringLiteral("Pick"));
  EXPECT_EQ(Text("LabelColor"), QStringLiteral("Hue"));
  EXPECT_EQ(Text("LabelFormat"), QStringLiteral("Format (any case)"));
  EXPECT_EQ(window_->Msg("MS_Ready"), QStringLiteral("All set"));
  // Keys the file lacks keep the built-in text.
  EXPECT_EQ(window_->Msg("MS_Del1"), QStringLiteral("从列表中移除选择的源文件，确定吗？"));
}

TEST_F(LanguageTest, ANonNumericIntegerStopsTheSection) {
  InstallTestLanguage(
      "LabelSource.Caption=Before\n"
      "LabelSource.Tag=7\n"
      "NoSuchControl.Tag=bad\n"
      "LabelColor.Tag=twelve\n"
      "LabelFormat.Caption=After\n");
  OpenWindow();
  EXPECT_EQ(Text("LabelSource"), QStringLiteral("Before"));
  EXPECT_EQ(Find<QLabel>("LabelSource")->property("Tag").toInt(), 7);
  EXPECT_EQ(Text("LabelFormat"), QStringLiteral("输出格式"));
  // Messages are another section and still load.
  EXPECT_EQ(window_->Msg("MS_Ready"), QStringLiteral("All set"));
}

TEST_F(LanguageTest, IndexSkipsBlankLinesAndLanguagesWithoutAFile) {
  WriteFile(QStringLiteral("Languages/Lug.idx"), "  English \r\n\n Missing\nChinese\n");
  WriteFile(QStringLiteral("Languages/English.isl"), "[Messages]\n");
  WriteFile(QStringLiteral("Languages/Chinese.isl"), "[Messages]\n");
  EXPECT_EQ(ReadLanguageIndex(HomePath(QStringLiteral("Languages"))),
            (QStringList{QStringLiteral("English"), QStringLiteral("Chinese")}));
  EXPECT_TRUE(ReadLanguageIndex(HomePath(QStringLiteral("nowhere"))).isEmpty());

  OpenWindow();
  auto* menu = Find<QMenu>("PopupMenuLug");
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[1]->objectName(), QStringLiteral("PM_Chinese"));
  EXPECT_EQ(menu->actions()[1]->property("Tag").toInt(), 1);
  EXPECT_TRUE(menu->actions()[0]->isChecked());
}

TEST_F(LanguageTest, ChineseKeepsTheBuiltInColourNamesAndFont) {
  InstallLanguages();
  WriteFile(QStringLiteral("Convert.ini"), "[LANGUAGE]\nDefault=Chinese\n");
  OpenWindow();
  EXPECT_EQ(window_->Language().Name, QStringLiteral("Chinese"));
  EXPECT_EQ(window_->ColourNames().front(), QStringLiteral("黑白"));
  EXPECT_EQ(Find<QComboBox>("ComboBoxColor")->currentText(), QStringLiteral("灰度渐变"));
  EXPECT_EQ(window_->font().family(), QStringLiteral("微软雅黑"));
  EXPECT_EQ(window_->font().pointSize(), 8);
}

TEST_F(LanguageTest, SwitchingLanguagesKeepsChoicesAndRenamesTheColours) {
  InstallLanguages();
  OpenWindow();
  EXPECT_EQ(Text("LabelSource"), QStringLiteral("Source images"));
  EXPECT_EQ(window_->font().family(), QStringLiteral("Tahoma"));
  Find<QComboBox>("ComboBoxRote")->setCurrentIndex(2);
  Find<QComboBox>("ComboBoxColor")->setCurrentIndex(4);
  Find<QLabel>("LabelOutputSize")->setText(QStringLiteral("Size: 30x40"));

  Find<QAction>("PM_Chinese")->trigger();
  EXPECT_EQ(window_->Language().Name, QStringLiteral("Chinese"));
  EXPECT_EQ(Text("LabelSource"), QStringLiteral("图片源文件列表"));
  EXPECT_EQ(Text("LabelOutputSize"), QStringLiteral("尺寸: 30x40"));
  EXPECT_EQ(Find<QComboBox>("ComboBoxRote")->currentIndex(), 2);
  EXPECT_EQ(Find<QComboBox>("ComboBoxColor")->currentText(), QStringLiteral("64色"));
  EXPECT_EQ(Find<QComboBox>("ComboBoxType")->itemText(0), QStringLiteral("原始格式"));
  EXPECT_FALSE(window_->Suspended());

  Find<QAction>("PM_English")->trigger();
  EXPECT_EQ(Find<QComboBox>("ComboBoxColor")->currentText(), QStringLiteral("64 Color"));
  EXPECT_EQ(Find<QComboBox>("ComboBoxType")->itemText(0), QStringLiteral("Source format"));
}

TEST_F(LanguageTest, WithoutLanguageFilesMessagesAreBuiltIn) {
  WriteFile(QStringLiteral("Convert.ini"), "[LANGUAGE]\nDefault=Klingon\n");
  OpenWindow();
  EXPECT_EQ(window_->Msg("MS_Info"), QStringLiteral("提示"));
  EXPECT_EQ(Find<QLabel>("StatusPaneInfo")->text(), QStringLiteral("准备"));
  EXPECT_EQ(Find<QLabel>("StatusPaneList")->text(), QStringLiteral("共 0 个，选择 0 个"));
  CloseWindow();
  // The name read stays the current language.
  EXPECT_NE(ReadFile(QStringLiteral("Convert.ini")).indexOf("Default=Klingon"), -1);
}

// --- the shipped files

bool HasChinese(const QString& s) {
  static const QRegularExpression cjk(QStringLiteral("[\\x{3000}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));
  return s.contains(cjk);
}

// Every built-in text of a window that a reader of English cannot read has
// an English line, and the Chinese file holds the built-in text itself.
void ExpectCovered(QWidget* window, const char* section) {
  const engine::TIniFile english =
      engine::TIniFile::Load(ARDENVALE_SOURCE_DIR "/Languages/English.isl");
  const engine::TIniFile chinese =
      engine::TIniFile::Load(ARDENVALE_SOURCE_DIR "/Languages/Chinese.isl");
  int checked = 0;
  for (const TTextLine& line : CollectFormTexts(window)) {
    // The status panes show messages; the size labels take MS_Size.
    if (!HasChinese(line.Value) || line.Key.startsWith(QLatin1String("StatusPane")) ||
        line.Key.startsWith(QLatin1String("LabelOutputSize")) ||
        line.Key.startsWith(QLatin1String("LabelWmSize")))
      continue;
    ++checked;
    const std::string key = line.Key.toStdString();
    const QString translated = QString::fromStdString(english.ReadString(section, key, ""));
    EXPECT_FALSE(translated.trimmed().isEmpty()) << section << " " << key;
    EXPECT_FALSE(HasChinese(translated)) << section << " " << key;
    EXPECT_EQ(QString::fromStdString(chinese.ReadString(section, key, "")), line.Value)
        << section << " " << key;
  }
  EXPECT_GT(checked, 0);
}

TEST_F(LanguageTest, ShippedFilesCoverEveryWindowAndMessage) {
  WriteFile(QStringLiteral("Convert.ini"), "[LANGUAGE]\nDefault=None\n");
  OpenWindow();
  ExpectCovered(window_.get(), "FrmConvert");
  window_->CustomSelect();
  ExpectCovered(window_->CustomSelectionDialog(), "FrmCusSel");
  TFrmMultiSel pages(window_.get(), TLanguage{}, 3, 0);
  pages.findChild<QLabel*>(QStringLiteral("LabelCaption"))
      ->setText(QStringLiteral("文件中包含 %n 张图片"));
  ExpectCovered(&pages, "FrmMultiSel");

  const engine::TMessages builtIn;
  engine::TMessages english;
  english.LoadFromLanguageFile(ARDENVALE_SOURCE_DIR "/Languages/English.isl");
  engine::TMessages chinese;
  chinese.LoadFromLanguageFile(ARDENVALE_SOURCE_DIR "/Languages/Chinese.isl");
  const engine::TIniFile englishIni =
      engine::TIniFile::Load(ARDENVALE_SOURCE_DIR "/Languages/English.isl");
  for (const std::string& key : englishIni.SectionKeys("Messages")) {
    EXPECT_FALSE(HasChinese(QString::fromStdString(english.Text(key)))) << key;
    EXPECT_EQ(chinese.Text(key), builtIn.Text(key)) << key;
  }
  for (const char* key :
       {"MS_Error",    "MS_Warning",     "MS_Confirm",   "MS_Info",        "MS_NotExists",
        "MS_NotWrite", "MS_StopConvert", "MS_SaveTo",    "MS_AddSource",   "MS_SelSource",
        "MS_Del1",     "MS_Del2",        "MS_Ready",     "MS_Press",       "MS_Opening",
        "MS_Succeed",  "MS_Fail",        "MS_Canceled",  "MS_Size",        "MS_Open",
        "MS_Original", "MS_SelItem",     "MS_OpenError", "MS_ForOriginal", "MS_ForGif",
        "MS_ForPDF",   "MS_HasErrFile",  "MS_AllImages", "MS_AllFiles",    "MS_ListInfo"}) {
    EXPECT_TRUE(englishIni.HasKey("Messages", key)) << key;
    EXPECT_NE(english.Text(key), key);
  }
}

TEST_F(LanguageTest, DialogsTakeTheirSectionAndFont) {
  InstallLanguages();
  OpenWindow();
  TFrmMultiSel pages(window_.get(), window_->Language(), 4, 2);
  EXPECT_EQ(pages.windowTitle(), QStringLiteral("Confirm"));
  EXPECT_EQ(pages.findChild<QLabel*>(QStringLiteral("LabelCaption"))->text(),
            QStringLiteral("The file holds 4 pictures."));
  EXPECT_EQ(pages.font().family(), QStringLiteral("Tahoma"));

  window_->CustomSelect();
  TFrmCusSel* cus = window_->CustomSelectionDialog();
  EXPECT_EQ(cus->windowTitle(), QStringLiteral("Custom selection..."));
  auto* width = cus->findChild<QComboBox*>(QStringLiteral("ComboBoxWidth"));
  width->setCurrentIndex(2);
  Find<QAction>("PM_Chinese")->trigger();
  EXPECT_EQ(cus->windowTitle(), QStringLiteral("自定义选择"));
  EXPECT_EQ(width->itemText(2), QStringLiteral("指定范围"));
  EXPECT_EQ(width->currentIndex(), 2);
}

}  // namespace
}  // namespace ardenvale::app::test
