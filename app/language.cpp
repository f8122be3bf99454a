/*
 * Sets texts, lists and some integer properties on Qt objects from the lines of a language
 * section, and can list such texts back. LoadFormTexts hands each line to ApplyPropertyLine, which
 * looks up the property in one table and the target by its object name, then calls the setter
 * stored in the table. Objects therefore need their names before a section is applied.
 * CollectFormTexts walks the same object tree the other way and, like the name search, stays out
 * of the dialogs a window owns.
 */
#include "app/language.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <functional>

#include "app/widgets.h"
#include "engine/builtin_language.h"
#include "engine/ini_file.h"

namespace ardenvale::app {

QStringList ReadLanguageIndex(const QString& languagesFolder) {
  QStringList names;
  QFile file(QDir(languagesFolder).filePath(QStringLiteral("Lug.idx")));
  // Without an index file the list is simply empty.
  if (!file.open(QIODevice::ReadOnly)) return names;
  const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  for (QString line : lines) {
    line = line.trimmed();
    // Trimming does not remove a byte order mark, so it is cut separately; the second trim takes
    // spaces that stood behind it.
    if (line.startsWith(QChar(0xFEFF))) line = line.mid(1).trimmed();
    if (line.isEmpty()) continue;
    if (!QFileInfo::exists(QDir(languagesFolder).filePath(line + QStringLiteral(".isl")))) continue;
    names << line;
  }
  return names;
}

QFont LanguageFont(const QString& languageName) {
  QFont font(languageName == QLatin1String(kChineseLanguage) ? QStringLiteral("微软雅黑")
                                                             : QStringLiteral("Tahoma"));
  font.setPointSize(8);
  return font;
}

namespace {

// The tab page a widget is, when it is one.
QTabWidget* TabOfPage(QWidget* w) {
  // QTabWidget keeps its pages in an inner QStackedWidget, so the tab widget is the page's
  // grandparent, not its parent.
  auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
  if (!stack) return nullptr;
  auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
  return tabs && tabs->indexOf(w) >= 0 ? tabs : nullptr;
}

// --- text properties

bool SetCaption(QObject* o, const QString& v, bool isWindow) {
  // The cast holds because ApplyPropertyLine sets isWindow only when the object is the window
  // itself. This test comes first so that the window gets its title whatever its class.
  if (isWindow) {
    static_cast<QWidget*>(o)->setWindowTitle(v);
    return true;
  }
  if (auto* a = qobject_cast<QAction*>(o)) {
    a->setText(v);
    return true;
  }
  if (auto* m = qobject_cast<QMenu*>(o)) {
    m->setTitle(v);
    return true;
  }
  if (auto* b = qobject_cast<QAbstractButton*>(o)) {
    b->setText(v);
    return true;
  }
  if (auto* l = qobject_cast<QLabel*>(o)) {
    l->setText(v);
    return true;
  }
  if (auto* g = qobject_cast<QGroupBox*>(o)) {
    g->setTitle(v);
    return true;
  }
  if (auto* d = qobject_cast<TDialogComponent*>(o)) {
    d->SetTitle(v);
    return true;
  }
  // Other widgets have a caption only as a tab page, where it is the tab's text. For the rest the
  // false below makes the line Ignored.
  if (auto* w = qobject_cast<QWidget*>(o)) {
    if (QTabWidget* tabs = TabOfPage(w)) {
      tabs->setTabText(tabs->indexOf(w), v);
      return true;
    }
  }
  return false;
}

bool SetHint(QObject* o, const QString& v, bool) {
  if (auto* a = qobject_cast<QAction*>(o)) {
    a->setToolTip(v);
    return true;
  }
  if (auto* w = qobject_cast<QWidget*>(o)) {
    w->setToolTip(v);
    return true;
  }
  return false;
}

bool SetTextProperty(QObject* o, const QString& v, bool isWindow) {
  if (auto* e = qobject_cast<QLineEdit*>(o)) {
    e->setText(v);
    return true;
  }
  if (auto* c = qobject_cast<QComboBox*>(o)) {
    // The text of a fixed combo box is its chosen entry, so setting it is refused.
    if (!c->isEditable()) return false;
    c->setEditText(v);
    return true;
  }
  // Objects without text of their own to edit treat Text as Caption, so "Text" on a label or
  // button also works.
  return SetCaption(o, v, isWindow);
}

// --- string lists

// Replaces a combo box's entries; the chosen position stays when it still
// exists, and no change event fires for the replacement itself.
void ReplaceComboItems(QComboBox* c, const QStringList& items) {
  // With position 2 chosen, a new list of three entries keeps 2, while a list of two leaves
  // nothing chosen (-1).
  const int index = c->currentIndex();
  // What the user typed is read before clear() wipes it and restored last, because setCurrentIndex
  // overwrites the edit text.
  const QString edit = c->isEditable() ? c->currentText() : QString();
  {
    const QSignalBlocker block(c);
    c->clear();
    c->addItems(items);
    c->setCurrentIndex(index < c->count() ? index : -1);
    if (c->isEditable()) c->setEditText(edit);
  }
}

bool SetItems(QObject* o, const QStringList& items) {
  if (auto* c = qobject_cast<QComboBox*>(o)) {
    ReplaceComboItems(c, items);
    return true;
  }
  if (auto* l = qobject_cast<QListWidget*>(o)) {
    l->clear();
    l->addItems(items);
    return true;
  }
  if (auto* r = qobject_cast<TRadioGroup*>(o)) {
    r->SetItems(items);
    return true;
  }
  return false;
}

bool SetColumns(QObject* o, const QStringList& captions) {
  auto* tree = qobject_cast<QTreeWidget*>(o);
  if (!tree) return false;
  QTreeWidgetItem* header = tree->headerItem();
  // Captions beyond the column count are dropped; columns without a caption keep their header
  // text.
  for (int i = 0; i < captions.size() && i < tree->columnCount(); ++i)
    header->setText(i, captions[i]);
  return true;
}

// --- integers

// A laid-out widget keeps its place; a size then becomes its least size so
// the layout honours it.
bool SetGeometryPart(QObject* o, int v, char part) {
  auto* w = qobject_cast<QWidget*>(o);
  if (!w) return false;
  // Only a child placed by its parent's layout counts as laid out. A window is free to move and
  // resize.
  const bool laidOut = !w->isWindow() && w->parentWidget() && w->parentWidget()->layout() &&
                       w->parentWidget()->layout()->indexOf(w) >= 0;
  switch (part) {
    case 'L':
      if (!laidOut) w->move(v, w->y());
      break;
    case 'T':
      if (!laidOut) w->move(w->x(), v);
      break;
    case 'W':
      if (laidOut)
        w->setMinimumWidth(v);
      else
        w->resize(v, w->height());
      break;
    case 'H':
      if (laidOut)
        w->setMinimumHeight(v);
      else
        w->resize(w->width(), v);
      break;
  }
  // Also true when a laid-out widget skipped its Left or Top, so such a line still counts as
  // Applied.
  return true;
}

// Each rule fills the one setter that fits its Kind, and ApplyPropertyLine picks the setter by
// Kind alone; calling an empty std::function throws. Integer rules must also fill Applies, which
// is called before the number is parsed.
struct TPropertyRule {
  const char* Name;
  TPropertyKind Kind;
  // Text and list setters take the window flag; integer setters the number.
  std::function<bool(QObject*, const QString&, bool)> SetText;
  std::function<bool(QObject*, const QStringList&)> SetList;
  std::function<bool(QObject*, int)> SetInt;
  // Whether the property exists on the object (checked before the value).
  std::function<bool(QObject*)> Applies;
};

bool IsWidget(QObject* o) {
  return qobject_cast<QWidget*>(o) != nullptr;
}

// One table maps the language files' property names to Qt.
const std::vector<TPropertyRule>& PropertyTable() {
  // Built once, on first use, and never changed, so the pointers FindRule returns into it stay
  // valid.
  static const std::vector<TPropertyRule> table = {
      {"Caption", TPropertyKind::Text, SetCaption, {}, {}, {}},
      {"Title", TPropertyKind::Text, SetCaption, {}, {}, {}},
      {"Text", TPropertyKind::Text, SetTextProperty, {}, {}, {}},
      {"Hint", TPropertyKind::Text, SetHint, {}, {}, {}},
      {"Items", TPropertyKind::StringList, {}, SetItems, {}, {}},
      {"Columns", TPropertyKind::Columns, {}, SetColumns, {}, {}},
      {"Tag",
       TPropertyKind::Integer,
       {},
       {},
       [](QObject* o, int v) {
         // Tag becomes a dynamic property, which any QObject can hold. setProperty returns false
         // for those, so its result is not passed on.
         o->setProperty("Tag", v);
         return true;
       },
       [](QObject*) { return true; }},
      {"Left",
       TPropertyKind::Integer,
       {},
       {},
       [](QObject* o, int v) { return SetGeometryPart(o, v, 'L'); },
       IsWidget},
      {"Top",
       TPropertyKind::Integer,
       {},
       {},
       [](QObject* o, int v) { return SetGeometryPart(o, v, 'T'); },
       IsWidget},
      {"Width",
       TPropertyKind::Integer,
       {},
       {},
       [](QObject* o, int v) { return SetGeometryPart(o, v, 'W'); },
       IsWidget},
      {"Height",
       TPropertyKind::Integer,
       {},
       {},
       [](QObject* o, int v) { return SetGeometryPart(o, v, 'H'); },
       IsWidget},
      {"Font.Size",
       TPropertyKind::Integer,
       {},
       {},
       [](QObject* o, int v) {
         auto* w = qobject_cast<QWidget*>(o);
         // Qt accepts only point sizes above zero; other values leave the font alone and the line
         // is Ignored. The pointer needs no test, since Applies has already checked for a widget.
         if (v <= 0) return false;
         QFont f = w->font();
         f.setPointSize(v);
         w->setFont(f);
         return true;
       },
       IsWidget},
  };
  return table;
}

const TPropertyRule* FindRule(const QString& name) {
  for (const TPropertyRule& r : PropertyTable())
    if (name.compare(QLatin1String(r.Name), Qt::CaseInsensitive) == 0) return &r;
  return nullptr;
}

// Depth-first search that does not enter the dialogs a window owns.
QObject* FindIn(QObject* parent, const QString& name) {
  for (QObject* child : parent->children()) {
    // The name is compared before the dialog check, so a dialog can itself be found by name while
    // its contents cannot. With duplicate names the first match in depth-first order wins.
    if (child->objectName().compare(name, Qt::CaseInsensitive) == 0) return child;
    if (qobject_cast<QDialog*>(child)) continue;
    if (QObject* found = FindIn(child, name)) return found;
  }
  return nullptr;
}

}  // namespace

QObject* FindComponent(QWidget* window, const QString& name) {
  if (name.isEmpty()) return window;
  return FindIn(window, name);
}

TLineResult ApplyPropertyLine(QWidget* window, const QString& key, const QString& value) {
  // The split is at the first dot: "Label1.Font.Size" gives the component "Label1" and the
  // property "Font.Size", which is a single table entry. ".Caption" gives an empty component name
  // and so means the window.
  const int dot = key.indexOf(QLatin1Char('.'));
  if (dot < 0) return TLineResult::Ignored;
  const QString componentName = key.left(dot).trimmed();
  const QString propertyName = key.mid(dot + 1).trimmed();
  const TPropertyRule* rule = FindRule(propertyName);
  if (!rule) return TLineResult::Ignored;
  QObject* component = FindComponent(window, componentName);
  if (!component) return TLineResult::Ignored;
  const bool isWindow = component == window;

  switch (rule->Kind) {
    case TPropertyKind::Integer: {
      // Tested before the value is parsed, so a bad number for a property the object lacks is
      // ignored and does not stop the section.
      if (!rule->Applies(component)) return TLineResult::Ignored;
      int64_t number = 0;
      // The range test guards the cast to int below; a number too large for 32 bits stops the
      // section just like text does.
      if (!engine::ParseInteger(value.toStdString(), number) || number < INT32_MIN ||
          number > INT32_MAX)
        return TLineResult::Stop;
      return rule->SetInt(component, static_cast<int>(number)) ? TLineResult::Applied
                                                               : TLineResult::Ignored;
    }
    case TPropertyKind::Text:
      return rule->SetText(component, value, isWindow) ? TLineResult::Applied
                                                       : TLineResult::Ignored;
    case TPropertyKind::StringList:
    case TPropertyKind::Columns:
      // Empty entries are kept, so positions stay aligned: "A||||B" gives three entries with an
      // empty one in the middle.
      return rule->SetList(component, value.split(QStringLiteral("||"))) ? TLineResult::Applied
                                                                         : TLineResult::Ignored;
  }
  return TLineResult::Ignored;
}

int LoadFormTexts(QWidget* window, const QString& languageFile, const QString& section) {
  // The reader takes a byte string, so the path is converted to the system's file name encoding
  // first.
  return LoadFormTexts(
      window, engine::TIniFile::Load(QFile::encodeName(languageFile).toStdString()), section);
}

int LoadBuiltinTexts(QWidget* window, const QString& section) {
  return LoadFormTexts(window, engine::BuiltinLanguage(), section);
}

int LoadFormTexts(QWidget* window, const engine::TIniFile& language, const QString& section) {
  int applied = 0;
  for (const auto& line : language.SectionLines(section.toStdString())) {
    // "Size=big" is cut to "Size", so a value can't contain an equals sign.
    QString value = QString::fromStdString(line.value);
    // A value ends at a second "=".
    if (const int eq = value.indexOf(QLatin1Char('=')); eq >= 0) value.truncate(eq);
    const TLineResult r = ApplyPropertyLine(window, QString::fromStdString(line.key), value);
    // Lines applied before the stop keep their effect; nothing is rolled back.
    if (r == TLineResult::Stop) break;
    if (r == TLineResult::Applied) ++applied;
  }
  return applied;
}

namespace {

// Appends the texts below parent to out, each parent ahead of its children. The order of the type
// tests matters: a radio button must be caught before QAbstractButton, and the plain QWidget
// branch must come last because labels, buttons and lists are widgets too.
void Collect(QWidget* window, QObject* parent, std::vector<TTextLine>& out) {
  for (QObject* child : parent->children()) {
    if (qobject_cast<QDialog*>(child)) continue;
    const QString name = child->objectName();
    auto add = [&](const char* property, const QString& value) {
      // An object without a name can't be addressed by a language line, "qt_" marks Qt's own inner
      // objects, and blank texts are left out.
      if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_")) && !value.trimmed().isEmpty())
        out.push_back({name + QLatin1Char('.') + QLatin1String(property), value});
    };
    if (auto* a = qobject_cast<QAction*>(child)) {
      if (!a->isSeparator()) add("Caption", a->text());
    } else if (auto* d = qobject_cast<TDialogComponent*>(child)) {
      add("Title", d->Title());
    } else if (auto* m = qobject_cast<QMenu*>(child)) {
      add("Caption", m->title());
    } else if (auto* r = qobject_cast<TRadioGroup*>(child)) {
      add("Caption", r->title());
      // Joined with the separator ApplyPropertyLine splits on, so the line can be applied again.
      add("Items", r->Items().join(QStringLiteral("||")));
    } else if (qobject_cast<QRadioButton*>(child) && qobject_cast<TRadioGroup*>(child->parent())) {
      // Items of the group carry these texts.
    } else if (auto* b = qobject_cast<QAbstractButton*>(child)) {
      add("Caption", b->text());
    } else if (auto* l = qobject_cast<QLabel*>(child)) {
      add("Caption", l->text());
    } else if (auto* g = qobject_cast<QGroupBox*>(child)) {
      add("Caption", g->title());
    } else if (auto* t = qobject_cast<QTreeWidget*>(child)) {
      QStringList columns;
      for (int i = 0; i < t->columnCount(); ++i) columns << t->headerItem()->text(i);
      add("Columns", columns.join(QStringLiteral("||")));
    } else if (auto* c = qobject_cast<QComboBox*>(child)) {
      // Entries are listed only when the box carries a true "Translated" property; an unset
      // property reads as false.
      if (c->property("Translated").toBool()) {
        QStringList items;
        for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
        add("Items", items.join(QStringLiteral("||")));
      }
    } else if (auto* l = qobject_cast<QListWidget*>(child)) {
      if (l->property("Translated").toBool()) {
        QStringList items;
        for (int i = 0; i < l->count(); ++i) items << l->item(i)->text();
        add("Items", items.join(QStringLiteral("||")));
      }
    } else if (auto* w = qobject_cast<QWidget*>(child)) {
      if (QTabWidget* tabs = TabOfPage(w)) add("Caption", tabs->tabText(tabs->indexOf(w)));
    }
    if (auto* w = qobject_cast<QWidget*>(child)) add("Hint", w->toolTip());
    if (auto* a = qobject_cast<QAction*>(child)) {
      // A QAction without a tooltip of its own answers with one derived from its text, so a
      // tooltip that equals the text without ampersands is not listed. text() returns a copy, so
      // remove() leaves the action unchanged.
      if (!a->isSeparator() && a->toolTip() != a->text().remove(QLatin1Char('&')))
        add("Hint", a->toolTip());
    }
    // Also runs below unnamed objects, so named controls inside an unnamed container are still
    // listed.
    Collect(window, child, out);
  }
}

}  // namespace

std::vector<TTextLine> CollectFormTexts(QWidget* window) {
  std::vector<TTextLine> out;
  // The empty component name before the dot is the one FindComponent resolves to the window.
  if (!window->windowTitle().isEmpty())
    out.push_back({QStringLiteral(".Caption"), window->windowTitle()});
  Collect(window, window, out);
  return out;
}

}  // namespace ardenvale::app
