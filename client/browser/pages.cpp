/*
 * Builds the local pages: the background picture is read and turned into Base64, then put with the
 * title and message into the template by a single left-to-right scan. The picture is read anew for
 * each page, and a failed read either throws or, on request, yields a page without it.
 */
#include "client/browser/pages.h"

#include "client/core/config.h"
#include "client/core/error.h"
#include "client/core/log.h"

#include <QDir>
#include <QFile>

namespace client::browser {

const char* const PAGE_BASE_TEMPLATE = R"HTML(<!DOCTYPE html>
<html lang="ru">
<head>
<title>{TITLE}</title>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, shrink-to-fit=no">
<meta http-equiv="X-UA-Compatible" content="IE=edge">
<style type="text/css">
@CHARSET "UTF-8";
.account-wall {{
    margin-top: 20px;
    padding: 20px 20px 20px 20px;
    background-color: #f7f7f7;
    -moz-box-shadow: 0px 2px 2px rgba(0, 0, 0, 0.3);
    -webkit-box-shadow: 0px 2px 2px rgba(0, 0, 0, 0.3);
    box-shadow: 0px 2px 2px rgba(0, 0, 0, 0.3);
}}
body {{
    background: url("data:image/png;base64,{BACKGROUNDIMAGE}") center repeat;
}}
html {{
    height: 100%;
}}
.container {{
    align-content: center;
}}
</style>
</head>
<body>
<div class="container">
<div class="row">
<div class="col-sm-6 col-md-5 col-lg-4 mx-auto">
<div class="account-wall">
<center> {MESSAGE} </center>
</div>
</div>
</div>
</div>
</body>
</html>
)HTML";

namespace {

const char* const kTitle = "КЕЛВАМООР";
const char* const kConnecting = "Подключение к рабочему месту.";
const char* const kReconnect = "Повторное подключение к рабочему месту произойдет через {} секунд.";

QString backgroundImage() {
    return imageEncode(QDir(QString::fromStdString(config().IMG_DIR)).filePath("background-2048.png"));
}

} // namespace

QString imageEncode(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error("Cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    const QByteArray content = file.readAll();
    // The error state and its text are taken before close(), so the failure raised afterwards
    // reports the read itself.
    const bool failed = file.error() != QFileDevice::NoError;
    const QString reason = file.errorString();
    file.close();
    if (failed) throw Error("Cannot read " + path.toStdString() + ": " + reason.toStdString());
    // Base64 output is plain ASCII, so the Latin-1 conversion loses nothing.
    return QString::fromLatin1(content.toBase64());
}

QString fillPage(const QString& title, const QString& image, const QString& message) {
    const QString text = QString::fromUtf8(PAGE_BASE_TEMPLATE);
    const std::pair<QString, const QString*> values[] = {
        {QStringLiteral("{TITLE}"), &title},
        {QStringLiteral("{BACKGROUNDIMAGE}"), &image},
        {QStringLiteral("{MESSAGE}"), &message},
    };
    QString page;
    // The result is at most the template plus the three values, because placeholders and doubled
    // braces only shrink, so this reservation covers it.
    page.reserve(text.size() + image.size() + title.size() + message.size());
    for (int i = 0; i < text.size();) {
        // Doubled braces are tested first: ".account-wall {{" becomes ".account-wall {", and the
        // scan skips both characters.
        if (text.midRef(i, 2) == QLatin1String("{{") || text.midRef(i, 2) == QLatin1String("}}")) {
            page += text[i];
            i += 2;
            continue;
        }
        bool replaced = false;
        // The names are tried in order at each position, and a value is copied without being
        // scanned again, so braces or placeholder names inside a value stay as they are.
        for (const auto& [name, value] : values)
            if (text.midRef(i, name.size()) == name) {
                page += *value;
                i += name.size();
                replaced = true;
                break;
            }
        if (!replaced) page += text[i++];
    }
    return page;
}

QString connectingMessage() {
    return QString::fromUtf8(kConnecting);
}

QString reconnectMessage(long long time) {
    // Every "{}" is replaced by the number: a time of 30 gives "через 30 секунд".
    return QString::fromUtf8(kReconnect).replace(QLatin1String("{}"), QString::number(time));
}

QString localPage(const QString& message, bool withoutPictureOnError) {
    QString image;
    try {
        image = backgroundImage();
    } catch (const Error& e) {
        // Only client::Error from reading the picture is handled; with the flag, the page is built
        // with an empty image, so its data URL carries no data.
        if (!withoutPictureOnError) throw;
        logger().error("The page is shown without its background: %s", e.what());
    }
    return fillPage(QString::fromUtf8(kTitle), image, message);
}

// Both page functions pass false, so a missing picture throws to their callers.
QString PAGE_CONNECTING() {
    return localPage(connectingMessage(), false);
}

QString PAGE_CONNECTING_TIMEOUT(long long time) {
    return localPage(reconnectMessage(time), false);
}

} // namespace client::browser
