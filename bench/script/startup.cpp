// Start-up cost of the script host: interpreter start (with the package client) and the import of PyQt5
// and six that every connection script's scope needs. Each sample is a fresh process, since the
// interpreter starts once per process.
//   bench-script-startup [samples]     prints the median, minimum and maximum of each figure

#include "client/script/host.h"

#include <QApplication>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One sample: prints "<start ms> <import ms>".
int sample(int argc, char** argv) {
    QApplication app(argc, argv);
    client::script::Interpreter::Scope python;
    auto start = Clock::now();
    client::script::Interpreter::start();
    double started = millisecondsSince(start);
    start = Clock::now();
    auto r = client::script::runSnippet("import PyQt5.sip, PyQt5.QtCore, PyQt5.QtGui, PyQt5.QtWidgets, six");
    double imported = millisecondsSince(start);
    if (!r.ok) {
        std::fprintf(stderr, "%s\n", r.traceback.c_str());
        return 1;
    }
    std::printf("%.2f %.2f\n", started, imported);
    return 0;
}

void report(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%-34s median %7.2f ms   min %7.2f ms   max %7.2f ms\n", what, values[values.size() / 2],
                values.front(), values.back());
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--sample") return sample(argc, argv);
    int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    std::vector<double> starts, imports, totals;
    for (int i = 0; i < samples; ++i) {
        QProcess child;
        child.start(QString::fromLocal8Bit(argv[0]), {"--sample"});
        if (!child.waitForFinished(60000) || child.exitCode() != 0) {
            std::fprintf(stderr, "sample failed: %s\n", child.readAllStandardError().constData());
            return 1;
        }
        QStringList figures = QString::fromUtf8(child.readAllStandardOutput()).split(' ');
        starts.push_back(figures.value(0).toDouble());
        imports.push_back(figures.value(1).toDouble());
        totals.push_back(starts.back() + imports.back());
    }
    std::printf("script host start-up, %d processes\n", samples);
    report("interpreter start (package client)", starts);
    report("import PyQt5 (sip, Qt*), six", imports);
    report("together", totals);
    return 0;
}
