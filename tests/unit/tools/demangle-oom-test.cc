// A demangler that runs out of memory has no result, and the name prints raw. The test program
// is linked with --wrap=realloc (tests/unit/tools/CMakeLists.txt): every realloc the libraries
// call comes here first, and fails while `fail_reallocs` is set.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "tests/unit/tools/tools-test-support.h"
#include "tools/render.h"

namespace {
bool fail_reallocs = false;
}  // namespace

extern "C" void* __real_realloc(void* block, std::size_t size);
extern "C" void* __wrap_realloc(void* block, std::size_t size) {
  return fail_reallocs ? nullptr : __real_realloc(block, size);
}

namespace {

struct oom_case {
  const char* label;
  const char* mangled;
  const char* demangled;
};

class DemanglerOutOfMemory : public FrontEndTest, public testing::WithParamInterface<oom_case> {};

// Renders `name` with reallocation failing only while the name is rendered.
std::string rendered(const char* name, bool failing) {
  orx_target_vector vector{};
  orx fake{};
  fake.target = &vector;
  return captured_stdout([&] {
    fail_reallocs = failing;
    render_name("%s", nullptr, name, &fake);
    fail_reallocs = false;
  });
}

TEST_P(DemanglerOutOfMemory, PrintsTheRawName) {
  settings.demangle_names = true;
  EXPECT_EQ(rendered(GetParam().mangled, false), GetParam().demangled);
  EXPECT_EQ(rendered(GetParam().mangled, true), GetParam().mangled);
}

INSTANTIATE_TEST_SUITE_P(Schemes, DemanglerOutOfMemory,
                         testing::Values(oom_case{"Itanium", "_Z1fi", "f(int)"},
                                         oom_case{"Rust", "_RNvCs1234_5crate4main", "crate::main"}),
                         [](const testing::TestParamInfo<oom_case>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
