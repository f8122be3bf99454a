// The text watermark editor: the rendered image of a fixed font (size and
// placement of the ink, not its anti-aliasing), the background's opacity,
// the dialog's controls and rules, the composition kept across openings,
// and the rendering becoming the watermark of the main window.

#include <QCheckBox>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include "app/frm_text_watermark.h"
#include "app/image_view.h"
#include "app/text_watermark.h"
#include "app/vector_view.h"
#include "app/widgets.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/image_io.h"
#include "tests/app/panels_test_util.h"

namespace ardenvale::app::test {
namespace {

// DejaVu Sans from fonts-dejavu-core, in font units of its 2048-unit em:
// ascender 1901, descender 483; "H" is 1540 wide with ink from x 201 to
// 1339 and from the baseline up to 1493.
constexpr char kFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr double kEm = 2048;
constexpr double kAscender = 1901;
constexpr double kDescender = 483;
constexpr double kAdvanceH = 1540;
constexpr double kInkLeftH = 201;
constexpr double kInkRightH = 1339;
constexpr double kInkTopH = 1493;

QString FixedFace() {
  static const QString face = [] {
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kFontFile));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.front();
  }();
  return face;
}

// The rectangle of pixels whose alpha is at least Threshold; empty when none.
QRect Ink(const TPxBitmap& image, int threshold = 128) {
  QRect ink;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x)
      if (image.Alpha(x, y) >= threshold) ink |= QRect(x, y, 1, 1);
  return ink;
}

// Each edge of Actual within Tolerance pixels of Expected (a rectangle of
// real edges: left, top, right, bottom).
void ExpectEdges(const QRect& actual, const QRectF& expected, double tolerance = 1.5) {
  EXPECT_NEAR(actual.left(), expected.left(), tolerance) << "left";
  EXPECT_NEAR(actual.top(), expected.top(), tolerance) << "top";
  EXPECT_NEAR(actual.right() + 1, expected.right(), tolerance) << "right";
  EXPECT_NEAR(actual.bottom() + 1, expected.bottom(), tolerance) << "bottom";
}

TTextObject Letter(const QString& text, double x, double y, int points, QColor colour) {
  TTextObject o;
  o.Text = text;
  o.Face = FixedFace();
  o.Size = points;
  o.Color = colour;
  o.Pos = QPointF(x, y);
  return o;
}

class TextWatermarkRenderTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (FixedFace().isEmpty()) GTEST_FAIL() << kFontFile << " (fonts-dejavu-core) is missing";
  }
};

// The share of the pixels along one edge of Ink, a pixel inside it, whose
// alpha is at least 128: near 1 where a stroke runs along that edge.
double EdgeCoverage(const TPxBitmap& image, const QRect& ink, Qt::Edge edge) {
  int inked = 0, all = 0;
  const bool row = edge == Qt::TopEdge || edge == Qt::BottomEdge;
  const int fixed = edge == Qt::TopEdge      ? ink.top() + 1
                    : edge == Qt::BottomEdge ? ink.bottom() - 1
                    : edge == Qt::LeftEdge   ? ink.left() + 1
                                             : ink.right() - 1;
  for (int i = row ? ink.left() : ink.top(); i <= (row ? ink.right() : ink.bottom()); ++i) {
    ++all;
    if ((row ? image.Alpha(i, fixed) : image.Alpha(fixed, i)) >= 128) ++inked;
  }
  return all ? static_cast<double>(inked) / all : 0;
}

// "L" at 24 points (32 pixels an em): its ink lies where the font's metrics
// put it, one ascender below the object's top, and a turn goes about the
// box's centre in its direction: the stem on the left and the foot at the
// bottom move to the bottom and right (anticlockwise) or the top and left.
TEST_F(TextWatermarkRenderTest, InkOfAFixedFontLiesWhereItsMetricsPutIt) {
  // "L": 1141 wide, ink from x 201 to 1130 and from the baseline up to 1493.
  constexpr double kAdvanceL = 1141, kInkLeftL = 201, kInkRightL = 1130, kInkTopL = 1493;
  const double px = 32, s = px / kEm;
  const double x = 20, y = 10;
  const double baseline = y + kAscender * s;
  const QRectF plain(QPointF(x + kInkLeftL * s, baseline - kInkTopL * s),
                     QPointF(x + kInkRightL * s, baseline));
  // The box is one advance wide and ascender plus descender high; a quarter
  // turn anticlockwise about its centre maps (dx, dy) to (dy, -dx).
  const QPointF centre(x + kAdvanceL * s / 2, y + (kAscender + kDescender) * s / 2);
  const QRectF r = plain.translated(-centre);
  const QRectF anticlockwise =
      QRectF(QPointF(r.top(), -r.right()), QPointF(r.bottom(), -r.left())).translated(centre);
  const QRectF clockwise =
      QRectF(QPointF(-r.bottom(), r.left()), QPointF(-r.top(), r.right())).translated(centre);
  struct Case {
    const char* what;
    double angle;
    QRectF ink;
    std::vector<Qt::Edge> strokes;  // edges a stroke runs along
  };
  const Case cases[] = {
      {"upright", 0, plain, {Qt::LeftEdge, Qt::BottomEdge}},
      {"a quarter turn anticlockwise", 90, anticlockwise, {Qt::BottomEdge, Qt::RightEdge}},
      {"a quarter turn clockwise", -90, clockwise, {Qt::TopEdge, Qt::LeftEdge}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TComposition composition;
    TTextObject letter = Letter(QStringLiteral("L"), x, y, 24, Qt::black);
    letter.Angle = c.angle;
    composition.Objects.push_back(letter);
    TPxBitmap image;
    ASSERT_TRUE(RenderComposition(composition, image));
    EXPECT_EQ(image.Width(), 200);
    EXPECT_EQ(image.Height(), 50);
    ASSERT_TRUE(image.HasAlphaChannel());
    const QRect ink = Ink(image);
    ExpectEdges(ink, c.ink);
    for (Qt::Edge edge : {Qt::TopEdge, Qt::BottomEdge, Qt::LeftEdge, Qt::RightEdge}) {
      const bool stroke = std::find(c.strokes.begin(), c.strokes.end(), edge) != c.strokes.end();
      if (stroke)
        EXPECT_GT(EdgeCoverage(image, ink, edge), 0.85) << "edge " << edge;
      else
        EXPECT_LT(EdgeCoverage(image, ink, edge), 0.5) << "edge " << edge;
    }
    // Away from the letter the background is fully transparent.
    EXPECT_EQ(image.Alpha(150, 25), 0);
    EXPECT_EQ(image.Alpha(0, 0), 0);
  }
}

TEST_F(TextWatermarkRenderTest, ShadowUnderlineAndBoldChangeTheInk) {
  auto render = [](const TTextObject& object, TPxBitmap& image) {
    TComposition composition;
    composition.Objects.push_back(object);
    EXPECT_TRUE(RenderComposition(composition, image));
  };
  const TTextObject base = Letter(QStringLiteral("H"), 20, 10, 24, Qt::black);
  TPxBitmap plain;
  render(base, plain);
  const QRect plainInk = Ink(plain);
  ASSERT_FALSE(plainInk.isEmpty());
  const int row = plainInk.center().y();

  // The shadow: a half-transparent copy two pixels right and down.
  TTextObject shadowed = base;
  shadowed.Shadow = true;
  ASSERT_EQ(ShadowOffset(shadowed), 2);
  TPxBitmap shadow;
  render(shadowed, shadow);
  EXPECT_EQ(Ink(shadow, 200), plainInk);
  const int beyond = plainInk.right() + 2;
  EXPECT_EQ(plain.Alpha(beyond, row), 0);
  EXPECT_GE(shadow.Alpha(beyond, row), 100);
  EXPECT_LE(shadow.Alpha(beyond, row), 140);
  EXPECT_EQ(shadow.Alpha(beyond + 2, row), 0);

  // The underline runs below the baseline along the advance.
  TTextObject underlined = base;
  underlined.Underline = true;
  TPxBitmap underline;
  render(underlined, underline);
  const QRect underlineInk = Ink(underline);
  EXPECT_GT(underlineInk.bottom(), plainInk.bottom());
  EXPECT_LE(underlineInk.bottom(), plainInk.bottom() + 5);
  EXPECT_LE(underlineInk.left(), 21);

  // Bold strokes are wider.
  TTextObject boldObject = base;
  boldObject.Bold = true;
  TPxBitmap bold;
  render(boldObject, bold);
  EXPECT_GT(Ink(bold).width(), plainInk.width());
}

TEST_F(TextWatermarkRenderTest, BackgroundOpacityAndTextInTheBackgroundColour) {
  // No text, opacity 128, red: a red rectangle of the layer's size, half
  // transparent everywhere.
  TComposition red;
  red.Color = QColor(255, 0, 0);
  red.Opacity = 128;
  TPxBitmap image;
  ASSERT_TRUE(RenderComposition(red, image));
  EXPECT_EQ(image.Width(), 200);
  EXPECT_EQ(image.Height(), 50);
  for (const QPoint p : {QPoint(0, 0), QPoint(199, 49), QPoint(100, 25)}) {
    EXPECT_EQ(image.Pixel(p.x(), p.y()), MakeRGB(255, 0, 0));
    EXPECT_EQ(image.Alpha(p.x(), p.y()), 128);
  }

  // Black text over it: drawn over the background, so no pixel gets more
  // transparent than the background, and its edges blend red into black.
  red.Objects.push_back(Letter(QStringLiteral("H"), 20, 10, 24, Qt::black));
  ASSERT_TRUE(RenderComposition(red, image));
  int opaque = 0, blended = 0;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const uint8_t a = image.Alpha(x, y);
      ASSERT_GE(a, 128) << x << "," << y;
      const TRGB p = image.Pixel(x, y);
      ASSERT_EQ(p.g, 0);
      ASSERT_EQ(p.b, 0);
      if (a == 255 && p.r == 0) ++opaque;
      if (a > 128 && a < 255) ++blended;
    }
  EXPECT_GT(opaque, 50);
  EXPECT_GT(blended, 10);

  // White text on a white background of opacity 0 stays opaque: the
  // background is made transparent before the text is drawn. Inside a stem
  // the text's colour is exact.
  TComposition white;
  white.Width = 120;
  white.Height = 60;
  white.Objects.push_back(Letter(QStringLiteral("H"), 20, 10, 24, Qt::white));
  TComposition green = white;
  green.Objects[0].Color = QColor(10, 200, 30);
  for (const TComposition& c : {white, green}) {
    ASSERT_TRUE(RenderComposition(c, image));
    EXPECT_EQ(image.Width(), 120);
    EXPECT_EQ(image.Height(), 60);
    const QRect ink = Ink(image);
    ASSERT_FALSE(ink.isEmpty());
    // The left stem is three pixels wide: some pixel of it is fully covered.
    int covered = -1;
    for (int x = ink.left(); x <= ink.left() + 3 && covered < 0; ++x)
      if (image.Alpha(x, ink.center().y()) == 255) covered = x;
    ASSERT_GE(covered, 0);
    const QColor& colour = c.Objects[0].Color;
    EXPECT_EQ(image.Pixel(covered, ink.center().y()),
              MakeRGB(static_cast<uint8_t>(colour.red()), static_cast<uint8_t>(colour.green()),
                      static_cast<uint8_t>(colour.blue())));
    EXPECT_EQ(image.Alpha(110, 5), 0);
  }
}

class TextCompositionTest : public TextWatermarkRenderTest {};

TEST_F(TextCompositionTest, FileKeepsTheLayerAndObjectsAndRejectsForeignFiles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TComposition c;
  c.Width = 321;
  c.Height = 77;
  c.Color = QColor(1, 2, 3);
  c.Opacity = 99;
  TTextObject o = Letter(QStringLiteral("two\nlines"), 4.5, -3, 17, QColor(200, 100, 50));
  o.Face = QStringLiteral("Some Face");
  o.Bold = o.Underline = o.Shadow = true;
  o.Angle = -35;
  c.Objects.push_back(o);
  c.Objects.push_back(Letter(QStringLiteral("x"), 0, 0, 8, Qt::black));
  const QString path = dir.filePath(QStringLiteral("Wobj.w"));
  ASSERT_TRUE(SaveComposition(path, c));
  TComposition back;
  ASSERT_TRUE(LoadComposition(path, back));
  EXPECT_EQ(back.Width, 321);
  EXPECT_EQ(back.Height, 77);
  EXPECT_EQ(back.Color, QColor(1, 2, 3));
  EXPECT_EQ(back.Opacity, 99);
  ASSERT_EQ(back.Objects.size(), 2u);
  const TTextObject& b = back.Objects[0];
  EXPECT_EQ(b.Text, o.Text);
  EXPECT_EQ(b.Face, o.Face);
  EXPECT_EQ(b.Size, 17);
  EXPECT_EQ(b.Color, o.Color);
  EXPECT_TRUE(b.Bold && b.Underline && b.Shadow);
  EXPECT_FALSE(b.Italic);
  EXPECT_EQ(b.Angle, -35);
  EXPECT_EQ(b.Pos, QPointF(4.5, -3));

  // Values out of range are limited; other files are not taken.
  struct Case {
    const char* what;
    QByteArray content;
    bool loads;
  };
  const Case cases[] = {
      {"limits",
       R"({"kind":"ardenvale-text-watermark","layer":{"width":9000,"height":-4,"opacity":700},
           "objects":[{"kind":"text","text":"a","size":100000,"angle":400},{"kind":"line"}]})",
       true},
      {"not JSON", "\x89PNG\r\n", false},
      {"another kind", R"({"kind":"something else","layer":{}})", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(k.content);
    f.close();
    TComposition loaded = c;
    EXPECT_EQ(LoadComposition(path, loaded), k.loads);
    if (!k.loads) {
      EXPECT_EQ(loaded.Width, 321);
      continue;
    }
    EXPECT_EQ(loaded.Width, kLayerMaxSize);
    EXPECT_EQ(loaded.Height, kLayerMinSize);
    EXPECT_EQ(loaded.Opacity, 255);
    ASSERT_EQ(loaded.Objects.size(), 1u);
    EXPECT_EQ(loaded.Objects[0].Size, kMaxFontSize);
    EXPECT_EQ(loaded.Objects[0].Angle, kMaxAngle);
  }
  EXPECT_FALSE(LoadComposition(dir.filePath(QStringLiteral("missing")), c));
}

// --- the dialog

class TextWatermarkEditorTest : public PanelsTest {
 protected:
  void SetUp() override {
    PanelsTest::SetUp();
    if (FixedFace().isEmpty()) GTEST_FAIL() << kFontFile << " (fonts-dejavu-core) is missing";
  }
  // Opens the editor from BtnWriteText; Act works on it and says whether it
  // closes with OK (through the OK button).
  void Edit(const std::function<void(TFrmTextWatermark&)>& act, bool ok = true) {
    dialogs_->TextWatermarkAnswer = [act, ok](TFrmTextWatermark& editor) {
      act(editor);
      editor.findChild<QPushButton*>(QLatin1String(ok ? "BtnOk" : "BtnCancel"))->click();
      return editor.result() == QDialog::Accepted;
    };
    Find<QToolButton>("BtnWriteText")->click();
  }
  template <typename T>
  static T* In(TFrmTextWatermark& editor, const char* name) {
    return editor.findChild<T*>(QLatin1String(name));
  }
  // The tool bar set to the fixed font at Points, then a text put at Point.
  static int PutText(TFrmTextWatermark& editor, const QPointF& point, const QString& text,
                     int points = 24) {
    // Done with the object before, so the tool bar changes only the new one.
    editor.View().EndTextEditing();
    editor.View().SetSelected({});
    In<QFontComboBox>(editor, "FontComboBoxName")->setCurrentFont(QFont(FixedFace()));
    In<QSpinBox>(editor, "SpinEditFontSize")->setValue(points);
    In<QToolButton>(editor, "BtnAdd")->setChecked(true);
    TVectorView& view = editor.View();
    const int index = view.PutText(point);
    QTest::keyClicks(view.TextEditor(), text);
    return index;
  }
  QString CompositionFile() { return HomePath(QStringLiteral("Temp/Wobj.w")); }
};

TEST_F(TextWatermarkEditorTest, OpensANewCompositionWithTheLanguageAndDefaults) {
  QString caption;
  Edit(
      [&](TFrmTextWatermark& e) {
        caption = e.windowTitle();
        EXPECT_EQ(In<QSpinBox>(e, "SpinEditWidth")->value(), 200);
        EXPECT_EQ(In<QSpinBox>(e, "SpinEditHeight")->value(), 50);
        EXPECT_EQ(In<QSpinBox>(e, "SpinEditTran")->value(), 0);
        EXPECT_EQ(In<TColorPanel>(e, "PanelColor")->Color(), QColor(Qt::white));
        EXPECT_EQ(In<TColorComboBox>(e, "ColorComboBoxFont")->Color(), QColor(Qt::black));
        EXPECT_FALSE(In<QCheckBox>(e, "CheckBoxShadow")->isChecked());
        EXPECT_EQ(e.View().MouseMode(), TVectorView::miObjectSelect);
        EXPECT_EQ(e.View().ObjectCount(), 0);
        EXPECT_EQ(e.View().Composition().Width, 200);
        EXPECT_EQ(e.font().family(), QStringLiteral("Tahoma"));
        // English texts.
        EXPECT_EQ(In<QToolButton>(e, "BtnAdd")->text(), QStringLiteral("Add text"));
        EXPECT_EQ(In<QPushButton>(e, "BtnOk")->text(), QStringLiteral("OK"));
        EXPECT_EQ(In<QLabel>(e, "LabelTran")->text(), QStringLiteral("Opacity"));
        EXPECT_EQ(In<QCheckBox>(e, "CheckBoxShadow")->text(), QStringLiteral("Shadow"));
        // Every tool control names the property it changes.
        const std::pair<const char*, int> tags[] = {
            {"FontComboBoxName", 0}, {"SpinEditFontSize", 1}, {"ColorComboBoxFont", 2},
            {"BtnBold", 3},          {"BtnItalic", 3},        {"BtnfsUnderline", 3},
            {"SpinEditAngle", 4},    {"CheckBoxShadow", 5}};
        for (const auto& [name, tag] : tags)
          EXPECT_EQ(In<QWidget>(e, name)->property("Tag").toInt(), tag) << name;
      },
      false);
  EXPECT_EQ(dialogs_->TextWatermarkRuns, 1);
  EXPECT_EQ(caption, Find<QToolButton>("BtnWriteText")->toolTip());
  EXPECT_EQ(caption, QStringLiteral("Edit a text watermark"));

  Find<QAction>("PM_Chinese")->trigger();
  Edit(
      [&](TFrmTextWatermark& e) {
        caption = e.windowTitle();
        EXPECT_EQ(In<QToolButton>(e, "BtnAdd")->text(), QStringLiteral("添加文本"));
        EXPECT_EQ(e.font().family(), QStringLiteral("微软雅黑"));
      },
      false);
  EXPECT_EQ(caption, QStringLiteral("编辑文字水印"));
}

TEST_F(TextWatermarkEditorTest, OkWithNothingToRenderOrCancelChangesNothing) {
  TPxBitmap mark;
  ASSERT_TRUE(mark.Allocate(5, 6, px24RGB));
  window_->Watermark().Assign(mark);
  // An empty composition with opacity 0.
  Edit([](TFrmTextWatermark&) {});
  EXPECT_EQ(window_->WatermarkImage().Width(), 5);
  EXPECT_FALSE(QFileInfo::exists(CompositionFile()));
  // Text typed, then cancelled.
  Edit([](TFrmTextWatermark& e) { PutText(e, QPointF(5, 5), QStringLiteral("Hi")); }, false);
  EXPECT_EQ(window_->WatermarkImage().Width(), 5);
  EXPECT_FALSE(QFileInfo::exists(CompositionFile()));
}

TEST_F(TextWatermarkEditorTest, OkRendersTheWatermarkAndKeepsTheComposition) {
  Find<QCheckBox>("CheckBoxShuiYin")->setChecked(true);
  Edit([](TFrmTextWatermark& e) {
    In<QSpinBox>(e, "SpinEditWidth")->setValue(120);
    In<QSpinBox>(e, "SpinEditHeight")->setValue(60);
    EXPECT_EQ(e.View().Composition().Width, 120);
    EXPECT_EQ(e.View().Composition().Height, 60);
    auto* add = In<QToolButton>(e, "BtnAdd");
    const int index = PutText(e, QPointF(20, 10), QStringLiteral("H"));
    // Placing ends the placing mode; the object took the tool bar's values.
    EXPECT_FALSE(add->isChecked());
    EXPECT_EQ(e.View().MouseMode(), TVectorView::miObjectSelect);
    EXPECT_TRUE(e.View().Editing());
    EXPECT_EQ(e.View().Object(index).Face, FixedFace());
    EXPECT_EQ(e.View().Object(index).Size, 24);
    EXPECT_EQ(e.View().Selected(), QList<int>{index});
    // OK ends the in-place editing, so the typed text counts.
  });
  const TPxBitmap& wm = window_->WatermarkImage();
  ASSERT_EQ(wm.Width(), 120);
  ASSERT_EQ(wm.Height(), 60);
  const double s = 32 / kEm;
  ExpectEdges(Ink(wm), QRectF(QPointF(20 + kInkLeftH * s, 10 + (kAscender - kInkTopH) * s),
                              QPointF(20 + kInkRightH * s, 10 + kAscender * s)));
  EXPECT_EQ(Find<QLabel>("LabelWmSize")->text(), SizeText(QStringLiteral("120x60")));
  ASSERT_TRUE(Find<TImageView>("ImageWM")->HasImage());
  EXPECT_EQ(Find<TImageView>("ImageWM")->Image().size(), QSize(120, 60));
  ASSERT_TRUE(QFileInfo::exists(CompositionFile()));

  // Like a chosen image, the rendering is the watermark cache once the
  // window closes.
  CloseWindow();
  TPxBitmap cache;
  TImageIO io(&cache);
  ASSERT_TRUE(
      io.LoadFromFilePNG(QFile::encodeName(HomePath(QStringLiteral("Temp/Wpng.w"))).toStdString()));
  EXPECT_EQ(cache.Width(), 120);
  ASSERT_TRUE(cache.HasAlphaChannel());
  EXPECT_EQ(cache.Alpha(110, 5), 0);
  OpenWindow();
  EXPECT_EQ(window_->WatermarkImage().Width(), 120);

  // Reopening shows the confirmed composition with its last object chosen
  // and the tool bar showing that object.
  Edit(
      [](TFrmTextWatermark& e) {
        EXPECT_EQ(In<QSpinBox>(e, "SpinEditWidth")->value(), 120);
        EXPECT_EQ(In<QSpinBox>(e, "SpinEditHeight")->value(), 60);
        ASSERT_EQ(e.View().ObjectCount(), 1);
        EXPECT_EQ(e.View().Object(0).Text, QStringLiteral("H"));
        EXPECT_EQ(e.View().Selected(), QList<int>{0});
        EXPECT_EQ(In<QSpinBox>(e, "SpinEditFontSize")->value(), 24);
        EXPECT_EQ(In<QFontComboBox>(e, "FontComboBoxName")->currentFont().family(), FixedFace());
      },
      false);
}

TEST_F(TextWatermarkEditorTest, ToolBarChangesTheSelectedObjectsOnly) {
  Edit(
      [](TFrmTextWatermark& e) {
        TVectorView& view = e.View();
        const int a = PutText(e, QPointF(0, 0), QStringLiteral("A"), 12);
        view.EndTextEditing();
        view.SetSelected({});
        In<QToolButton>(e, "BtnBold")->setChecked(true);
        In<TColorComboBox>(e, "ColorComboBoxFont")->SetColor(QColor(Qt::red));
        const int b = PutText(e, QPointF(50, 0), QStringLiteral("B"), 20);
        const int c = PutText(e, QPointF(100, 0), QStringLiteral("C"), 30);
        view.EndTextEditing();
        ASSERT_EQ(view.ObjectCount(), 3);
        view.Object(a).Face = QStringLiteral("Face A");
        view.Object(a).Italic = true;

        // Two objects chosen: the size goes to both, each keeps its face,
        // colour and style; the third stays as it was.
        view.SetSelected({a, b});
        EXPECT_EQ(In<QSpinBox>(e, "SpinEditFontSize")->value(), 12);  // the first chosen
        EXPECT_TRUE(In<QToolButton>(e, "BtnItalic")->isChecked());
        In<QSpinBox>(e, "SpinEditFontSize")->setValue(40);
        EXPECT_EQ(view.Object(a).Size, 40);
        EXPECT_EQ(view.Object(b).Size, 40);
        EXPECT_EQ(view.Object(c).Size, 30);
        EXPECT_EQ(view.Object(a).Face, QStringLiteral("Face A"));
        EXPECT_EQ(view.Object(b).Face, FixedFace());
        EXPECT_TRUE(view.Object(a).Italic);
        EXPECT_FALSE(view.Object(b).Italic);
        EXPECT_EQ(view.Object(a).Color, QColor(Qt::black));
        EXPECT_EQ(view.Object(b).Color, QColor(Qt::red));

        // The style is built from the three buttons; the angle and shadow.
        In<QToolButton>(e, "BtnfsUnderline")->setChecked(true);
        EXPECT_TRUE(view.Object(a).Underline && view.Object(a).Italic);
        EXPECT_TRUE(view.Object(b).Underline && view.Object(b).Italic);
        In<QSpinBox>(e, "SpinEditAngle")->setValue(45);
        In<QCheckBox>(e, "CheckBoxShadow")->setChecked(true);
        EXPECT_EQ(view.Object(b).Angle, 45);
        EXPECT_TRUE(view.Object(b).Shadow);
        EXPECT_EQ(view.Object(c).Angle, 0);
        EXPECT_FALSE(view.Object(c).Shadow);

        // Choosing an object shows its values without changing it.
        view.SetSelected({c});
        EXPECT_EQ(In<QSpinBox>(e, "SpinEditFontSize")->value(), 30);
        EXPECT_EQ(In<QSpinBox>(e, "SpinEditAngle")->value(), 0);
        EXPECT_FALSE(In<QToolButton>(e, "BtnItalic")->isChecked());
        EXPECT_EQ(view.Object(c).Size, 30);
        EXPECT_FALSE(view.Object(c).Italic);
        EXPECT_EQ(view.Object(a).Size, 40);
      },
      false);
}

TEST_F(TextWatermarkEditorTest, KeysLayerColourAndZoom) {
  Edit(
      [&](TFrmTextWatermark& e) {
        TVectorView& view = e.View();
        const int a = PutText(e, QPointF(10, 10), QStringLiteral("A"));
        const int b = PutText(e, QPointF(60, 10), QStringLiteral("B"));
        const int c = PutText(e, QPointF(110, 10), QStringLiteral("C"));
        view.EndTextEditing();
        view.SetSelected({a, c});
        const std::pair<Qt::Key, QPointF> moves[] = {{Qt::Key_Right, QPointF(1, 0)},
                                                     {Qt::Key_Down, QPointF(0, 1)},
                                                     {Qt::Key_Left, QPointF(-1, 0)},
                                                     {Qt::Key_Up, QPointF(0, -1)}};
        for (const auto& [key, step] : moves) {
          const QPointF before = view.Object(a).Pos;
          QTest::keyClick(&view, key);
          EXPECT_EQ(view.Object(a).Pos, before + step);
          EXPECT_EQ(view.Object(c).Pos, QPointF(110, 10) + (before + step - QPointF(10, 10)));
          EXPECT_EQ(view.Object(b).Pos, QPointF(60, 10));
        }
        QTest::keyClick(&view, Qt::Key_Delete);
        ASSERT_EQ(view.ObjectCount(), 1);
        EXPECT_EQ(view.Object(0).Text, QStringLiteral("B"));
        EXPECT_TRUE(view.Selected().isEmpty());

        // Layer 0 follows the spin fields and the colour dialog.
        In<QSpinBox>(e, "SpinEditTran")->setValue(60);
        EXPECT_EQ(view.Composition().Opacity, 60);
        dialogs_->ColorAnswer = QColor(0, 0, 255);
        QTest::mouseClick(In<TColorPanel>(e, "PanelColor"), Qt::LeftButton);
        ASSERT_EQ(dialogs_->ColorAsked.size(), 1);
        EXPECT_EQ(dialogs_->ColorAsked[0], QColor(Qt::white));
        EXPECT_EQ(view.Composition().Color, QColor(0, 0, 255));
        EXPECT_EQ(In<TColorPanel>(e, "PanelColor")->Color(), QColor(0, 0, 255));
        dialogs_->ColorAnswer.reset();
        QTest::mouseClick(In<TColorPanel>(e, "PanelColor"), Qt::LeftButton);
        EXPECT_EQ(view.Composition().Color, QColor(0, 0, 255));

        // Zoom: actual size, in by a fifth, out to four fifths, and fit.
        auto click = [&](const char* name) { In<QToolButton>(e, name)->click(); };
        click("BtnZoomIn");
        EXPECT_DOUBLE_EQ(view.Zoom(), 1.2);
        click("BtnZoomOut");
        EXPECT_DOUBLE_EQ(view.Zoom(), 1.2 * 0.8);
        click("BtnReal");
        EXPECT_DOUBLE_EQ(view.Zoom(), 1.0);
        e.resize(900, 590);
        e.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&e));
        ASSERT_TRUE(view.FitsAtActualSize());
        click("BtnZoomIn");
        click("BtnFit");
        EXPECT_DOUBLE_EQ(view.Zoom(), 1.0);
        In<QSpinBox>(e, "SpinEditWidth")->setValue(500);
        In<QSpinBox>(e, "SpinEditHeight")->setValue(500);
        ASSERT_FALSE(view.FitsAtActualSize());
        click("BtnFit");
        EXPECT_DOUBLE_EQ(view.Zoom(), view.FitZoom());
        EXPECT_LT(view.Zoom(), 1.0);
      },
      false);
}

// The mouse in the shown dialog: a click in placing mode puts a text object
// where it lands, a drag moves it, a click beside it drops the selection.
TEST_F(TextWatermarkEditorTest, MousePlacesMovesAndSelects) {
  Edit([](TFrmTextWatermark& e) {
    e.resize(900, 590);
    e.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&e));
    TVectorView& view = e.View();
    In<QFontComboBox>(e, "FontComboBoxName")->setCurrentFont(QFont(FixedFace()));
    In<QSpinBox>(e, "SpinEditFontSize")->setValue(24);
    In<QToolButton>(e, "BtnAdd")->setChecked(true);
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::CrossCursor);
    const QPoint at = view.ToView(QPointF(30, 8)).toPoint();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(view.ObjectCount(), 1);
    EXPECT_EQ(view.Object(0).Pos, QPointF(30, 8));
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::ArrowCursor);
    QTest::keyClicks(view.TextEditor(), QStringLiteral("HH"));
    view.EndTextEditing();
    EXPECT_EQ(view.Object(0).Text, QStringLiteral("HH"));

    // Drag by (12, 5) from inside the text.
    const QPoint inside = view.ToView(QPointF(40, 25)).toPoint();
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, inside);
    QMouseEvent move(QEvent::MouseMove, QPointF(inside + QPoint(12, 5)),
                     view.viewport()->mapToGlobal(QPointF(inside + QPoint(12, 5))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &move);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, inside + QPoint(12, 5));
    EXPECT_EQ(view.Object(0).Pos, QPointF(42, 13));
    EXPECT_EQ(view.Selected(), QList<int>{0});
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.ToView(QPointF(5, 45)).toPoint());
    EXPECT_TRUE(view.Selected().isEmpty());
    // A double click edits the text in place.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, view.ToView(QPointF(50, 30)).toPoint());
    EXPECT_TRUE(view.Editing());
    QTest::keyClicks(view.TextEditor(), QStringLiteral("!"));
  });
  const TPxBitmap& wm = window_->WatermarkImage();
  ASSERT_EQ(wm.Width(), 200);
  // "HH!" from (42, 13): two letters and the mark's stem.
  const QRect ink = Ink(wm);
  const double s = 32 / kEm;
  EXPECT_NEAR(ink.left(), 42 + kInkLeftH * s, 1.5);
  EXPECT_NEAR(ink.top(), 13 + (kAscender - kInkTopH) * s, 1.5);
  EXPECT_GT(ink.right(), 42 + (kAdvanceH + kInkRightH) * s);
}

}  // namespace
}  // namespace ardenvale::app::test
