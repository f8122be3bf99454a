// The option pages: what each output format shows, the other show/hide and
// enable rules, the fill colour, and the position buttons' margins.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>

#include "app/widgets.h"
#include "engine/option_table.h"
#include "engine/options.h"
#include "tests/app/panels_test_util.h"

namespace ardenvale::app::test {
namespace {

// Works the option controls of a window and checks which dependent controls are shown, enabled or
// changed, and what OptionsFromControls then reports. Most tests pick an output format, tick a box
// or press a button, and then read the widgets back by object name. The window keeps its state
// within a test, so several tests step through formats in sequence to see what is kept and what is
// reset. Hidden and disabled are separate outcomes here: some rules remove a control from view,
// others only block its input.
class OptionPanelsTest : public PanelsTest {
 protected:
  QComboBox* Type() { return Find<QComboBox>("ComboBoxType"); }
  QComboBox* Com() { return Find<QComboBox>("ComboBoxCom"); }
  QCheckBox* Check(const char* name) { return Find<QCheckBox>(name); }
  QString Status() { return Find<QLabel>("StatusPaneInfo")->text(); }
};

TEST_F(OptionPanelsTest, EveryControlIsNamedAndAFreshWindowHidesTheDependentOnes) {
  // Name, hidden in a fresh window (output format: the source's). The pages
  // themselves are checked elsewhere.
  const std::pair<const char*, bool> controls[] = {{"LabelNormalSaveTo", false},
                                                   {"ComboBoxPath", false},
                                                   {"BtnSelPath", false},
                                                   {"LabelColor", false},
                                                   {"ComboBoxColor", false},
                                                   {"CheckBoxDPI", false},
                                                   {"SpinEditDPI", false},
                                                   {"LabelFormat", false},
                                                   {"ComboBoxType", false},
                                                   {"LabelQuality", true},
                                                   {"LabelCompression", true},
                                                   {"LabelMaxSize", true},
                                                   {"ComboBoxCom", true},
                                                   {"CheckBoxExif", false},
                                                   {"CheckBoxInOne", true},
                                                   {"LabelPaper", true},
                                                   {"ComboBoxPaper", true},
                                                   {"LabelMargin", true},
                                                   {"SpinEditMargin", true},
                                                   {"LabelCM", true},
                                                   {"CheckBoxIcoTran", true},
                                                   {"CheckBoxRotate", false},
                                                   {"ComboBoxRote", true},
                                                   {"CheckBoxResize", false},
                                                   {"PanelOptinSize", true},
                                                   {"RadioGroupResize", false},
                                                   {"Notebook1", false},
                                                   {"LabelScale", false},
                                                   {"RzSpinEditScale", false},
                                                   {"LabelWidth", false},
                                                   {"SpinEditWidth", false},
                                                   {"LabelHeight", false},
                                                   {"SpinEditHeight", false},
                                                   {"RadioGroupSize", false},
                                                   {"CheckBoxFill", true},
                                                   {"PanelColor", true},
                                                   {"RadioGroupBright", false},
                                                   {"LabelBright", true},
                                                   {"SpinEditBrightValue", true},
                                                   {"RadioGroupContrast", false},
                                                   {"LabelContrast", true},
                                                   {"SpinEditContrastValue", true},
                                                   {"CheckBoxShuiYin", false},
                                                   {"BtnSelFile", true},
                                                   {"BtnWriteText", true},
                                                   {"BtnSaveWM", true},
                                                   {"LabelWmSize", true},
                                                   {"PanelWM", true},
                                                   {"ImageWM", false},
                                                   {"RzGroupBoxPos", true},
                                                   {"RzGroupBoxSpace", true},
                                                   {"RzSpinEditLR", false},
                                                   {"RzSpinEditTB", false},
                                                   {"LabelWMTrans", true},
                                                   {"RzSpinEditTrans", true},
                                                   {"LabelWMScale", true},
                                                   {"RzSpinEditWMScale", true},
                                                   {"LabelWMScale2", true},
                                                   {"ComboBoxView", false},
                                                   {"LabelOutputSize", false},
                                                   {"ImageViewPreview", false},
                                                   {"PanelProgress", true},
                                                   {"ProgressBarPreview", false},
                                                   {"PanelPreviewTop", false}};
  // isHidden looks at the widget's own hidden flag and not at its parents. A control can therefore
  // be listed as not hidden although a hidden panel around it keeps it off the screen.
  for (const auto& [name, hidden] : controls) {
    QWidget* w = Find<QWidget>(name);
    // A missing name has to stop the test here, since the next line uses the pointer.
    ASSERT_NE(w, nullptr) << name;
    EXPECT_EQ(w->isHidden(), hidden) << name;
  }
  for (int tag = 1; tag <= 9; ++tag) {
    auto* b = window_->findChild<QToolButton*>(QStringLiteral("BtnPos%1").arg(tag));
    ASSERT_NE(b, nullptr) << tag;
    // Position 5, the middle one, is the only button pressed in a fresh window.
    EXPECT_EQ(b->isChecked(), tag == 5);
  }
  // The DPI field is in view from the start, as the table says, but takes no input until its box
  // is ticked.
  EXPECT_FALSE(Find<QWidget>("SpinEditDPI")->isEnabled());
  // The middle position leaves no margin to set.
  EXPECT_FALSE(Find<QWidget>("RzSpinEditLR")->isEnabled());
  EXPECT_FALSE(Find<QWidget>("RzSpinEditTB")->isEnabled());
}

// Per output format: the controls shown, the second list and the status hint.
TEST_F(OptionPanelsTest, EveryOptionRowHasItsControlWithTheRowsRange) {
  for (const engine::TOptionSpec& spec : engine::OptionSpecs()) {
    // Option rows without a control name have no widget to compare.
    if (!spec.Control) continue;
    QWidget* control = window_->findChild<QWidget*>(QLatin1String(spec.Control));
    ASSERT_NE(control, nullptr) << spec.Control;
    // Only spin boxes have a range to compare. For other kinds of control the test goes no further
    // than checking that the widget exists.
    if (auto* spin = qobject_cast<QSpinBox*>(control)) {
      // The limits, step and starting value must agree with the option table. If one is changed in
      // the table or the panel alone, the test fails and prints the control's name.
      EXPECT_EQ(spin->minimum(), spec.Min) << spec.Control;
      EXPECT_EQ(spin->maximum(), spec.Max) << spec.Control;
      EXPECT_EQ(spin->singleStep(), spec.Step) << spec.Control;
      EXPECT_EQ(spin->value(), spec.Default) << spec.Control;
    }
  }
}

TEST_F(OptionPanelsTest, OutputFormatShowsItsControls) {
  struct Case {
    int type;
    const char* shown;  // letters: m merge, p paper, g margin, i icon, q quality,
                        // c compression, x second list, e EXIF
    int entries;        // second list length
    // Where entries is 0 this is -1 and is not compared, because the second list is hidden for
    // that format.
    int selected;       // stored entry of a fresh start
    const char* status;
  };
  // For PDF, "mpgcx" means merge, paper, margin, the compression label and a second list of 6
  // entries with index 4 selected. BMP comes first because a fresh window already stands on the
  // source's format: Qt sends no change when the current index is set again, so picking that
  // format second is a real switch.
  const Case cases[] = {
      {engine::ofBMP, "", 0, -1, "MS_Ready"},
      {engine::ofOriginal, "e", 0, -1, "MS_ForOriginal"},
      {engine::ofJPEG, "qxe", 19, 16, "MS_Ready"},
      {engine::ofPNG, "cx", 10, 5, "MS_Ready"},
      {engine::ofGIF, "", 0, -1, "MS_ForGif"},
      {engine::ofTIFF, "mcx", 10, 1, "MS_Ready"},
      {engine::ofPCX, "", 0, -1, "MS_Ready"},
      {engine::ofJP2, "cx", 19, 6, "MS_Ready"},
      {engine::ofJ2K, "cx", 19, 6, "MS_Ready"},
      {engine::ofDCX, "m", 0, -1, "MS_Ready"},
      {engine::ofWBMP, "", 0, -1, "MS_Ready"},
      {engine::ofPDF, "mpgcx", 6, 4, "MS_ForPDF"},
      {engine::ofPS, "mpcx", 4, 3, "MS_Ready"},
      {engine::ofICON, "mix", 9, 0, "MS_Ready"},
      {engine::ofWEBP, "qx", 20, 13, "MS_Ready"},
      {engine::ofAVIF, "qx", 19, 10, "MS_Ready"},
  };
  // One window goes through all the formats, so each case also checks that the controls of the
  // previous one disappear. PS follows PDF and has no "g", so the margin controls PDF showed must
  // be hidden again.
  for (const Case& c : cases) {
    // Adds the format's name to any failure in this round, since the expectations themselves do
    // not print it.
    SCOPED_TRACE(engine::OutputFormatEntry(c.type));
    // The format constant is used as the row of the format list, so the two must keep the same
    // order.
    Type()->setCurrentIndex(c.type);
    const QString on = QString::fromLatin1(c.shown);
    // Every letter is checked both ways: a letter missing from the string requires its controls to
    // be hidden.
    EXPECT_EQ(Shown("CheckBoxInOne"), on.contains('m'));
    EXPECT_EQ(Shown("ComboBoxPaper"), on.contains('p'));
    EXPECT_EQ(Shown("LabelPaper"), on.contains('p'));
    for (const char* name : {"SpinEditMargin", "LabelMargin", "LabelCM"})
      EXPECT_EQ(Shown(name), on.contains('g')) << name;
    EXPECT_EQ(Shown("LabelMaxSize"), on.contains('i'));
    EXPECT_EQ(Shown("CheckBoxIcoTran"), on.contains('i'));
    // The quality and compression labels are separate widgets that go with the same second list,
    // so JPEG shows the one and PNG the other.
    EXPECT_EQ(Shown("LabelQuality"), on.contains('q'));
    EXPECT_EQ(Shown("LabelCompression"), on.contains('c'));
    EXPECT_EQ(Shown("ComboBoxCom"), on.contains('x'));
    EXPECT_EQ(Shown("CheckBoxExif"), on.contains('e'));
    if (c.entries > 0) {
      // The list is refilled for each format, so both its length and its selected row have to
      // change with it. JPEG has 19 entries with row 16 selected, and PNG then has 10 with row 5.
      EXPECT_EQ(Com()->count(), c.entries);
      EXPECT_EQ(Com()->currentIndex(), c.selected);
    }
    EXPECT_EQ(Status(), Msg(c.status));
    // Resizing is offered for every format but icons.
    EXPECT_EQ(Shown("CheckBoxResize"), c.type != engine::ofICON);
  }
}

TEST_F(OptionPanelsTest, IconUnticksResizingAndPngShowsItAgainUnticked) {
  Type()->setCurrentIndex(engine::ofPNG);
  // The tick has to be set under a format that offers resizing, so that the switch to icons has
  // something to clear.
  Check("CheckBoxResize")->setChecked(true);
  EXPECT_TRUE(Shown("PanelOptinSize"));
  Type()->setCurrentIndex(engine::ofICON);
  // Choosing icons clears the tick itself and does not just hide the box. Otherwise the options
  // would still ask for a resize the user can no longer see.
  EXPECT_FALSE(Check("CheckBoxResize")->isChecked());
  EXPECT_FALSE(Shown("CheckBoxResize"));
  EXPECT_FALSE(Shown("PanelOptinSize"));
  EXPECT_FALSE(window_->OptionsFromControls().Resize);
  Type()->setCurrentIndex(engine::ofPNG);
  EXPECT_TRUE(Shown("CheckBoxResize"));
  // Going back to PNG shows the box but does not restore the earlier tick. The merge box, tested
  // further down, behaves differently.
  EXPECT_FALSE(Check("CheckBoxResize")->isChecked());
}

TEST_F(OptionPanelsTest, SecondListKeepsEachFormatsChoice) {
  Type()->setCurrentIndex(engine::ofPDF);
  // Moves PDF off its starting row 4, so that finding row 5 at the end proves the choice was
  // remembered.
  Com()->setCurrentIndex(5);  // PDF_JPEG
  Type()->setCurrentIndex(engine::ofJPEG);
  EXPECT_FALSE(Shown("ComboBoxPaper"));
  EXPECT_FALSE(Shown("SpinEditMargin"));
  EXPECT_TRUE(Shown("LabelQuality"));
  EXPECT_FALSE(Shown("LabelCompression"));
  // The rows now belong to JPEG. Its selection is still the starting one, "90" at row 16, so the
  // PDF choice of row 5 has not leaked into it.
  EXPECT_EQ(Com()->itemText(0), QStringLiteral("10"));
  EXPECT_EQ(Com()->currentText(), QStringLiteral("90"));
  // Row 3 is "25", the text expected when the test returns to JPEG.
  Com()->setCurrentIndex(3);
  // JP2 and J2K share their key.
  Type()->setCurrentIndex(engine::ofJP2);
  // Row 12 differs from the starting row 6 of both formats, so seeing it under J2K shows that the
  // value set for JP2 is shared.
  Com()->setCurrentIndex(12);
  Type()->setCurrentIndex(engine::ofJ2K);
  EXPECT_EQ(Com()->currentIndex(), 12);
  Type()->setCurrentIndex(engine::ofJPEG);
  EXPECT_EQ(Com()->currentText(), QStringLiteral("25"));
  Type()->setCurrentIndex(engine::ofPDF);
  // The PDF choice has survived four other format selections, each of which refilled the same
  // combo box.
  EXPECT_EQ(Com()->currentText(), QStringLiteral("PDF_JPEG"));
  const engine::TConvertOptions o = window_->OptionsFromControls();
  // The options carry the row chosen for each format and not just for the one on display; JPEG and
  // JP2000 are read here while PDF is selected.
  EXPECT_EQ(o.PDF_Com, 5);
  EXPECT_EQ(o.JPEG_Com, 3);
  EXPECT_EQ(o.JP2000_Com, 12);
}

TEST_F(OptionPanelsTest, MergeTickStaysWhileHidden) {
  Type()->setCurrentIndex(engine::ofTIFF);
  Check("CheckBoxInOne")->setChecked(true);
  Type()->setCurrentIndex(engine::ofPNG);
  EXPECT_FALSE(Shown("CheckBoxInOne"));
  // The hidden box keeps its tick, so code that reads only the tick cannot tell whether the
  // current format offers merging.
  EXPECT_TRUE(Check("CheckBoxInOne")->isChecked());
  Type()->setCurrentIndex(engine::ofTIFF);
  EXPECT_TRUE(Shown("CheckBoxInOne"));
  // The tick is the one set at the start; nothing has ticked the box again since.
  EXPECT_TRUE(Check("CheckBoxInOne")->isChecked());
}

TEST_F(OptionPanelsTest, JpegGroupKeepsGreyAndTurnsOtherDepthsToTrueColour) {
  auto* colour = Find<QComboBox>("ComboBoxColor");
  Type()->setCurrentIndex(engine::ofBMP);
  // The depth is picked by its text because the list's rows differ between formats.
  colour->setCurrentText(QStringLiteral("Gray scale"));
  Type()->setCurrentIndex(engine::ofJPEG);
  // JPEG cuts the colour list down to two entries. A choice that is in the short list must carry
  // over by its meaning.
  EXPECT_EQ(colour->count(), 2);
  EXPECT_EQ(colour->currentText(), QStringLiteral("Gray scale"));
  EXPECT_EQ(window_->OptionsFromControls().ColourPosition(), 1);
  Type()->setCurrentIndex(engine::ofBMP);
  // This depth is not in the short list, so the switch to JPEG has to replace it, and true colour
  // is the replacement.
  colour->setCurrentText(QStringLiteral("16 Color"));
  Type()->setCurrentIndex(engine::ofJPEG);
  EXPECT_EQ(colour->currentText(), QStringLiteral("True color"));
  // A position of 7 cannot be a row of a two-entry list, so the stored value does not come from
  // the visible row index. Code that used the combo box's current index here would store the wrong
  // depth.
  EXPECT_EQ(window_->OptionsFromControls().ColourPosition(), 7);
}

TEST_F(OptionPanelsTest, OtherRulesShowHideAndEnable) {
  Check("CheckBoxDPI")->setChecked(true);
  EXPECT_TRUE(Find<QSpinBox>("SpinEditDPI")->isEnabled());
  Check("CheckBoxDPI")->setChecked(false);
  // Unticking disables the field again. This rule never hides it, unlike the rotation rule below.
  EXPECT_FALSE(Find<QSpinBox>("SpinEditDPI")->isEnabled());

  Check("CheckBoxRotate")->setChecked(true);
  EXPECT_TRUE(Shown("ComboBoxRote"));
  Check("CheckBoxRotate")->setChecked(false);
  EXPECT_FALSE(Shown("ComboBoxRote"));

  auto* resize = Find<TRadioGroup>("RadioGroupResize");
  auto* fit = Find<TRadioGroup>("RadioGroupSize");
  auto* notebook = Find<QStackedWidget>("Notebook1");
  // The kind of resize is chosen while the options are still hidden, and the page must already
  // match it when the tick brings the panel into view.
  resize->SetItemIndex(1);
  Check("CheckBoxResize")->setChecked(true);
  EXPECT_TRUE(Shown("PanelOptinSize"));
  // The visible page has the same number as the selected radio item, so the pages and the items
  // must stay in the same order.
  EXPECT_EQ(notebook->currentIndex(), 1);
  resize->SetItemIndex(0);
  EXPECT_EQ(notebook->currentIndex(), 0);
  // Only the fit choice at index 2 is expected to show the fill box and its colour panel. Going on
  // to index 1 must hide both again.
  fit->SetItemIndex(2);
  EXPECT_TRUE(Shown("CheckBoxFill"));
  EXPECT_TRUE(Shown("PanelColor"));
  fit->SetItemIndex(1);
  EXPECT_FALSE(Shown("CheckBoxFill"));
  EXPECT_FALSE(Shown("PanelColor"));

  for (const char* group : {"RadioGroupBright", "RadioGroupContrast"}) {
    // QLatin1String compares the characters, whereas comparing the two char pointers would depend
    // on where the literals are stored.
    const bool bright = QLatin1String(group) == QLatin1String("RadioGroupBright");
    const char* value = bright ? "SpinEditBrightValue" : "SpinEditContrastValue";
    const char* label = bright ? "LabelBright" : "LabelContrast";
    // The value and its label start hidden, so index 0 has to bring them into view; index 1 keeps
    // them and index 2 hides them again.
    for (int index : {0, 1, 2}) {
      Find<TRadioGroup>(group)->SetItemIndex(index);
      EXPECT_EQ(Shown(value), index < 2) << group << index;
      EXPECT_EQ(Shown(label), index < 2) << group << index;
    }
  }

  // The same names serve both loops below, so a control that appears with the tick but fails to
  // disappear with it is caught.
  const char* watermarkControls[] = {"BtnSelFile",      "BtnWriteText",  "BtnSaveWM",
                                     "PanelWM",         "RzGroupBoxPos", "RzGroupBoxSpace",
                                     "RzSpinEditTrans", "LabelWMTrans",  "RzSpinEditWMScale",
                                     "LabelWMScale",    "LabelWmSize",   "LabelWMScale2"};
  Check("CheckBoxShuiYin")->setChecked(true);
  for (const char* name : watermarkControls) EXPECT_TRUE(Shown(name)) << name;
  Check("CheckBoxShuiYin")->setChecked(false);
  for (const char* name : watermarkControls) EXPECT_FALSE(Shown(name)) << name;
}

TEST_F(OptionPanelsTest, FillColourDialogStartsAtTheColourAndOkTakesIt) {
  auto* panel = Find<TColorPanel>("PanelColor");
  panel->SetColor(QColor(10, 20, 30));
  // In hexadecimal 200, 100 and 50 are C8, 64 and 32. Red goes into the low byte, so the option
  // must read 0x003264C8; swapping red and blue would give 0x00C86432.
  dialogs_->ColorAnswer = QColor(200, 100, 50);
  emit panel->clicked();
  // The next line reads the first recorded colour, so the test must stop here if the dialog was
  // not asked exactly once.
  ASSERT_EQ(dialogs_->ColorAsked.size(), 1);
  EXPECT_EQ(dialogs_->ColorAsked[0], QColor(10, 20, 30));
  EXPECT_EQ(panel->Color(), QColor(200, 100, 50));
  // TColor is $00BBGGRR.
  EXPECT_EQ(window_->OptionsFromControls().FillColor, 0x003264C8u);
  // With no answer set the dialog counts as cancelled, and the panel has to keep the colour
  // accepted before.
  dialogs_->ColorAnswer.reset();
  emit panel->clicked();
  EXPECT_EQ(panel->Color(), QColor(200, 100, 50));
}

TEST_F(OptionPanelsTest, PositionButtonsEnableMarginsTowardAnEdgeOnly) {
  auto* lr = Find<QSpinBox>("RzSpinEditLR");
  auto* tb = Find<QSpinBox>("RzSpinEditTB");
  // Tag, LR enabled, TB enabled.
  const std::tuple<int, bool, bool> cases[] = {
      {1, true, true},  {2, false, true}, {3, true, true},  {4, true, false}, {5, false, false},
      {6, true, false}, {7, true, true},  {8, false, true}, {9, true, true}};
  // The tags run row by row through a three by three grid. Positions 2 and 8 are centred across
  // the width and need no left or right margin, 4 and 6 are centred in height and need no top or
  // bottom margin, and 5 needs neither.
  for (const auto& [tag, lrOn, tbOn] : cases) {
    SCOPED_TRACE(tag);
    // Start from a corner so every field holds a value.
    Find<QToolButton>("BtnPos1")->click();
    // The values must be set after the corner is pressed: the previous round may have left a field
    // disabled and at 0, and only a corner enables both.
    lr->setValue(40);
    tb->setValue(60);
    auto* button = window_->findChild<QToolButton*>(QStringLiteral("BtnPos%1").arg(tag));
    button->click();
    // In the first round the same button is pressed twice running; it has to stay checked and
    // leave 40 and 60 in place.
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(lr->isEnabled(), lrOn);
    EXPECT_EQ(tb->isEnabled(), tbOn);
    // A margin that does not apply is set to 0 as well as disabled. For position 2 the fields read
    // 0 and 60, for position 4 they read 40 and 0.
    EXPECT_EQ(lr->value(), lrOn ? 40 : 0);
    EXPECT_EQ(tb->value(), tbOn ? 60 : 0);
    // The option stores the button's tag itself, from 1 to 9, and not an index from zero.
    EXPECT_EQ(window_->OptionsFromControls().ShuiYinPos, tag);
    // Only the pressed button shows the marker.
    for (int other = 1; other <= 9; ++other)
      EXPECT_EQ(
          window_->findChild<QToolButton*>(QStringLiteral("BtnPos%1").arg(other))->text().isEmpty(),
          other != tag);
  }
}

}  // namespace
}  // namespace ardenvale::app::test
