// Linked into every suite that can start the script host: the host ends once the suite's tests have run,
// before its main returns and its application object goes, as the program ends it. A thread of the host
// still running while the process ends may be inside a library whose statics the end frees.
#include "client/script/host.h"

#include <gtest/gtest.h>

namespace {

class ScriptHostEnd : public ::testing::Environment {
  public:
    void TearDown() override { client::script::Interpreter::shutdown(); }
};

[[maybe_unused]] auto* const scriptHostEnd = ::testing::AddGlobalTestEnvironment(new ScriptHostEnd);

} // namespace
