/*
 * Builds the web addresses for a language and the update program's argument list; a single exact
 * language comparison chooses both server and page, and UpgradeArguments calls the same address
 * functions.
 */
#include "app/web.h"

#include "app/language.h"

namespace ardenvale::app {

namespace {

// The match is case-sensitive: "chinese" would get the addresses of the other languages.
bool Chinese(const QString& language) {
  return language == QLatin1String(kChineseLanguage);
}

QString HomeServer(const QString& language) {
  return QString::fromUtf8(Chinese(language) ? ARDENVALE_HOME_SERVER_CN : ARDENVALE_HOME_SERVER_EN);
}

}  // namespace

QString HomePageAddress(const QString& language) {
  return HomeServer(language) + QLatin1Char('/');
}

QString HelpAddress(const QString& language) {
  return HomeServer(language) + (Chinese(language)
                                     ? QStringLiteral("/orvexstore_guide.html")
                                     : QStringLiteral("/picture-tools/zuzadidovevuvo_guide.html"));
}

QString UpdateCheckAddress(const QString& language) {
  // The server macros must expand to plain string literals, because they are joined to the path at
  // compile time.
  return Chinese(language)
             ? QStringLiteral(ARDENVALE_UPDATE_SERVER_CN "/upgrade/upgrade-cn.asp?id=orvx")
             : QStringLiteral(ARDENVALE_UPDATE_SERVER_EN "/upgrade/upgrade-en.asp?id=orvx");
}

QStringList UpgradeArguments(uint64_t windowHandle, const QString& title, const QString& language) {
  QString caretTitle = title;
  // "Photo Tool 7" becomes "Photo^Tool^7", so the title has no blanks on the command line.
  caretTitle.replace(QLatin1Char(' '), QLatin1Char('^'));
  return {QString::number(windowHandle),        caretTitle,
          QString::fromLatin1(kProductVersion), language,
          UpdateCheckAddress(language),         HomePageAddress(language)};
}

}  // namespace ardenvale::app
