// The settings file, the output folder history and the window's life.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QSpinBox>
#include <QStandardPaths>
#include <QToolButton>

#include "app/history.h"
#include "app/widgets.h"
#include "engine/ini_file.h"
#include "engine/options.h"
#include "tests/app/app_fixture.h"

namespace ardenvale::app::test {
namespace {

using engine::TIniFile;

// Checks how settings and the output folder history travel between the files in the program folder
// and the window's controls. The history rules are tested directly as functions from list to list.
// The window tests seed Convert.ini or DPath.his before OpenWindow(), which reads them, then
// change controls and call CloseWindow() before looking at the files, since saving is done by the
// time it returns. LoadIni() parses the written file with the engine's own reader, and reopening
// the window proves the way back.
TIniFile LoadIni(const QString& path) {
  return TIniFile::Load(QFile::encodeName(path).toStdString());
}

// --- history rules

TEST(HistoryRules, EmptyFirstLineOrEmptyHistoryTakesTheDefaultFolder) {
  // The empty line is replaced, not dropped, so "/b" stays at index 1.
  EXPECT_EQ(HistoryEntries({QString(), QStringLiteral("/b")}, QStringLiteral("/def")),
            (QStringList{QStringLiteral("/def"), QStringLiteral("/b")}));
  EXPECT_EQ(HistoryEntries({}, QStringLiteral("/def")), QStringList{QStringLiteral("/def")});
  // Only the first line is replaced.
  EXPECT_EQ(HistoryEntries({QStringLiteral("/a"), QString()}, QStringLiteral("/def")),
            (QStringList{QStringLiteral("/a"), QString()}));
}

TEST(HistoryRules, ElevenRunsKeepTheLastTenNewestFirst) {
  QStringList entries;
  // Each push puts its folder in front, and the eleventh pushes "/out/1" off the end. That leaves
  // entries[0] as "/out/11" and entries[9] as "/out/2", which is the 11 - i below.
  for (int i = 1; i <= 11; ++i) entries = PushFolder(entries, QStringLiteral("/out/%1").arg(i));
  ASSERT_EQ(entries.size(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(entries[i], QStringLiteral("/out/%1").arg(11 - i));
}

TEST(HistoryRules, FirstFolderStaysAndAKnownFolderMovesUp) {
  const QStringList start = {QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")};
  EXPECT_EQ(PushFolder(start, QStringLiteral("/a")), start);
  // Entries compare without case: the existing entry moves, no duplicate.
  EXPECT_EQ(PushFolder(start, QStringLiteral("/C")),
            (QStringList{QStringLiteral("/C"), QStringLiteral("/a"), QStringLiteral("/b")}));
}

// --- the window and its files

class SettingsTest : public AppTest {};

TEST_F(SettingsTest, HistoryWithEmptyFirstLineShowsTheDefaultFolder) {
  // The leading newline is an empty first line. With no DefPath it becomes the home folder, unlike
  // a start without any history, which uses DefaultOutputFolder().
  WriteFile(QStringLiteral("DPath.his"), "\n/x/second\n");
  OpenWindow();
  auto* box = Find<QComboBox>("ComboBoxPath");
  EXPECT_EQ(box->currentText(), QDir::homePath());
  EXPECT_EQ(box->itemText(1), QStringLiteral("/x/second"));
  CloseWindow();

  // The history is written again because closing the window saves the list, and the empty first
  // line need not survive that. DefPath now takes the place of the home folder.
  WriteFile(QStringLiteral("DPath.his"), "\n/x/second\n");
  WriteFile(QStringLiteral("Convert.ini"), "[CONVERT]\nDefPath=/def/out\n");
  OpenWindow();
  EXPECT_EQ(Find<QComboBox>("ComboBoxPath")->currentText(), QStringLiteral("/def/out"));
}

TEST_F(SettingsTest, FirstStartOffersThePicturesFolderElseHome) {
  // Without a history and DefPath the box starts at the user's pictures
  // folder when there is one, else at home.
  const QString pictures = DefaultOutputFolder();
  EXPECT_TRUE(QFileInfo(pictures).isDir());
  const QString xdgPictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  // The expectation is worked out from the machine the test runs on, because Qt may name a
  // pictures folder that does not exist on disk.
  EXPECT_EQ(pictures, QFileInfo(xdgPictures).isDir() ? xdgPictures : QDir::homePath());
  OpenWindow();
  EXPECT_EQ(Find<QComboBox>("ComboBoxPath")->count(), 1);
  EXPECT_EQ(Find<QComboBox>("ComboBoxPath")->currentText(), pictures);
}

TEST_F(SettingsTest, RunsIntoElevenFoldersKeepTenInTheSavedHistory) {
  OpenWindow();
  auto* box = Find<QComboBox>("ComboBoxPath");
  for (int i = 1; i <= 11; ++i) {
    // Setting the edit text alone does not touch the history; PushOutputFolder() takes the text
    // into the list, as a run would.
    box->setEditText(QStringLiteral("/run/%1").arg(i));
    window_->PushOutputFolder();
  }
  // Running again into the first folder changes nothing.
  box->setEditText(QStringLiteral("/run/11"));
  window_->PushOutputFolder();
  EXPECT_EQ(box->currentText(), QStringLiteral("/run/11"));
  CloseWindow();
  // "/run/1" has dropped out, so counting from 11 down to 2 gives the ten lines. The last line
  // ends in a newline too.
  QStringList expected;
  for (int i = 11; i >= 2; --i) expected << QStringLiteral("/run/%1").arg(i);
  EXPECT_EQ(QString::fromUtf8(ReadFile(QStringLiteral("DPath.his"))),
            expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

TEST_F(SettingsTest, EveryKeyIsWrittenInOrderAndReadBack) {
  InstallLanguages();
  // Pos and DefPath are not changed through any control here, so they show that saving keeps what
  // it found in the file. The order CurPath, BMPath differs on purpose from that of a fresh file.
  WriteFile(QStringLiteral("Convert.ini"),
            "[UPGRADE]\nPos=3\n[CONVERT]\nDefPath=/keep/def\nCurPath=/cur\nBMPath=/bm\n"
            "SYPath=/sy\n");
  OpenWindow();
  // Distinct values everywhere.
  Find<QComboBox>("ComboBoxType")->setCurrentIndex(engine::ofTIFF);
  // ComboBoxCom holds the choice of the format selected at that moment. Entry 7 therefore has to
  // be set while TIFF is selected, and must outlive the switch to JPEG, which gets its own entry
  // 3.
  Find<QComboBox>("ComboBoxCom")->setCurrentIndex(7);
  Find<QComboBox>("ComboBoxType")->setCurrentIndex(engine::ofJPEG);
  Find<QComboBox>("ComboBoxCom")->setCurrentIndex(3);
  // Set after the format, because the colour list depends on it: JPEG offers two entries, and
  // entry 0 is "Gray scale".
  Find<QComboBox>("ComboBoxColor")->setCurrentIndex(0);
  Find<QComboBox>("ComboBoxView")->setCurrentIndex(2);
  Find<QCheckBox>("CheckBoxDPI")->setChecked(true);
  Find<QSpinBox>("SpinEditDPI")->setValue(150);
  Find<QCheckBox>("CheckBoxExif")->setChecked(true);
  Find<QSpinBox>("SpinEditMargin")->setValue(3);
  Find<QCheckBox>("CheckBoxInOne")->setChecked(true);
  Find<QCheckBox>("CheckBoxIcoTran")->setChecked(true);
  Find<QCheckBox>("CheckBoxRotate")->setChecked(true);
  Find<QComboBox>("ComboBoxRote")->setCurrentIndex(3);
  Find<QCheckBox>("CheckBoxResize")->setChecked(true);
  // Item 1 turns scaling off, so UseScale is expected as 0. The scale of 55 set next is still
  // saved.
  Find<TRadioGroup>("RadioGroupResize")->SetItemIndex(1);
  Find<QSpinBox>("RzSpinEditScale")->setValue(55);
  Find<TRadioGroup>("RadioGroupSize")->SetItemIndex(2);
  Find<QSpinBox>("SpinEditWidth")->setValue(800);
  Find<QSpinBox>("SpinEditHeight")->setValue(600);
  Find<QCheckBox>("CheckBoxFill")->setChecked(true);
  // The saved number holds red in the lowest byte and blue in the highest: 0x11, 0x22, 0x33 become
  // 0x332211, written in decimal as 3351057.
  Find<TColorPanel>("PanelColor")->SetColor(QColor(0x11, 0x22, 0x33));
  // Chosen before the margins, because a position may set a margin to 0 and lock it. Position 1
  // leaves both free, so 25 and 35 are kept.
  Find<QToolButton>("BtnPos1")->setChecked(true);
  Find<QSpinBox>("RzSpinEditLR")->setValue(25);
  Find<QSpinBox>("RzSpinEditTB")->setValue(35);
  Find<QSpinBox>("RzSpinEditTrans")->setValue(200);
  Find<QSpinBox>("RzSpinEditWMScale")->setValue(150);
  CloseWindow();

  const TIniFile ini = LoadIni(HomePath(QStringLiteral("Convert.ini")));
  EXPECT_EQ(ini.ReadString("LANGUAGE", "Default", ""), "English");
  // The fallback of -1 would reveal a lost key; 3 can only come from the file.
  EXPECT_EQ(ini.ReadInteger("UPGRADE", "Pos", -1), 3);
  // Listed in file order. The four seeded keys keep their places and the new ones follow. Formats
  // not touched above, such as PNG_Com with 5, carry their defaults.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"DefPath", "/keep/def"},
      {"CurPath", "/cur"},
      {"BMPath", "/bm"},
      {"SYPath", "/sy"},
      {"JPEG_Com", "3"},
      {"PNG_Com", "5"},
      {"Tiff_Com", "7"},
      {"JP2000_Com", "6"},
      {"PDF_Com", "4"},
      {"PS_Com", "3"},
      {"ICO_Com", "0"},
      {"WEBP_Com", "13"},
      {"AVIF_Com", "10"},
      {"Prev", "2"},
      {"Color", "0"},
      {"DPI", "1"},
      {"DPIvalue", "150"},
      {"Type", "2"},
      {"Exif", "1"},
      {"PDFMargin", "3"},
      {"InOne", "1"},
      {"IcoTran", "1"},
      {"Rotate90", "1"},
      {"RotateIdx", "3"},
      {"Resize", "1"},
      {"UseScale", "0"},
      {"Scale", "55"},
      {"ResizeCut", "2"},
      {"Width", "800"},
      {"Height", "600"},
      {"Fill", "1"},
      {"FillColor", std::to_string(0x332211)},
      {"ShuiYinLR", "25"},
      {"ShuiYinTB", "35"},
      {"ShuiYinTrans", "200"},
      {"ShuiYinScale", "150"},
      {"ShuiYinPos", "1"}};
  const auto lines = ini.SectionLines("CONVERT");
  // The sizes must match before the loop, which indexes both lists with the same i.
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[i].key, expected[i].first) << i;
    EXPECT_EQ(lines[i].value, expected[i].second) << lines[i].key;
  }

  // Read back into a new window.
  OpenWindow();
  EXPECT_EQ(window_->CurPath(), QStringLiteral("/cur"));
  EXPECT_EQ(window_->BMPath(), QStringLiteral("/bm"));
  EXPECT_EQ(window_->SYPath(), QStringLiteral("/sy"));
  EXPECT_EQ(window_->DefPath(), QStringLiteral("/keep/def"));
  EXPECT_EQ(window_->UpgradePos(), 3);
  // Gathered from the new window's controls, so each value has gone from file to control to
  // options. The first window's state cannot leak in.
  const engine::TConvertOptions o = window_->OptionsFromControls();
  EXPECT_EQ(o.Type, engine::ofJPEG);
  EXPECT_EQ(o.JPEG_Com, 3);
  EXPECT_EQ(o.Tiff_Com, 7);
  EXPECT_EQ(Find<QComboBox>("ComboBoxCom")->currentText(), QStringLiteral("25"));
  EXPECT_EQ(o.Color, 0);
  EXPECT_EQ(Find<QComboBox>("ComboBoxColor")->currentText(), QStringLiteral("Gray scale"));
  EXPECT_EQ(Find<QComboBox>("ComboBoxView")->currentIndex(), 2);
  EXPECT_TRUE(o.DPI);
  EXPECT_EQ(o.DPIvalue, 150);
  EXPECT_TRUE(o.Exif);
  EXPECT_EQ(o.PDFMargin, 3);
  EXPECT_TRUE(o.InOne);
  EXPECT_TRUE(o.IcoTran);
  EXPECT_TRUE(o.Rotate90);
  EXPECT_EQ(o.RotateIdx, 3);
  EXPECT_TRUE(o.Resize);
  EXPECT_FALSE(o.UseScale);
  EXPECT_EQ(o.Scale, 55);
  EXPECT_EQ(o.ResizeCut, 2);
  EXPECT_EQ(o.Width, 800);
  EXPECT_EQ(o.Height, 600);
  EXPECT_TRUE(o.Fill);
  EXPECT_EQ(o.FillColor, 0x332211u);
  EXPECT_EQ(o.ShuiYinLR, 25);
  EXPECT_EQ(o.ShuiYinTB, 35);
  EXPECT_EQ(o.ShuiYinTrans, 200);
  EXPECT_EQ(o.ShuiYinScale, 150);
  EXPECT_EQ(o.ShuiYinPos, 1);
  // The watermark switch is never kept.
  EXPECT_FALSE(o.ShuiYin);
}

TEST_F(SettingsTest, FreshFileIsWrittenInTheSettingsOrder) {
  OpenWindow();
  CloseWindow();
  const TIniFile ini = LoadIni(HomePath(QStringLiteral("Convert.ini")));
  std::vector<std::string> keys = ini.SectionKeys("CONVERT");
  // DefPath is absent: it is kept when the file already has it, as in the test above, but not
  // created. The same holds for the UPGRADE section, and BMPath now comes before CurPath.
  const std::vector<std::string> expected = {
      "BMPath",     "CurPath",   "SYPath",    "JPEG_Com",     "PNG_Com",      "Tiff_Com",
      "JP2000_Com", "PDF_Com",   "PS_Com",    "ICO_Com",      "WEBP_Com",     "AVIF_Com",
      "Prev",       "Color",     "DPI",       "DPIvalue",     "Type",         "Exif",
      "PDFMargin",  "InOne",     "IcoTran",   "Rotate90",     "RotateIdx",    "Resize",
      "UseScale",   "Scale",     "ResizeCut", "Width",        "Height",       "Fill",
      "FillColor",  "ShuiYinLR", "ShuiYinTB", "ShuiYinTrans", "ShuiYinScale", "ShuiYinPos"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"LANGUAGE", "CONVERT"}));
  // An empty watermark folder became the program folder; the defaults hold.
  EXPECT_EQ(QString::fromStdString(ini.ReadString("CONVERT", "SYPath", "")), Home());
  // True colour in the eight-entry list of the default output format.
  EXPECT_EQ(ini.ReadInteger("CONVERT", "Color", -2), engine::kShortColourPositions[1]);
  // The fallback of -2 marks an absent key and cannot be confused with -1, the index of an empty
  // selection.
  EXPECT_EQ(ini.ReadInteger("CONVERT", "ShuiYinPos", -2), 5);
}

TEST_F(SettingsTest, UnknownFormatAndColourLeaveNothingSelected) {
  InstallLanguages();
  // No list entry belongs to 18. The selection stays empty and the options report -1, with no
  // fallback to a default format, so code using Type has to cope with -1.
  WriteFile(QStringLiteral("Convert.ini"), "[CONVERT]\nType=18\n");
  OpenWindow();
  EXPECT_EQ(Find<QComboBox>("ComboBoxType")->currentIndex(), -1);
  EXPECT_EQ(window_->OptionsFromControls().Type, -1);
  CloseWindow();

  // JPEG shows two colours; index 5 exists in no list shown for it. The
  // language applied after reading keeps the empty choice.
  WriteFile(QStringLiteral("Convert.ini"), "[CONVERT]\nType=2\nColor=5\n");
  OpenWindow();
  // Two entries show that the list was filled for JPEG, so index 5 was judged against the right
  // list.
  EXPECT_EQ(Find<QComboBox>("ComboBoxColor")->count(), 2);
  EXPECT_EQ(Find<QComboBox>("ComboBoxColor")->currentIndex(), -1);
}

TEST_F(SettingsTest, TheColourChoiceSurvivesTheLanguageAtStart) {
  InstallLanguages();
  // The language is applied after the settings are read, so index 3 has to remain selected and
  // show its English text.
  WriteFile(QStringLiteral("Convert.ini"), "[CONVERT]\nType=1\nColor=3\n");
  OpenWindow();
  EXPECT_EQ(Find<QComboBox>("ComboBoxColor")->currentText(), QStringLiteral("32 Color"));
  EXPECT_EQ(window_->OptionsFromControls().Color, 3);
}

}  // namespace
}  // namespace ardenvale::app::test
