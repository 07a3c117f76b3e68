#pragma once
// Start-up figures of the program on an X server: the time from its start until a window of a given title is
// mapped, found with xwininfo.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kvmr::bench {

inline bool windowMapped(const QString& display, const QString& title) {
    QProcess x;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    x.setProcessEnvironment(env);
    x.start("xwininfo", {"-root", "-tree"});
    x.waitForFinished(5000);
    return QString::fromUtf8(x.readAllStandardOutput()).contains("\"" + title + "\"");
}

// Seconds from the start of `program arguments` until a window titled `title` is on the environment's
// display; -1 after 30 s. The program is ended then.
inline double timeToWindow(const QString& program, const QStringList& arguments,
                           const QProcessEnvironment& env, const QString& title) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    double seconds = -1;
    while (clock.elapsed() < 30000 && process.state() != QProcess::NotRunning) {
        if (windowMapped(env.value("DISPLAY"), title)) {
            seconds = clock.nsecsElapsed() / 1e9;
            break;
        }
        QThread::msleep(5);
    }
    process.kill(); // our own child, by its PID
    process.waitForFinished(5000);
    return seconds;
}

// Figures of one step over the runs.
struct Figures {
    std::vector<double> values;
    double at(double fraction) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0 : values[size_t(fraction * double(values.size() - 1) + 0.5)];
    }
    double median() { return at(0.5); }
    void print(const char* name, const char* unit = "s") {
        if (values.empty()) return;
        std::printf("%-44s min %7.3f %s  median %7.3f %s  max %7.3f %s  (%zu runs)\n", name, at(0), unit,
                    median(), unit, at(1), unit, values.size());
    }
};

} // namespace kvmr::bench
