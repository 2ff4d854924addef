#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ServiceManager.h"
#include "platform/System.h"
#include "service/Installer.h"
#include "support/ServiceTestSupport.h"
#include "support/TestNames.h"

namespace {

using testing_support::ReadWholeFile;
using testing_support::TempFolder;
using testing_support::WriteWholeFile;

constexpr char kShow[] = "show --property=ActiveState --value PelvorinService.service";
constexpr char kStop[] = "stop --no-block PelvorinService.service";
constexpr char kReload[] = "daemon-reload";

std::vector<std::uint32_t> pauses;
void RecordPause(std::uint32_t ms) { pauses.push_back(ms); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// A unit folder and a stand-in systemctl that logs its arguments, answers
// "show" with the next line of its states file (a failure for "fail" or
// none left) and "stop" with the exit status in its stop-status file.
class InstallerTest : public testing::Test {
 protected:
  void SetUp() override {
    unitDir_ = folder_ / "units";
    std::filesystem::create_directory(unitDir_);
    std::string systemctl = folder_ / "systemctl";
    WriteWholeFile(systemctl,
                   "#!/bin/sh\n"
                   "dir='" + folder_.Path() + "'\n"
                   "echo \"$*\" >> \"$dir/calls\"\n"
                   "case \"$1\" in\n"
                   "  show)\n"
                   "    state=$(head -n 1 \"$dir/states\")\n"
                   "    sed -i 1d \"$dir/states\"\n"
                   "    if [ -z \"$state\" ] || [ \"$state\" = fail ]; then exit 1; fi\n"
                   "    echo \"$state\" ;;\n"
                   "  stop) exit \"$(cat \"$dir/stop-status\")\" ;;\n"
                   "esac\n"
                   "exit 0\n");
    chmod(systemctl.c_str(), 0755);
    SetStates({});
    SetStopStatus(0);
    std::filesystem::create_directory(packageUnitDir_);
    setenv("PELVORIN_UNIT_DIR", unitDir_.c_str(), 1);
    setenv("PELVORIN_PACKAGE_UNIT_DIR", packageUnitDir_.c_str(), 1);
    setenv("PELVORIN_SYSTEMCTL", systemctl.c_str(), 1);
    service::installerPause = RecordPause;
    pauses.clear();
  }
  void TearDown() override {
    unsetenv("PELVORIN_UNIT_DIR");
    unsetenv("PELVORIN_PACKAGE_UNIT_DIR");
    unsetenv("PELVORIN_SYSTEMCTL");
    service::installerPause = platform::Sleep;
  }

  void SetStates(const std::vector<std::string>& states) {
    std::string text;
    for (const std::string& state : states) text += state + "\n";
    WriteWholeFile(folder_ / "states", text);
  }
  void SetStopStatus(int status) { WriteWholeFile(folder_ / "stop-status", std::to_string(status)); }
  std::vector<std::string> Calls() const { return Lines(ReadWholeFile(folder_ / "calls")); }
  std::string UnitPath() const { return unitDir_ + "/PelvorinService.service"; }
  std::string PackageUnitPath() const { return packageUnitDir_ + "/PelvorinService.service"; }
  bool UnitExists() const { return std::filesystem::exists(UnitPath()); }

  static std::string Printed(void (*operation)()) {
    testing::internal::CaptureStdout();
    operation();
    return testing::internal::GetCapturedStdout();
  }

  TempFolder folder_;
  std::string unitDir_;
  std::string packageUnitDir_ = folder_ / "package-units";
};

std::string OwnExecutable() {
  char path[512];
  std::uint32_t length = platform::GetModuleFileNameA(path, sizeof path);
  return std::string(path, length);
}

TEST_F(InstallerTest, InstallWritesANotifyUnitForThisProgramAndReloads) {
  EXPECT_EQ(Printed(service::InstallService), "Pelvorin Service installed.\n");

  std::vector<std::string> unit = Lines(ReadWholeFile(UnitPath()));
  for (std::string line : {"Description=Pelvorin Service", "Type=notify", "DynamicUser=yes", "NoNewPrivileges=yes",
                           "ProtectSystem=strict", "RestrictAddressFamilies=AF_INET AF_UNIX"}) {
    EXPECT_NE(std::find(unit.begin(), unit.end(), line), unit.end()) << line;
  }
  std::string execStart = "ExecStart=\"" + OwnExecutable() + "\"";
  EXPECT_NE(std::find(unit.begin(), unit.end(), execStart), unit.end()) << execStart;
  EXPECT_EQ(Calls(), std::vector<std::string>{kReload});
}

TEST_F(InstallerTest, InstallingTwiceFailsAndLeavesTheUnit) {
  Printed(service::InstallService);
  std::string unit = ReadWholeFile(UnitPath());

  EXPECT_EQ(Printed(service::InstallService),
            "CreateService failed - The specified service already exists. (0x431)\n");
  EXPECT_EQ(ReadWholeFile(UnitPath()), unit);
}

TEST_F(InstallerTest, ThePackagesUnitIsLeftToThePackage) {
  WriteWholeFile(PackageUnitPath(), "[Unit]\n");

  EXPECT_EQ(Printed(service::InstallService),
            "CreateService failed - The specified service already exists. (0x431)\n");
  EXPECT_EQ(Printed(service::RemoveService),
            "OpenService failed - The service was installed by the pelvorin-server package; "
            "remove the package to remove it. (0x20000200)\n");
  EXPECT_FALSE(UnitExists());
  EXPECT_EQ(ReadWholeFile(PackageUnitPath()), "[Unit]\n");
  EXPECT_EQ(Calls(), std::vector<std::string>{});
}

TEST_F(InstallerTest, RemoveDeletesItsOwnUnitThatShadowsThePackagesOne) {
  WriteWholeFile(UnitPath(), "[Unit]\n");
  WriteWholeFile(PackageUnitPath(), "[Unit]\n");
  SetStates({"inactive"});

  EXPECT_EQ(Printed(service::RemoveService), "Pelvorin Service removed.\n");
  EXPECT_FALSE(UnitExists());
  EXPECT_TRUE(std::filesystem::exists(PackageUnitPath()));
}

enum class Installed { No, Yes, AsFolder };

struct RemoveCase {
  std::string name;
  Installed installed;
  std::vector<std::string> states;  // the answers to "show", in order
  int stopStatus;
  std::string printed;
  std::vector<std::string> calls;
  std::size_t pauses;
};

void PrintTo(const RemoveCase& c, std::ostream* out) { *out << c.name; }

class RemoveTest : public InstallerTest, public testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveTest, PrintsEachStepAndRemovesTheUnit) {
  const RemoveCase& c = GetParam();
  if (c.installed == Installed::Yes) WriteWholeFile(UnitPath(), "[Unit]\n");
  if (c.installed == Installed::AsFolder) std::filesystem::create_directory(UnitPath());
  SetStates(c.states);
  SetStopStatus(c.stopStatus);

  EXPECT_EQ(Printed(service::RemoveService), c.printed);
  EXPECT_EQ(Calls(), c.calls);
  EXPECT_EQ(pauses, std::vector<std::uint32_t>(c.pauses, 1000));
  EXPECT_EQ(UnitExists(), c.installed == Installed::AsFolder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveTest,
    testing::Values(
        RemoveCase{"not running", Installed::Yes, {"inactive"}, 0, "Pelvorin Service removed.\n", {kShow, kReload}, 0},
        RemoveCase{"running",
                   Installed::Yes,
                   {"active", "deactivating", "deactivating", "inactive"},
                   0,
                   "Stopping Pelvorin Service...\nPelvorin Service stopped.\nPelvorin Service removed.\n",
                   {kShow, kStop, kShow, kShow, kShow, kReload},
                   3},
        RemoveCase{"state query fails while stopping",
                   Installed::Yes,
                   {"active", "deactivating", "fail"},
                   0,
                   "Stopping Pelvorin Service..\nPelvorin Service failed to stop.\nPelvorin Service removed.\n",
                   {kShow, kStop, kShow, kShow, kReload},
                   2},
        RemoveCase{"stop refused", Installed::Yes, {"active"}, 1, "Pelvorin Service removed.\n",
                   {kShow, kStop, kReload}, 0},
        RemoveCase{"not installed",
                   Installed::No,
                   {},
                   0,
                   "OpenService failed - The specified service does not exist as an installed service. (0x424)\n",
                   {},
                   0},
        RemoveCase{"unit cannot be deleted", Installed::AsFolder, {"inactive"}, 0,
                   "DeleteService failed - Is a directory (0x15)\n", {kShow}, 0}),
    testing_support::CaseName{});

TEST_F(InstallerTest, AnUnusableUnitFolderStopsBothOperations) {
  // Root may write anywhere, so a folder below a plain file stands in for
  // one without rights.
  std::string file = folder_ / "plain-file";
  WriteWholeFile(file, "");
  setenv("PELVORIN_UNIT_DIR", (file + "/units").c_str(), 1);

  EXPECT_EQ(Printed(service::InstallService), "OpenSCManager failed - Not a directory (0x14)\n");
  EXPECT_EQ(Printed(service::RemoveService), "OpenSCManager failed - Not a directory (0x14)\n");
  EXPECT_EQ(Calls(), std::vector<std::string>{});
}

TEST_F(InstallerTest, NoRightsOnTheUnitFolderStopsBothOperations) {
  if (geteuid() == 0) GTEST_SKIP() << "root has the rights on every folder";
  chmod(unitDir_.c_str(), 0555);

  EXPECT_EQ(Printed(service::InstallService), "OpenSCManager failed - Permission denied (0xd)\n");
  EXPECT_EQ(Printed(service::RemoveService), "OpenSCManager failed - Permission denied (0xd)\n");
  chmod(unitDir_.c_str(), 0755);
}

struct ErrorTextCase {
  std::string name;
  std::uint32_t code;
  std::size_t size;
  std::string text;
};

void PrintTo(const ErrorTextCase& c, std::ostream* out) { *out << c.name; }

class FormatLastErrorTest : public testing::TestWithParam<ErrorTextCase> {};

TEST_P(FormatLastErrorTest, GivesTheSystemTextAndTheCode) {
  const ErrorTextCase& c = GetParam();
  char buffer[256] = "stale";
  platform::SetLastError(c.code);
  EXPECT_EQ(std::string(service::FormatLastError(buffer, c.size)), c.text);
}

// "No such file or directory\r\n" is 27 characters: it fits from 41 on.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatLastErrorTest,
    testing::Values(ErrorTextCase{"errno", ENOENT, 256, "No such file or directory (0x2)"},
                    ErrorTextCase{"just fits", ENOENT, 41, "No such file or directory (0x2)"},
                    ErrorTextCase{"one too short", ENOENT, 40, ""},
                    ErrorTextCase{"service manager code", 1063, 256,
                                  "The service process could not connect to the service controller. (0x427)"},
                    ErrorTextCase{"systemctl exit status", 0x20000001, 256,
                                  "systemctl exited with status 1. (0x20000001)"},
                    ErrorTextCase{"no text", 0x7FFF0000, 256, ""}),
    testing_support::CaseName{});

}  // namespace
