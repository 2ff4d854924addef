#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/ServiceManager.h"
#include "platform/System.h"
#include "platform/posix/UnitFile.h"
#include "service/Installer.h"
#include "support/ServiceTestSupport.h"

namespace {

using testing_support::ChildProcess;
using testing_support::ReadWholeFile;
using testing_support::TempFolder;
using testing_support::WriteWholeFile;

std::optional<std::string> SystemdAnalyze() {
  for (const char* path : {"/usr/bin/systemd-analyze", "/bin/systemd-analyze"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return std::nullopt;
}

// The service's unit as systemd reads it, in a unit folder of the test's own;
// systemctl is a program that does nothing.
class UnitFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(unitDir_);
    setenv("PELVORIN_UNIT_DIR", unitDir_.c_str(), 1);
    setenv("PELVORIN_PACKAGE_UNIT_DIR", (folder_ / "no-package").c_str(), 1);
    setenv("PELVORIN_SYSTEMCTL", "/bin/true", 1);
  }
  void TearDown() override {
    unsetenv("PELVORIN_UNIT_DIR");
    unsetenv("PELVORIN_PACKAGE_UNIT_DIR");
    unsetenv("PELVORIN_SYSTEMCTL");
  }

  // Makes the unit with program (a command line) as the service's program.
  bool Create(const std::string& program) {
    platform::ScHandle manager = platform::OpenSCManagerA(nullptr, nullptr, platform::kScManagerAllAccess);
    if (manager == 0) return false;
    platform::ScHandle service = platform::CreateServiceA(
        manager, "PelvorinService", "Pelvorin Service", platform::kServiceAllAccess, platform::kServiceWin32OwnProcess,
        platform::kServiceDemandStart, platform::kServiceErrorNormal, program.c_str(), nullptr, nullptr, "", nullptr,
        nullptr);
    if (service != 0) platform::CloseServiceHandle(service);
    platform::CloseServiceHandle(manager);
    return service != 0;
  }

  // systemd's own check of the unit: silent when systemd takes every line.
  void ExpectSystemdAccepts(const std::vector<std::string>& options = {}) {
    std::optional<std::string> analyze = SystemdAnalyze();
    if (!analyze) GTEST_SKIP() << "systemd-analyze is not installed; the unit is not checked";
    std::string output = folder_ / "verify-output";
    std::vector<std::string> arguments = {"verify"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(UnitPath());
    ChildProcess verify(*analyze, arguments, {}, output, true);
    ASSERT_TRUE(verify.Started());
    EXPECT_EQ(verify.Wait(), 0) << ReadWholeFile(output);
    EXPECT_EQ(ReadWholeFile(output), "");
  }

  std::string UnitPath() const { return unitDir_ + "/PelvorinService.service"; }

  TempFolder folder_;
  std::string unitDir_ = folder_ / "units";
};

TEST_F(UnitFileTest, TheInstalledUnitPassesSystemdsCheck) {
  testing::internal::CaptureStdout();
  service::InstallService();
  ASSERT_EQ(testing::internal::GetCapturedStdout(), "Pelvorin Service installed.\n");
  ExpectSystemdAccepts();
}

TEST_F(UnitFileTest, ThePackagesUnitPassesSystemdsCheck) {
  char self[512];
  std::uint32_t length = platform::GetModuleFileNameA(self, sizeof self);
  std::optional<std::string> text = platform::posix::UnitFileText("Pelvorin Service", std::string(self, length),
                                                                  platform::posix::UnitOrigin::Package);
  ASSERT_TRUE(text);
  WriteWholeFile(UnitPath(), *text);
  // The manual page it links to comes with the package, not with the build.
  ExpectSystemdAccepts({"--man=no"});
}

// Both units restart a crashed server, not a stopped one, within a limit, and
// check server.cfg and the ports before each start.
TEST_F(UnitFileTest, BothUnitsRestartAfterACrashAndCheckBeforeEveryStart) {
  for (auto origin : {platform::posix::UnitOrigin::Installer, platform::posix::UnitOrigin::Package}) {
    std::optional<std::string> text = platform::posix::UnitFileText("Pelvorin Service", "/opt/p/server", origin);
    ASSERT_TRUE(text);
    std::string unit = "\n" + *text;
    std::size_t service = unit.find("\n[Service]\n");
    for (const char* line : {"StartLimitIntervalSec=120", "StartLimitBurst=5"}) {
      EXPECT_LT(unit.find("\n" + std::string(line) + "\n"), service) << line << " in [Unit]";
    }
    for (const char* line : {"ExecStartPre=\"/opt/p/server\" -check", "Restart=on-failure", "RestartSec=5",
                             "NotifyAccess=main", "KillMode=control-group"}) {
      std::size_t at = unit.find("\n" + std::string(line) + "\n");
      EXPECT_NE(at, std::string::npos) << line;
      EXPECT_GT(at, service) << line << " in [Service]";
    }
  }
}

TEST_F(UnitFileTest, SpacesAndPercentSignsInTheProgramPathAreQuoted) {
  // systemd checks that the program exists: a link to this test program.
  std::string folder = folder_ / "a b%n";
  std::filesystem::create_directory(folder);
  char self[512];
  std::uint32_t length = platform::GetModuleFileNameA(self, sizeof self);
  std::filesystem::create_symlink(std::string(self, length), folder + "/pelvorin server");

  ASSERT_TRUE(Create("\"" + folder + "/pelvorin server\""));
  EXPECT_NE(ReadWholeFile(UnitPath()).find("ExecStart=\"" + folder_.Path() + "/a b%%n/pelvorin server\"\n"),
            std::string::npos);
  ExpectSystemdAccepts();
}

TEST_F(UnitFileTest, APathThatSystemdCannotRunIsRefused) {
  for (const char* program : {"\"/opt/pel\\\"vorin/server\"", "relative/server", "/opt/back\\slash/server"}) {
    errno = 0;
    EXPECT_FALSE(Create(program)) << program;
    EXPECT_EQ(platform::GetLastError(), static_cast<std::uint32_t>(EINVAL)) << program;
    EXPECT_FALSE(std::filesystem::exists(UnitPath())) << program;
  }
}

}  // namespace
