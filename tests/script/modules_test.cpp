// `config` and `logger` as scripts see them.

#include "client/core/config.h"
#include "client/core/log.h"
#include "snippet.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <filesystem>
#include <fstream>

// The first check compares a tuple of constants read through the script's `config` with the C++
// configuration for the two paths and with fixed literals for the rest, so each value's Python
// type shows in the repr: 60 is an int, False and True are bools, None is an absent value, and the
// schemes are a tuple. The second check imports the module by its package name, requires every
// listed name through hasattr, and requires 'NO_SUCH' to be missing.
TEST(ScriptConfig, ConstantsByNameWithTheirTypes) {
    const auto& c = client::config();
    EXPECT_EQ(pyResult("result = repr((config.APPL_DIR, config.LOG_FILENAME, config.VERSION_DISPLAY, "
                       "config.URL_SCHEMES, config.VDI_HOST_TIMEOUT, config.DEBUG, config.LOGIN_USER_NAME, "
                       "config.UI_SERVICES_TIME_RELOAD, config.approveHostDialog))"),
              "('" + c.APPL_DIR + "', '" + c.LOG_FILENAME +
                  "', '3.3.0.0', ('daas', 'daass'), 60, False, None, 5, True)");
    // every constant of the configuration is there, and nothing answers for a name that is none
    EXPECT_EQ(pyResult("import client.config as cfg\n"
                       "names = " +
                       std::string("['BASE_DIR', 'LIB_DIR', 'APIVERSON', 'USER_AGENT', 'TEMP', "
                                   "'CACHE_DIR', 'QT5_THEME_DIR', 'PROJECT_DIR', 'NFS_ENABLED']") +
                       "\nresult = all(hasattr(cfg, n) for n in names) and not hasattr(cfg, 'NO_SUCH')"),
              "True");
}

// Scripts see the site settings beside the library: a library found in a directory whose lib/settings.json
// turns host approval off.
TEST(ScriptConfig, SiteSettingsReachScripts) {
    // The temporary directory holds only a symlink to the built library and lib/settings.json, so
    // the settings file the child can find is the one beside that symlink.
    kvmr::test::TempDir t;
    std::filesystem::create_symlink(KVMR_BINARY_DIR "/libclient.so", t.path / "libclient.so");
    std::filesystem::create_directories(t.path / "lib");
    std::ofstream(t.path / "lib" / "settings.json")
        << R"({"approveHostDialog": false, "SITE_NAME": "north"})";
    // A separate kvmr-pyrun process is started with LD_LIBRARY_PATH set to the temporary
    // directory, so the loader resolves libclient.so through the symlink. That is why BASE_DIR is
    // expected to be the temporary directory and not the build tree.
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_LIBRARY_PATH", QString::fromStdString(t.path.string()));
    program.setProcessEnvironment(env);
    program.start(KVMR_BINARY_DIR "/tests/kvmr-pyrun",
                  {"-c", "print(config.approveHostDialog, config.SITE_NAME, config.BASE_DIR)"});
    // waitForFinished takes milliseconds, so 60000 allows one minute. If the comparison fails, the
    // child's standard error is attached, which shows its traceback; print joins the three values
    // with spaces and ends with a newline.
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.readAllStandardOutput().toStdString(), "False north " + t.path.string() + "\n")
        << program.readAllStandardError().toStdString();
}

TEST(ScriptLogger, RecordsMergeLikePythonLogging) {
    // The cases cover positional %-merging, a mapping with %(who)s, a '%' that stays literal
    // because no arguments follow, a non-string msg passed by keyword, and %r, which keeps the
    // quotes of repr.
    struct Case {
        const char* call;
        const char* line; // what the file shows after "[client] "
    } cases[] = {
        {"logger.info('merged %s and %d', 'text', 7)", "[INFO] [client] merged text and 7"},
        {"logger.warning('named %(who)s', {'who': 'arg'})", "[WARNING] [client] named arg"},
        {"logger.warn('100% literal without arguments')",
         "[WARNING] [client] 100% literal without arguments"},
        {"logger.error(msg=12345)", "[ERROR] [client] 12345"},
        {"logger.info('repr %r', 'x')", "[INFO] [client] repr 'x'"},
    };
    for (const auto& c : cases) {
        // ASSERT stops at the first snippet that fails to run, so a line missing from the log is
        // only reported for a call that actually ran.
        ASSERT_TRUE(client::script::runSnippet(c.call).ok) << c.call;
        EXPECT_TRUE(logHas(c.line)) << c.call;
    }
    // below the level: nothing; arguments that do not fit: the record is dropped, the script goes on
    EXPECT_TRUE(client::script::runSnippet("logger.debug('kvmr hidden debug')\n"
                                           "logger.info('kvmr unfit %d', 'not a number')\n")
                    .ok);
    // Both markers begin with "kvmr" so they cannot match other log text. The snippet still
    // reported ok, which shows that the %d mismatch dropped only the record and the script went
    // on.
    EXPECT_FALSE(logHas("kvmr hidden debug"));
    EXPECT_FALSE(logHas("kvmr unfit"));
}

// The script logs from a thread named 'worker-7' and logs inside an except block with exception()
// and with exc_info=True. It then sets the level to the number 10 and back by the name 'INFO', and
// collects the exception types raised for an unknown level name and for a float.
TEST(ScriptLogger, ThreadNamesTracesAndLevels) {
    std::string code = R"PY(
import threading
worker = threading.Thread(target=lambda: logger.info('kvmr from a worker'), name='worker-7')
worker.start()
worker.join()
try:
    {}['missing']
except KeyError:
    logger.exception('kvmr failed: %s', 'lookup')
    logger.error('kvmr with exc_info', exc_info=True)
logger.setLevel(10)
logger.debug('kvmr now visible')
logger.setLevel('INFO')
logger.debug('kvmr hidden again')
errors = []
for bad in ('LOUD', 1.5):
    try:
        logger.setLevel(bad)
    except (ValueError, TypeError) as e:
        errors.append(type(e).__name__)
result = repr(errors)
)PY";
    EXPECT_EQ(pyResult(code), "['ValueError', 'TypeError']");
    // The leading "] " requires the thread name to stand as its own bracketed field right after
    // the previous field.
    EXPECT_TRUE(logHas("] [worker-7] [INFO] [client] kvmr from a worker"));
    // The traceback must start on the line directly after the message, so the record and its trace
    // are written as one block.
    EXPECT_TRUE(
        logHas("[MainThread] [ERROR] [client] kvmr failed: lookup\nTraceback (most recent call last):"));
    EXPECT_TRUE(logHas("KeyError: 'missing'"));
    EXPECT_TRUE(logHas("[ERROR] [client] kvmr with exc_info\nTraceback"));
    EXPECT_TRUE(logHas("[DEBUG] [client] kvmr now visible"));
    EXPECT_FALSE(logHas("kvmr hidden again"));
    // The C++ logger is back at INFO after the script, so Python's setLevel changes the shared
    // logger and the two rejected setLevel calls left it as it was.
    EXPECT_EQ(client::logger().level(), client::log::INFO);
}
