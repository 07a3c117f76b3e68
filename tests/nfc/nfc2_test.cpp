// The reader test program as a user runs it, on the real libnfc: without a reader, with a reader that cannot
// be opened, and with a card on an emulated PN532 reader.

#include "fixtures/nfc/emulated_reader.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

const QByteArray kNoReader = "WARNING: No NFC reader found";

struct Outcome {
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray out, err;
};

// Runs nfc2 on `device` (none: no reader) until it ends by itself or, with `polls`, until it has polled that
// many times and said that no reader was found; then interrupts it.
Outcome runNfc2(const QString& device, int polls = 0) {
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
    if (polls > 0) {
        QDeadlineTimer bound(30000);
        while (process.state() == QProcess::Running && !bound.hasExpired() &&
               (run.err.count("DEBUG: Polling NFC devices") < polls || !run.err.contains(kNoReader))) {
            process.waitForReadyRead(10000);
            run.err += process.readAllStandardError();
        }
        ::kill(pid_t(process.processId()), SIGINT);
    }
    process.waitForFinished(30000);
    run.err += process.readAllStandardError();
    run.out = process.readAllStandardOutput();
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    return run;
}

} // namespace

// Without a reader it says so once and pauses before the next scan; the interrupt ends the pause.
TEST(Nfc2, SaysOnceThatNoReaderIsFound) {
    struct Case {
        QString device;
        int polls;
        QByteArray line;
    } cases[] = {
        {{}, 1, "DEBUG: Found 0 devices\n"},
        {"pn532_uart:/nonexistent", 2, " ERROR: Unable to open NFC device: pn532_uart:/nonexistent\n"},
    };
    for (const Case& c : cases) {
        Outcome run = runNfc2(c.device, c.polls);
        EXPECT_EQ(run.exitStatus, QProcess::NormalExit) << c.device.toStdString();
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "keybort stop\n");
        QRegularExpression line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} DEBUG: Polling NFC devices$)",
                                QRegularExpression::MultilineOption);
        EXPECT_TRUE(line.match(QString::fromUtf8(run.err)).hasMatch()) << run.err.left(400).toStdString();
        EXPECT_TRUE(run.err.contains(c.line)) << run.err.left(400).toStdString();
        EXPECT_EQ(run.err.count(kNoReader), 1) << run.err.left(2000).toStdString();
        EXPECT_FALSE(run.err.contains('\0'));
    }
}

TEST(Nfc2, PrintsTheCardOfAnEmulatedReader) {
    kvmr::test::EmulatedReader reader("04a22b1c");
    Outcome run = runNfc2(reader.connstring());
    EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "UID: 04a22b1c\n") << run.err.right(2000).toStdString();
    EXPECT_TRUE(run.err.contains(" INFO: NFC device: ")) << run.err.left(2000).toStdString();
    EXPECT_FALSE(run.err.contains(kNoReader));
}
