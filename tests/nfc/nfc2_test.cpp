// The reader test program as a user runs it, on the real libnfc with no reader attached.

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray out, err;
};

// Starts nfc2, waits until it has polled `polls` times, then interrupts it.
Outcome interruptAfterPolls(const QString& device, int polls) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LIBNFC_AUTO_SCAN", "false");
    env.remove("LIBNFC_DEVICE");
    if (!device.isEmpty()) env.insert("LIBNFC_DEVICE", device);
    process.setProcessEnvironment(env);
    process.setReadChannel(QProcess::StandardError);
    process.start(KVMR_BINARY_DIR "/nfc2", QStringList());
    Outcome run;
    if (!process.waitForStarted(10000)) return run;
    for (int seen = 0; seen < polls && process.state() == QProcess::Running;) {
        process.waitForReadyRead(10000);
        QByteArray chunk = process.readAllStandardError();
        seen += chunk.count("DEBUG: Polling NFC devices");
        run.err += chunk;
    }
    ::kill(pid_t(process.processId()), SIGINT);
    process.waitForFinished(10000);
    run.err += process.readAllStandardError();
    run.out = process.readAllStandardOutput();
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    return run;
}

} // namespace

TEST(Nfc2, PollsWithoutPauseUntilInterrupted) {
    Outcome run = interruptAfterPolls({}, 3);
    EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "keybort stop\n");
    QRegularExpression line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} DEBUG: Polling NFC devices$)",
                            QRegularExpression::MultilineOption);
    EXPECT_TRUE(line.match(QString::fromUtf8(run.err)).hasMatch()) << run.err.left(400).toStdString();
    EXPECT_GE(run.err.count("DEBUG: Found 0 devices\n"), 3);
}

TEST(Nfc2, ReportsAReaderThatCannotBeOpened) {
    Outcome run = interruptAfterPolls("pn532_uart:/nonexistent", 2);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "keybort stop\n");
    EXPECT_TRUE(run.err.contains(" ERROR: Unable to open NFC device: pn532_uart:/nonexistent\n"))
        << run.err.left(400).toStdString();
    EXPECT_FALSE(run.err.contains('\0'));
}
