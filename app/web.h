#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace ardenvale::app {

inline constexpr char kProductTitle[] = "Ardenvale";
inline constexpr char kProductVersion[] = "7.1.1.0";

// Addresses of the language: one set for "Chinese", one for every other
// language; the servers are settings of the build.
QString HomePageAddress(const QString& language);
QString HelpAddress(const QString& language);
QString UpdateCheckAddress(const QString& language);

// The update program's command line items: window handle, title with blanks
// as "^", version, language, then the update-check and home page addresses.
QStringList UpgradeArguments(uint64_t windowHandle, const QString& title, const QString& language);

}  // namespace ardenvale::app
