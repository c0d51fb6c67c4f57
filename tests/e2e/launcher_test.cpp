// The panel launcher: its two lines, and status 0 even when no browser opener exists.
#include <gtest/gtest.h>

#include "net/temp_dir.hpp"
#include "process.hpp"

namespace vrd::test {
namespace {

TEST(Launcher, PrintsThePanelAddressOfTheSettingAndEndsWellWithoutABrowserOpener) {
  // The launcher is built beside the server when only the server's path is given.
  std::string bin;
  if (const char* b = std::getenv("VRD_ADMIN_BIN"))
    bin = b;
  else if (const char* s = std::getenv("VRD_SERVER_BIN"))
    bin = std::filesystem::path(s).replace_filename("vorandel-admin").string();
  if (bin.empty()) GTEST_SKIP() << "VRD_ADMIN_BIN is not set";
  // The panel is wherever the server's VRD_ADMIN_LISTEN puts it, by default as ever.
  for (const std::string listen : {"", "127.0.0.2:9001"}) {
    TempDir tmp;
    std::filesystem::create_directory(tmp / "bin");  // a search path with nothing on it
    std::map<std::string, std::string> env = {{"PATH", tmp / "bin"}};
    if (!listen.empty()) env["VRD_ADMIN_LISTEN"] = listen;
    Process launcher(bin, env, tmp / "stdout", tmp / "stderr");
    EXPECT_EQ(launcher.wait(5s), 0);
    const std::string lines = "Painel Vorandel: http://" + (listen.empty() ? "127.0.0.1:8788" : listen) +
                              " \n"
                              "Inicie o servidor antes. Use a chave admin.key do servidor.\n";
    std::string out = readFile(tmp / "stdout");
    ASSERT_TRUE(out.starts_with(lines)) << out;
    std::string error = out.substr(lines.size());
    EXPECT_GT(error.size(), 1u) << "the error text of the failed start";
    EXPECT_TRUE(error.ends_with("\n"));
    EXPECT_EQ(error.find('\n'), error.size() - 1);
  }
}

}  // namespace
}  // namespace vrd::test
