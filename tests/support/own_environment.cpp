// Every test starts from an environment of its own: a fresh home folder with its Quorvel home,
// and none of the QUORVEL_* variables (stand-in controls, CLI override, tray switches) that the
// shell running the tests may carry. Linked into every C++ test program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace quorvel::test {
namespace {

class OwnEnvironment : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    std::vector<std::string> stray;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      if (text.starts_with("QUORVEL_")) stray.emplace_back(text.substr(0, text.find('=')));
    }
    for (const std::string& name : stray) ::unsetenv(name.c_str());

    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-home-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    const std::filesystem::path home = root_ / "home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("QUORVEL_HOME", (home / ".quorvel").c_str(), 1);
  }

  void OnTestEnd(const testing::TestInfo&) override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path root_;
};

const bool kRegistered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new OwnEnvironment);
  return true;
}();

}  // namespace
}  // namespace quorvel::test
