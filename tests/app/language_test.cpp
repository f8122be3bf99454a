// Language files: property lines, the language index, applying a language,
// the built-in language compiled into the program, and the shipped files.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>

#include "app/frm_cus_sel.h"
#include "app/frm_end_msg.h"
#include "app/frm_multi_sel.h"
#include "app/frm_save_msg.h"
#include "app/frm_text_watermark.h"
#include "app/language.h"
#include "app/widgets.h"
#include "engine/builtin_language.h"
#include "engine/ini_file.h"
#include "tests/app/app_fixture.h"

namespace ardenvale::app::test {
namespace {

// Tests put a language file, an index and settings on disk first and then open the window, which
// reads them while it is being built. The results are read back by object name through the
// widgets, or through Msg for message texts.
class LanguageTest : public AppTest {
 protected:
  // A language "Test" whose FrmConvert section is Lines.
  void InstallTestLanguage(const QByteArray& lines) {
    // Three files must agree on the name Test: the index lists it, the .isl file holds its texts
    // and the settings select it. An index entry without its .isl file is dropped.
    WriteFile(QStringLiteral("Languages/Lug.idx"), "Test\n");
    // The newline before [Messages] keeps that header on a line of its own even when lines does
    // not end with one. MS_Ready gives the tests a text outside FrmConvert, to see whether later
    // sections still load.
    WriteFile(QStringLiteral("Languages/Test.isl"),
              "[FrmConvert]\n" + lines + "\n[Messages]\nMS_Ready=All set\n");
    // A test that needs further settings writes Convert.ini again after this call and repeats the
    // LANGUAGE section.
    WriteFile(QStringLiteral("Convert.ini"), "[LANGUAGE]\nDefault=Test\n");
  }
  QString Text(const char* label) { return Find<QLabel>(label)->text(); }
};

TEST_F(LanguageTest, LinesSetCaptionsColumnsAndItems) {
  // Each line covers one reading rule. Names match in any case, "||" separates columns and items,
  // and a caption ends at a second equals sign, so LabelColor gets "Hue". The last three name an
  // unknown control, a property that a label does not have and an unknown property; they must
  // neither keep the window from opening nor disturb LabelSource's caption.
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
  // Blanks around the component and property names are dropped, but those after the equals sign
  // belong to the value, so four of them stay in front of Name.
  EXPECT_EQ(header->text(0), QStringLiteral("    Name"));
  EXPECT_EQ(header->text(1), QStringLiteral("Dimensions"));
  EXPECT_EQ(header->text(2), QStringLiteral("Where"));
  auto* view = Find<QComboBox>("ComboBoxView");
  ASSERT_EQ(view->count(), 3);
  EXPECT_EQ(view->itemText(0), QStringLiteral("Original"));
  // Filling an emptied QComboBox selects index 0, so finding 1 here means the stored Prev=1 held
  // despite the new items.
  EXPECT_EQ(view->currentIndex(), 1);
  EXPECT_EQ(Find<QWidget>("BtnSelPath")->toolTip(), QStringLiteral("Pick"));
  EXPECT_EQ(Text("LabelColor"), QStringLiteral("Hue"));
  EXPECT_EQ(Text("LabelFormat"), QStringLiteral("Format (any case)"));
  EXPECT_EQ(window_->Msg("MS_Ready"), QStringLiteral("All set"));
  // Keys the file lacks keep the built-in text.
  EXPECT_EQ(window_->Msg("MS_Del1"), QStringLiteral("从列表中移除选择的源文件，确定吗？"));
}

// Lines take effect in file order and nothing is rolled back: what was set before the bad integer
// stays, and LabelFormat.Caption behind it is never reached.
TEST_F(LanguageTest, ANonNumericIntegerStopsTheSection) {
  InstallTestLanguage(
      "LabelSource.Caption=Before\n"
      "LabelSource.Tag=7\n"
      "NoSuchControl.Tag=bad\n"
      "LabelColor.Tag=twelve\n"
      "LabelFormat.Caption=After\n");
  OpenWindow();
  EXPECT_EQ(Text("LabelSource"), QStringLiteral("Before"));
  // A property that was never set converts to 0, so 7 proves that the Tag line was applied.
  EXPECT_EQ(Find<QLabel>("LabelSource")->property("Tag").toInt(), 7);
  // The built-in texts are in place before a language file is read, so a section cut short leaves
  // the Chinese caption and not a blank one.
  EXPECT_EQ(Text("LabelFormat"), QStringLiteral("输出格式"));
  // Messages are another section and still load.
  EXPECT_EQ(window_->Msg("MS_Ready"), QStringLiteral("All set"));
}

TEST_F(LanguageTest, IndexSkipsBlankLinesAndLanguagesWithoutAFile) {
  // English carries surrounding blanks and a carriage return, which must be trimmed before the
  // file name is formed. Missing has no .isl file and is left out.
  WriteFile(QStringLiteral("Languages/Lug.idx"), "  English \r\n\n Missing\nChinese\n");
  WriteFile(QStringLiteral("Languages/English.isl"), "[Messages]\n");
  WriteFile(QStringLiteral("Languages/Chinese.isl"), "[Messages]\n");
  EXPECT_EQ(ReadLanguageIndex(HomePath(QStringLiteral("Languages"))),
            (QStringList{QStringLiteral("English"), QStringLiteral("Chinese")}));
  // A folder that does not exist gives an empty list, the same as having no languages.
  EXPECT_TRUE(ReadLanguageIndex(HomePath(QStringLiteral("nowhere"))).isEmpty());

  OpenWindow();
  auto* menu = Find<QMenu>("PopupMenuLug");
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[1]->objectName(), QStringLiteral("PM_Chinese"));
  // Tag is the position in the filtered list, not the line in the index: Chinese is the fourth
  // line there, but the second language kept, hence 1.
  EXPECT_EQ(menu->actions()[1]->property("Tag").toInt(), 1);
  EXPECT_TRUE(menu->actions()[0]->isChecked());
}

// Here the language comes from the settings and is applied while the window opens; the next test
// goes through the menu of a window already open.
TEST_F(LanguageTest, ChineseKeepsTheBuiltInColourNamesAndFont) {
  InstallLanguages();
  WriteFile(QStringLiteral("Convert.ini"), "[LANGUAGE]\nDefault=Chinese\n");
  OpenWindow();
  EXPECT_EQ(window_->Language().Name, QStringLiteral("Chinese"));
  EXPECT_EQ(window_->ColourNames().front(), QStringLiteral("黑白"));
  // Without a stored colour the choice is true colour, under its Chinese name.
  EXPECT_EQ(Find<QComboBox>("ComboBoxColor")->currentText(), QStringLiteral("24位真彩"));
  EXPECT_EQ(window_->font().family(), QStringLiteral("微软雅黑"));
  EXPECT_EQ(window_->font().pointSize(), 8);
}

TEST_F(LanguageTest, SwitchingLanguagesKeepsChoicesAndRenamesTheColours) {
  InstallLanguages();
  OpenWindow();
  EXPECT_EQ(Text("LabelSource"), QStringLiteral("Source images"));
  EXPECT_EQ(window_->font().family(), QStringLiteral("Tahoma"));
  // Choices are made by index, because the item texts are what the switch replaces.
  Find<QComboBox>("ComboBoxRote")->setCurrentIndex(2);
  Find<QComboBox>("ComboBoxColor")->setCurrentIndex(4);
  // The text is set by hand as if a source had been measured. The switch must exchange only the
  // word in front and keep 30x40.
  Find<QLabel>("LabelOutputSize")->setText(QStringLiteral("Size: 30x40"));

  Find<QAction>("PM_Chinese")->trigger();
  EXPECT_EQ(window_->Language().Name, QStringLiteral("Chinese"));
  EXPECT_EQ(Text("LabelSource"), QStringLiteral("图片源文件列表"));
  EXPECT_EQ(Text("LabelOutputSize"), QStringLiteral("尺寸: 30x40"));
  EXPECT_EQ(Find<QComboBox>("ComboBoxRote")->currentIndex(), 2);
  // Index 4 is "64 Color" in English and this text in Chinese, so the colour list was renamed in
  // place with its selection kept.
  EXPECT_EQ(Find<QComboBox>("ComboBoxColor")->currentText(), QStringLiteral("64色"));
  // The first output format takes its name from the message MS_Original and not from a line for
  // the combo box, so it shows that the switch refreshes texts built from messages too.
  EXPECT_EQ(Find<QComboBox>("ComboBoxType")->itemText(0), QStringLiteral("原始格式"));
  // The window must not stay suspended once the switch is over.
  EXPECT_FALSE(window_->Suspended());

  // Switching back shows that renaming works in both directions and not just away from the
  // language used at start.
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
  // The settings are checked after closing, since a save at that point could replace the unknown
  // name with another one.
  CloseWindow();
  // The name read stays the current language.
  EXPECT_NE(ReadFile(QStringLiteral("Convert.ini")).indexOf("Default=Klingon"), -1);
}

// --- the built-in language

bool HasChinese(const QString& s) {
  // The first range runs from CJK punctuation to the end of the main ideograph block, the second
  // holds the full-width forms. 提 (U+63D0) falls in the first and ？ (U+FF1F) in the second, while
  // "30x40" matches neither. The expression is static so that it is compiled once.
  static const QRegularExpression cjk(QStringLiteral("[\\x{3000}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));
  return s.contains(cjk);
}

// Reads from the source tree, not from the test's home folder, and without text conversion, so the
// bytes can be compared exactly. A failed open is recorded as a test failure and yields an empty
// array; ASSERT_TRUE cannot be used in a function that returns a value.
QByteArray ShippedFile(const char* name) {
  QFile f(QStringLiteral(ARDENVALE_SOURCE_DIR "/Languages/") + QLatin1String(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

engine::TIniFile ShippedLanguage(const char* name) {
  return engine::TIniFile::FromText(ShippedFile(name).toStdString());
}

// A missing key gives an empty string, the same as an empty value, so callers have to check for
// emptiness before they compare.
QString Value(const engine::TIniFile& ini, const char* section, const char* key) {
  return QString::fromStdString(ini.ReadString(section, key, ""));
}

TEST_F(LanguageTest, CompiledInLanguageIsTheShippedChineseFile) {
  // The build turns the file into the program's data; an edit of the file
  // that did not reach the build shows here.
  const std::string_view builtIn = engine::BuiltinLanguageFile();
  // The length is passed explicitly because a string_view need not end in a null byte. Comparing
  // bytes also catches differences in line ends that parsing might hide.
  EXPECT_EQ(QByteArray(builtIn.data(), static_cast<qsizetype>(builtIn.size())),
            ShippedFile("Chinese.isl"));
  EXPECT_TRUE(engine::BuiltinLanguage().HasSection("Messages"));
  EXPECT_TRUE(engine::BuiltinLanguage().HasSection("FrmConvert"));
}

// The texts a window shows, by Component.Property key.
QMap<QString, QString> Shown(QWidget* window) {
  QMap<QString, QString> shown;
  // A key that occurs twice keeps its last value, and look-ups in the map depend on case.
  for (const TTextLine& line : CollectFormTexts(window)) shown.insert(line.Key, line.Value);
  return shown;
}

// Every line of the built-in section reaches the window before any language
// is applied, and every Chinese text the window shows is one of those lines
// (none is written into the code). Adjust maps a line's value to what the
// dialog makes of it.
void ExpectBuiltInTexts(QWidget* window, const char* section,
                        const std::function<QString(const QString&, QString)>& adjust = {}) {
  SCOPED_TRACE(section);
  const QMap<QString, QString> shown = Shown(window);
  const auto lines = engine::BuiltinLanguage().SectionLines(section);
  // Without lines the loop below would check nothing. The assertion leaves only this helper; the
  // calling test goes on with the next dialog.
  ASSERT_FALSE(lines.empty());
  QSet<QString> keys;
  for (const auto& line : lines) {
    const QString key = QString::fromStdString(line.key);
    QString value = QString::fromStdString(line.value);
    if (adjust) value = adjust(key, value);
    // Stored in lower case for the check in the other direction, which lowers its keys as well.
    // The look-up on the next line still needs the exact spelling.
    keys.insert(key.toLower());
    // The placeholder keeps a key the window lacks from passing as a line whose value is empty.
    EXPECT_EQ(shown.value(key, QStringLiteral("<not shown>")), value) << key.toStdString();
  }
  for (auto it = shown.begin(); it != shown.end(); ++it) {
    // The status panes show messages; the size labels take MS_Size.
    if (!HasChinese(it.value()) || it.key().startsWith(QLatin1String("StatusPane")) ||
        it.key().startsWith(QLatin1String("LabelOutputSize")) ||
        it.key().startsWith(QLatin1String("LabelWmSize")))
      continue;
    EXPECT_TRUE(keys.contains(it.key().toLower()))
        << it.key().toStdString() << " shows " << it.value().toStdString()
        << " that the built-in language does not hold";
  }
}

TEST_F(LanguageTest, FreshWindowAndDialogsShowTheBuiltInTexts) {
  WriteFile(QStringLiteral("Convert.ini"), "[LANGUAGE]\nDefault=None\n");
  OpenWindow();
  // A language with a file path would mean that one was applied, and the texts below could then
  // come from that file.
  ASSERT_TRUE(window_->Language().FilePath.isEmpty());
  ExpectBuiltInTexts(window_.get(), "FrmConvert");

  TFrmCusSel cus(window_.get());
  ExpectBuiltInTexts(&cus, "FrmCusSel");
  // An empty TLanguage leaves the dialog with its built-in texts, as Default=None does for the
  // window.
  TFrmMultiSel pages(window_.get(), TLanguage{}, 3, 0);
  // The dialog puts its page count in place of %n, so the built-in line needs the same replacement
  // with 3 before the two can be equal. Other lines pass unchanged.
  ExpectBuiltInTexts(&pages, "FrmMultiSel", [](const QString& key, QString value) {
    return key == QLatin1String("LabelCaption.Caption")
               ? value.replace(QStringLiteral("%n"), QStringLiteral("3"))
               : value;
  });
  // Caption and message are plain Latin text here, so HasChinese skips them and they need no line
  // in the built-in section.
  TFrmSaveMsg start(window_.get(), TLanguage{}, QStringLiteral("caption"),
                    QStringLiteral("message"));
  ExpectBuiltInTexts(&start, "FrmSaveMsg");
  TFrmEndMsg end(window_.get(), TLanguage{}, QStringLiteral("caption"), QStringLiteral("message"),
                 QStringLiteral("/folder"), {});
  ExpectBuiltInTexts(&end, "FrmEndMsg");
  // Declared before the editor that is given it, and so destroyed after it.
  TFakeDialogs dialogs;
  TFrmTextWatermark editor(window_.get(), TLanguage{}, dialogs, Home(), QStringLiteral("caption"),
                           200, 50);
  ExpectBuiltInTexts(&editor, "FrmTextWatermark");
}

// The same texts read back through the widgets themselves, one of each kind
// of control, so the check does not rest on CollectFormTexts alone.
TEST_F(LanguageTest, FreshWindowControlsAndMessagesComeFromTheBuiltInFile) {
  WriteFile(QStringLiteral("Convert.ini"), "[LANGUAGE]\nDefault=None\n");
  OpenWindow();
  // Expected texts are read from the shipped file and not spelled out, so rewording the file needs
  // no change here.
  const engine::TIniFile chinese = ShippedLanguage("Chinese.isl");
  auto builtIn = [&](const char* key) { return Value(chinese, "FrmConvert", key); };
  auto msg = [&](const char* key) { return Value(chinese, "Messages", key); };

  struct Case {
    const char* key;
    QString shown;
  };
  auto* tabs = Find<QTabWidget>("RzPageControl1");
  QTreeWidgetItem* header = Find<QTreeWidget>("ListViewFiles")->headerItem();
  // Joins the items with the separator the language file uses, so a whole list, its order and its
  // length are compared as one string.
  auto items = [&](const char* combo) {
    QStringList texts;
    auto* c = Find<QComboBox>(combo);
    for (int i = 0; i < c->count(); ++i) texts << c->itemText(i);
    return texts.join(QStringLiteral("||"));
  };
  // The shown texts are collected while the array is built. M_File appears twice because a menu's
  // title and the text of its action are read through different objects.
  const Case cases[] = {
      {"M_File.Caption", Find<QMenu>("M_File")->title()},
      {"M_File.Caption", Find<QMenu>("M_File")->menuAction()->text()},
      {"M_SelWidth.Caption", Find<QAction>("M_SelWidth")->text()},
      {"PM_SelWidth.Caption", Find<QAction>("PM_SelWidth")->text()},
      {"BtnHelp.Caption", Find<QToolButton>("BtnHelp")->text()},
      {"BtnSelPath.Hint", Find<QToolButton>("BtnSelPath")->toolTip()},
      {"ImageLanguage.Hint", Find<QToolButton>("ImageLanguage")->toolTip()},
      {"LabelSource.Caption", Text("LabelSource")},
      {"TabSheetNormal.Caption", tabs->tabText(0)},
      {"TabSheetWM.Caption", tabs->tabText(3)},
      {"ListViewFiles.Columns",
       QStringList{header->text(0), header->text(1), header->text(2), header->text(3)}.join(
           QStringLiteral("||"))},
      {"ComboBoxView.Items", items("ComboBoxView")},
      {"ComboBoxRote.Items", items("ComboBoxRote")},
      {"RadioGroupBright.Caption", Find<QGroupBox>("RadioGroupBright")->title()},
      {"RadioGroupSize.Items",
       Find<TRadioGroup>("RadioGroupSize")->Items().join(QStringLiteral("||"))},
      {"RzGroupBoxPos.Caption", Find<QGroupBox>("RzGroupBoxPos")->title()},
      {"CheckBoxExif.Caption", Find<QCheckBox>("CheckBoxExif")->text()},
      {"BtnCancel.Caption", Find<QPushButton>("BtnCancel")->text()},
      {"OpenDialogWM.Title", window_->WatermarkDialogTitle()},
  };
  for (const Case& c : cases) {
    // Needed before the comparison: a key missing from the file reads as empty and would match a
    // control that shows nothing.
    EXPECT_FALSE(builtIn(c.key).isEmpty()) << c.key;
    EXPECT_EQ(c.shown, builtIn(c.key)) << c.key;
  }
  // The lists start at their first choice and offer every rotation the
  // option can store.
  EXPECT_EQ(Find<QComboBox>("ComboBoxView")->currentIndex(), 0);
  EXPECT_EQ(Find<QComboBox>("ComboBoxRote")->currentIndex(), 0);
  EXPECT_EQ(Find<QComboBox>("ComboBoxRote")->count(), engine::kRotationCount);
  EXPECT_EQ(Find<TRadioGroup>("RadioGroupResize")->ItemIndex(), 0);
  // Unlike the lists above, this group starts at its third choice.
  EXPECT_EQ(Find<TRadioGroup>("RadioGroupBright")->ItemIndex(), 2);

  // Messages and the texts built from them.
  for (const char* key : {"MS_Error", "MS_Info", "MS_NotExists", "MS_ListInfo", "MS_ForGif"}) {
    EXPECT_FALSE(msg(key).isEmpty()) << key;
    EXPECT_EQ(window_->Msg(key), msg(key)) << key;
  }
  EXPECT_EQ(Find<QLabel>("StatusPaneInfo")->text(), msg("MS_Ready"));
  EXPECT_EQ(Find<QComboBox>("ComboBoxType")->itemText(0), msg("MS_Original"));
  // The engine's own format table must give the same name as the window's list. Its strings are
  // UTF-8.
  EXPECT_EQ(QString::fromUtf8(engine::OutputFormatEntry(engine::ofOriginal)), msg("MS_Original"));
  // With no file in the list there is no size to give, so N/A follows the MS_Size text.
  EXPECT_EQ(Text("LabelOutputSize"), msg("MS_Size") + QStringLiteral(" N/A"));
  EXPECT_EQ(Text("LabelWmSize"), msg("MS_Size") + QStringLiteral(" N/A"));
}

// Every message key the program asks for.
constexpr const char* kMessageKeys[] = {
    "MS_Error",    "MS_Warning",     "MS_Confirm",   "MS_Info",        "MS_NotExists",
    "MS_NotWrite", "MS_StopConvert", "MS_SaveTo",    "MS_AddSource",   "MS_SelSource",
    "MS_Del1",     "MS_Del2",        "MS_Ready",     "MS_Press",       "MS_Opening",
    "MS_Succeed",  "MS_Fail",        "MS_Canceled",  "MS_Size",        "MS_Open",
    "MS_Original", "MS_SelItem",     "MS_OpenError", "MS_ForOriginal", "MS_ForGif",
    "MS_ForPDF",   "MS_HasErrFile",  "MS_AllImages", "MS_AllFiles",    "MS_ListInfo"};

TEST_F(LanguageTest, BuiltInLanguageHasEveryMessage) {
  const engine::TMessages builtIn;
  for (const char* key : kMessageKeys) {
    EXPECT_TRUE(engine::BuiltinLanguage().HasKey("Messages", key)) << key;
    // Rules out a look-up that finds no text and hands back the key itself.
    EXPECT_NE(builtIn.Text(key), key);
  }
}

// English replaces every built-in text: a reader of English never meets a
// built-in Chinese text once English is applied.
TEST_F(LanguageTest, EnglishCoversEveryBuiltInKey) {
  // The built-in file drives the loops, so the English file may hold additional keys but may not
  // lack one.
  const engine::TIniFile english = ShippedLanguage("English.isl");
  const engine::TIniFile& builtIn = engine::BuiltinLanguage();
  int keys = 0;
  for (const std::string& section : builtIn.Sections()) {
    EXPECT_TRUE(english.HasSection(section)) << section;
    for (const std::string& key : builtIn.SectionKeys(section)) {
      // Counted so that a built-in language without keys cannot pass by checking nothing.
      ++keys;
      const QString text = QString::fromStdString(english.ReadString(section, key, ""));
      // Trimming makes a value of blanks count as missing, like an absent key, which reads as
      // empty.
      EXPECT_FALSE(text.trimmed().isEmpty()) << section << " " << key;
      EXPECT_FALSE(HasChinese(text)) << section << " " << key;
    }
  }
  EXPECT_GT(keys, 0);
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
  // The same dialog object is used before and after the switch, so the new language has to reach a
  // dialog that already exists.
  TFrmCusSel* cus = window_->CustomSelectionDialog();
  EXPECT_EQ(cus->windowTitle(), QStringLiteral("Custom selection..."));
  auto* width = cus->findChild<QComboBox*>(QStringLiteral("ComboBoxWidth"));
  // Index 2 is chosen before the switch, so that replacing the items would show if it reset the
  // selection.
  width->setCurrentIndex(2);
  Find<QAction>("PM_Chinese")->trigger();
  EXPECT_EQ(cus->windowTitle(), QStringLiteral("自定义选择"));
  EXPECT_EQ(width->itemText(2), QStringLiteral("指定范围"));
  EXPECT_EQ(width->currentIndex(), 2);
}

// The watermark page's open dialog: MS_Open of the applied language, unless
// the language file names the dialog's own title.
TEST_F(LanguageTest, WatermarkDialogTitleFollowsTheLanguage) {
  InstallLanguages();
  // Written after InstallLanguages so that this index, with Test in it, is the one the window
  // reads.
  WriteFile(QStringLiteral("Languages/Lug.idx"), "Test\nEnglish\nChinese\n");
  // With no FrmConvert section the file names no dialog title. MS_Open must then win even though
  // the built-in language has a title of its own.
  WriteFile(QStringLiteral("Languages/Test.isl"), "[Messages]\nMS_Open=Open it\n");
  WriteFile(QStringLiteral("Convert.ini"), "[LANGUAGE]\nDefault=Test\n");
  OpenWindow();
  // Clears the prepared answer so that no file is chosen, clicks the button and returns the title
  // last asked for, or an empty string if no dialog was ever requested.
  auto askedTitle = [&] {
    dialogs_->OpenFileAnswer.clear();
    Find<QToolButton>("BtnSelFile")->click();
    return dialogs_->OpenFileAsked.isEmpty() ? QString() : dialogs_->OpenFileAsked.last().Title;
  };
  EXPECT_EQ(askedTitle(), QStringLiteral("Open it"));
  Find<QAction>("PM_English")->trigger();
  EXPECT_EQ(askedTitle(),
            Value(ShippedLanguage("English.isl"), "FrmConvert", "OpenDialogWM.Title"));
  Find<QAction>("PM_Chinese")->trigger();
  EXPECT_EQ(askedTitle(),
            Value(ShippedLanguage("Chinese.isl"), "FrmConvert", "OpenDialogWM.Title"));
  // One request for each click. Had a click opened no dialog, askedTitle would have returned the
  // title of the one before.
  EXPECT_EQ(dialogs_->OpenFileAsked.size(), 3);
}

}  // namespace
}  // namespace ardenvale::app::test
