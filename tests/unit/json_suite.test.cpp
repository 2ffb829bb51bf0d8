// JSONTestSuite: every document is placed as the value of an unknown key of an otherwise valid
// report, which the reader must validate although it drops it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "report/json_read.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(JsonTestSuite, EveryDocumentAsAnUnknownValue) {
  const fs::path folder = QUORVEL_JSON_SUITE;
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  for (const fs::path& path : files) {
    const std::string name = path.filename().string();
    const std::string text = to_valid_utf8("{\"schema\":\"s\",\"x\": " + contents(path) + " }");
    const auto got = read_agents_report(text);
    if (name.starts_with("y_")) {
      // A repeated key is valid JSON but breaks the reading rules.
      const bool repeats_a_key = name.starts_with("y_object_duplicated_key");
      EXPECT_EQ(got.has_value(), !repeats_a_key)
          << name << ": " << (got ? "accepted" : got.error().description);
    } else if (name.starts_with("n_")) {
      ASSERT_FALSE(got.has_value()) << name << " was accepted";
      EXPECT_NE(got.error().description.find(" at line "), std::string::npos)
          << name << ": " << got.error().description;
    }
    // i_ documents may go either way; reading them must simply return.
  }
}

}  // namespace
}  // namespace quorvel
