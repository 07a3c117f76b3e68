// The local pages: their text, the inline picture and the size the web engine can still show.

#include "client/browser/pages.h"
#include "client/core/config.h"
#include "client/core/error.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <fstream>

using namespace client::browser;

namespace {

// The expected picture is read from the configured image directory, so these checks follow
// whichever file is installed there.
QString installedPicture() {
    return QDir(QString::fromStdString(client::config().IMG_DIR)).filePath("background-2048.png");
}

// A failed open is recorded with its path as a test failure, and readAll then gives an empty
// array, so the comparisons that follow fail rather than crash.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// The text between "data:image/png;base64," and the closing quote of the background declaration.
QString inlinePicture(const QString& page) {
    // The capture runs to the first double quote, which base64 text never holds, and the pattern
    // also needs the "center repeat;" tail so that no other url() declaration is taken.
    const QRegularExpression re(QStringLiteral("url\\(\"data:image/png;base64,([^\"]*)\"\\) center repeat;"));
    const auto match = re.match(page);
    // Without a match, captured(1) is empty, so the caller's comparison fails too.
    EXPECT_TRUE(match.hasMatch());
    return match.captured(1);
}

} // namespace

TEST(BrowserPages, textsAndInlinePicture) {
    // Base64 output is plain ASCII, so Latin-1 decoding gives it unchanged.
    const QString picture = QString::fromLatin1(fileBytes(installedPicture()).toBase64());
    // The count is put into the text as given: 1 and -2 show up verbatim, with no clamping or
    // change of the word.
    struct Case {
        QString page, message;
    } cases[] = {
        {PAGE_CONNECTING(), QStringLiteral("Подключение к рабочему месту.")},
        {PAGE_CONNECTING_TIMEOUT(5),
         QStringLiteral("Повторное подключение к рабочему месту произойдет через 5 секунд.")},
        {PAGE_CONNECTING_TIMEOUT(1),
         QStringLiteral("Повторное подключение к рабочему месту произойдет через 1 секунд.")},
        {PAGE_CONNECTING_TIMEOUT(-2),
         QStringLiteral("Повторное подключение к рабочему месту произойдет через -2 секунд.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_TRUE(c.page.startsWith("<!DOCTYPE html>\n<html lang=\"ru\">"));
        EXPECT_TRUE(c.page.contains("<title>КЕЛВАМООР</title>"));
        EXPECT_TRUE(c.page.contains("<div class=\"account-wall\">\n<center> " + c.message + " </center>"));
        EXPECT_EQ(inlinePicture(c.page), picture);
        EXPECT_TRUE(c.page.contains(".account-wall {\n    margin-top: 20px;"));
        // Neither a doubled brace nor any placeholder name may be left, whichever way the template
        // was filled.
        for (const char* left : {"{{", "}}", "{TITLE}", "{MESSAGE}", "{BACKGROUNDIMAGE}", "{}"})
            EXPECT_FALSE(c.page.contains(left)) << left;
    }
    // Two calls build the same text, so a page carries nothing that changes from call to call.
    EXPECT_EQ(PAGE_CONNECTING(), PAGE_CONNECTING());
}

// The engine takes a page given as content only while its percent-encoded form stays below 2 MB minus 30
// bytes; the installed picture keeps both pages well inside that.
TEST(BrowserPages, builtPagesStayBelowTheEngineLimit) {
    EXPECT_LT(fileBytes(installedPicture()).size(), 1024 * 1024);
    // The limit is 2 * 1024 * 1024 - 30 = 2097122 bytes, measured after UTF-8 and
    // percent-encoding.
    for (const QString& page : {PAGE_CONNECTING(), PAGE_CONNECTING_TIMEOUT(5)})
        EXPECT_LT(page.toUtf8().toPercentEncoding().size(), 2 * 1024 * 1024 - 30);
}

TEST(BrowserPages, imageEncode) {
    kvmr::test::TempDir dir("kvmr-pages");
    const QString empty = QString::fromStdString((dir.path / "empty.png").string());
    const QString bytes = QString::fromStdString((dir.path / "bytes.png").string());
    std::ofstream(empty.toStdString()).close();
    // The explicit length of 10 keeps the embedded zero byte and what follows it, which a plain
    // C-string construction would cut off.
    std::ofstream(bytes.toStdString(), std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\xff", 10);
    EXPECT_EQ(imageEncode(empty), "");
    EXPECT_EQ(imageEncode(bytes), "iVBORw0KGgoA/w==");
    // A missing file and a directory both end in client::Error, not an empty result.
    EXPECT_THROW(imageEncode(QString::fromStdString((dir.path / "missing.png").string())), client::Error);
    EXPECT_THROW(imageEncode(QString::fromStdString(dir.path.string())), client::Error); // a directory
}

TEST(BrowserPages, fillPageKeepsValuesAsGiven) {
    // The first value lands in the title and the third in the centred message; the placeholder
    // names and braces inside them are not substituted again.
    const QString page = fillPage("<b>{MESSAGE}</b>", "", "{{x}}");
    EXPECT_TRUE(page.contains("<title><b>{MESSAGE}</b></title>"));
    EXPECT_TRUE(page.contains("<center> {{x}} </center>"));
    EXPECT_TRUE(page.contains("url(\"data:image/png;base64,\") center repeat;"));
}
