#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <vector>

class QObject;
class QWidget;

namespace ardenvale::engine {
class TIniFile;
}

namespace ardenvale::app {

// The language in effect: its name and its file (empty when none applied).
struct TLanguage {
  QString Name;
  QString FilePath;
  // "Chinese" keeps the built-in colour names and takes the CJK font.
  bool IsChinese() const { return Name == QLatin1String("Chinese"); }
};

inline constexpr char kChineseLanguage[] = "Chinese";
inline constexpr char kDefaultLanguage[] = "English";

// The usable languages of Lug.idx in LanguagesFolder: trimmed lines, empty
// lines and names without a ".isl" file skipped, in file order.
QStringList ReadLanguageIndex(const QString& languagesFolder);

// Window and dialog font of a language: "微软雅黑" 8 for Chinese, "Tahoma" 8
// for every other language.
QFont LanguageFont(const QString& languageName);

// Kinds of the properties a language line can set.
enum class TPropertyKind { Integer, Text, StringList, Columns };

// Outcome of one Component.Property=Value line.
enum class TLineResult { Applied, Ignored, Stop };

// Applies one line of a window section to Window. Key is the part before the
// first "=", Value the part between the first and a second "=".
TLineResult ApplyPropertyLine(QWidget* window, const QString& key, const QString& value);

// Applies the section Section of the language file to Window, line by line;
// a non-numeric value of an integer property stops the section there.
// Returns the number of lines applied.
int LoadFormTexts(QWidget* window, const QString& languageFile, const QString& section);
// The same for a language already read.
int LoadFormTexts(QWidget* window, const engine::TIniFile& language, const QString& section);
// Applies Section of the built-in language: a window and each dialog call it
// once their controls exist, which is how their first texts reach them.
int LoadBuiltinTexts(QWidget* window, const QString& section);

// The component of Window named Name (case-insensitive, the window itself for
// an empty name); components of dialogs owned by the window are not reached.
QObject* FindComponent(QWidget* window, const QString& name);

// The texts a language file can set on Window as Component.Property lines
// (captions, hints, items, columns), in child order. Used to check that the
// shipped language files cover every window.
struct TTextLine {
  QString Key;
  QString Value;
};
std::vector<TTextLine> CollectFormTexts(QWidget* window);

}  // namespace ardenvale::app
