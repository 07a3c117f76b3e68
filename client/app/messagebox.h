#pragma once
// The message boxes and text helpers of the user interfaces. Every box goes through askBox (boxseam.h), so
// tests answer them without a modal loop. GUI thread only.

#include "client/core/translate.h"

#include <QMessageBox>
#include <QString>

#include <exception>
#include <optional>

class QWidget;

namespace client {

// Each logs `msg` (critical: at error level with the error being handled; warning and information: at
// warning level) and shows it with the title, or the default title when `title` is empty: "Error",
// "Warning", "Information" (translated). One Ok button.
void showCritical(QWidget* parent, const QString& msg, const QString& title = {});
void showCritical(QWidget* parent, const std::exception& error, const QString& title = {});
void showWarning(QWidget* parent, const QString& msg, const QString& title = {});
void showInformation(QWidget* parent, const QString& msg, const QString& title = {});

// A question with Ok and Cancel (the default, also Escape); the title " " when none is given. Logs nothing.
// Answers the button pressed.
QMessageBox::StandardButton showYesNo(QWidget* parent, const QString& msg, const QString& title = {});

// "Error accessing{}. Check network connection settings." translated, "{}" filled with " <to>" or nothing.
QString msgErrorConnection(const std::optional<QString>& to = std::nullopt);
// "ConnectionReadTimeOut" translated; `to` does not change it.
QString msgErrorReadTimeout(const std::optional<QString>& to = std::nullopt);

// The message text of an error: what() as UTF-8.
QString errorText(const std::exception& error);

} // namespace client
