// Replays the committed fuzzing findings of the text-image readers; each must run through
// recognition, symbols and contents without a fault.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/text-image-driver.h"
#include "tests/unit/orx/formats/text-image-support.h"

namespace {

TEST(TextImageRegress, FuzzFindingsRunClean) {
  std::filesystem::path folder = text_image_test::fixture_path("regress");
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  orx_report_hook previous = orx_set_report_hook(text_image_quiet_hook);
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string bytes = text_image_test::fixture("regress/" + entry.path().filename().string());
    SCOPED_TRACE(entry.path().filename().string());
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // The input as the fuzzer saw it, then with every target in turn.
    if (!bytes.empty()) {
      text_image_exercise_with(text_image_targets[data[0] % text_image_target_count], data + 1,
                               bytes.size() - 1);
    }
    for (const char* target : text_image_targets)
      text_image_exercise_with(target, data, bytes.size());
    ++replayed;
  }
  orx_set_report_hook(previous);
  RecordProperty("replayed", replayed);
}

}  // namespace
