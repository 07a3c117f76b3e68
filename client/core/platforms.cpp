#include "client/core/platforms.h"

#include "client/core/textforms.h"

#include <sys/utsname.h>

#include <QRegularExpression>
#include <QString>
#include <fstream>
#include <sys/stat.h>

namespace client::platforms {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string buildIdentifier() {
#if defined(_WIN32)
    return "win32";
#elif defined(__APPLE__)
    return "darwin";
#elif defined(__FreeBSD__)
    return "freebsd" + std::to_string(__FreeBSD__);
#elif defined(__linux__)
    return "linux";
#else
    return "unknown";
#endif
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Reads exactly `count` hexadecimal digits at `pos`.
std::optional<char32_t> hexCode(const std::string& text, size_t pos, size_t count) {
    if (pos + count > text.size()) return std::nullopt;
    char32_t code = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!isHex(text[pos + i])) return std::nullopt;
        code = code * 16 + char32_t(std::stoi(std::string(1, text[pos + i]), nullptr, 16));
    }
    return code;
}

} // namespace

PlatformInputs currentPlatform() {
    PlatformInputs p;
    p.identifier = buildIdentifier();
    struct utsname u {};
    if (::uname(&u) == 0) {
        p.systemName = u.sysname;
        p.release = u.release;
        p.machine = u.machine;
    }
    return p;
}

bool isWindows(const PlatformInputs& p) {
    return p.identifier == "win32";
}
bool isFreeBSD(const PlatformInputs& p) {
    return p.systemName == "FreeBSD";
}
bool isLinux(const PlatformInputs& p) {
    return startsWith(p.identifier, "linux");
}
bool is64os(const PlatformInputs& p) {
    return endsWith(p.machine, "64");
}
bool isMac(const PlatformInputs& p) {
    return p.identifier.find("darwin") != std::string::npos;
}

std::string getOs(const PlatformInputs& p) {
    if (startsWith(p.identifier, "linux")) return LINUX;
    if (startsWith(p.identifier, "win")) return WINDOWS;
    if (startsWith(p.identifier, "darwin")) return MAC_OS_X;
    if (startsWith(p.identifier, "freebsd")) return FREEBSD;
    return UNKNOWN;
}

bool isWindows() {
    return isWindows(currentPlatform());
}
bool isFreeBSD() {
    return isFreeBSD(currentPlatform());
}
bool isLinux() {
    return isLinux(currentPlatform());
}
bool is64os() {
    return is64os(currentPlatform());
}
bool isMac() {
    return isMac(currentPlatform());
}
std::string getOs() {
    return getOs(currentPlatform());
}

osRelease::osRelease(const std::vector<std::string>& paths) {
    for (const char* key : {"BUG_REPORT_URL", "NAME", "VERSION", "VERSION_ID", "ID", "ANSI_COLOR",
                            "PRETTY_NAME", "CPE_NAME", "HOME_URL"})
        items_.emplace_back(key, std::nullopt);
    for (const auto& path : paths) {
        if (pathExists(path)) {
            read(path);
            break;
        }
    }
}

void osRelease::set(const std::string& key, std::optional<std::string> value) {
    for (auto& item : items_) {
        if (item.first == key) {
            item.second = std::move(value);
            return;
        }
    }
    items_.emplace_back(key, std::move(value));
}

std::optional<std::string> osRelease::get(const std::string& key) const {
    for (const auto& item : items_)
        if (item.first == key) return item.second;
    return std::nullopt;
}

std::optional<std::string> decodeQuotedValue(const std::string& value) {
    if (value.size() < 2) return std::nullopt;
    const char quote = value.front();
    if (value.back() != quote) return std::nullopt;
    const std::string text = value.substr(1, value.size() - 2);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == quote) return std::nullopt; // the literal ended early: more text follows it
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 >= text.size()) return std::nullopt; // the backslash escapes the closing quote
        char e = text[++i];
        switch (e) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'v':
            out += '\v';
            break;
        case '\\':
            out += '\\';
            break;
        case '"':
            out += '"';
            break;
        case '\'':
            out += '\'';
            break;
        case 'x':
        case 'u':
        case 'U': {
            size_t count = e == 'x' ? 2 : e == 'u' ? 4 : 8;
            auto code = hexCode(text, i + 1, count);
            // A surrogate is no character: UTF-8 cannot hold one, and its bytes would be invalid text.
            if (!code || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return std::nullopt;
            appendUtf8(out, *code);
            i += count;
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                char32_t code = 0;
                size_t digits = 0;
                while (digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7') {
                    code = code * 8 + char32_t(text[i] - '0');
                    ++i;
                    ++digits;
                }
                --i;
                appendUtf8(out, code);
            } else {
                out += '\\';
                out += e;
            }
        }
    }
    return out;
}

void osRelease::read(const std::string& filename) {
    std::vector<std::pair<std::string, std::string>> table;
    auto merge = [&] {
        for (auto& [key, value] : table)
            set(key, value);
    };
    std::string content;
    try {
        std::ifstream in(filename, std::ios::binary);
        if (!in) return merge();
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return merge();
    } catch (const std::exception&) {
        return merge(); // unreadable, a directory for instance
    }

    static const QRegularExpression pattern(QStringLiteral("^([A-Z][A-Z_0-9]+)=(.*)"),
                                            QRegularExpression::DotMatchesEverythingOption);
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find_first_of("\r\n", pos);
        std::string line = content.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (end == std::string::npos)
            pos = content.size();
        else
            pos = (content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n') ? end + 2
                                                                                                 : end + 1;

        if (!text::isValidUtf8(line)) return merge();
        const QString text = QString::fromUtf8(line.data(), int(line.size()));
        int last = text.size();
        while (last > 0 && text.at(last - 1).isSpace())
            --last;
        const QString trimmed = text.left(last);
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) continue;
        auto match = pattern.match(trimmed);
        if (!match.hasMatch()) continue;
        std::string key = match.captured(1).toStdString();
        std::string value = match.captured(2).toStdString();
        if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
            auto decoded = decodeQuotedValue(value);
            if (!decoded) return merge();
            value = *decoded;
        }
        bool replaced = false;
        for (auto& entry : table)
            if (entry.first == key) {
                entry.second = value;
                replaced = true;
            }
        if (!replaced) table.emplace_back(key, value);
    }
    merge();
}

std::string osName(const PlatformInputs& p, const std::vector<std::string>& osReleasePaths) {
    try {
        const std::string bits = is64os(p) ? "64bit" : "32bit";
        auto fromRelease = [&] {
            osRelease record(osReleasePaths);
            auto pretty = record.get("PRETTY_NAME");
            // The record's text goes into the log: none of its characters may end a line there.
            std::string name =
                (pretty && !pretty->empty()) ? text::printable(*pretty) : p.systemName + " " + p.release;
            return name + " " + bits;
        };
        if (isLinux(p)) return fromRelease();
        if (isWindows(p))
            return p.systemName + " " + p.release + "." + std::to_string(p.windowsBuild) + " " + bits;
        if (isMac(p)) return p.systemName + " " + p.release;
        if (isFreeBSD(p)) return fromRelease();
        return "Unknown OS";
    } catch (const std::exception& e) {
        return std::string("Failed to get OS information: ") + e.what();
    }
}

std::string osName() {
    return osName(currentPlatform(), osRelease::DEFAULT_PATHS);
}

} // namespace client::platforms
