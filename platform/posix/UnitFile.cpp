#include "platform/posix/UnitFile.h"

namespace platform::posix {
namespace {

bool SystemdAccepts(const std::string& programPath) {
  if (programPath.empty() || programPath[0] != '/') return false;
  for (char c : programPath) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\'' || c == '\\') return false;
  }
  return true;
}

// In double quotes for the spaces; "%" starts a specifier unless doubled.
std::string QuotedForExecStart(const std::string& programPath) {
  std::string quoted = "\"";
  for (char c : programPath) {
    quoted += c;
    if (c == '%') quoted += '%';
  }
  return quoted + "\"";
}

// A description is one line; systemd expands specifiers in it too.
std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    line += c;
    if (c == '%') line += '%';
  }
  return line;
}

}  // namespace

std::optional<std::string> UnitFileText(const std::string& description, const std::string& programPath,
                                        UnitOrigin origin) {
  if (!SystemdAccepts(programPath)) return std::nullopt;
  bool packaged = origin == UnitOrigin::Package;
  // systemd-analyze verify fails on a manual page that is not installed, so
  // only the package, which installs the page, links to it.
  std::string header = packaged ? "# Installed by the pelvorin-server package. Put local changes in a drop-in\n"
                                  "# (systemctl edit PelvorinService): this file is replaced on upgrade.\n"
                                : "# Written by the server's -install option, deleted by its -remove option.\n";
  std::string documentation = packaged ? "Documentation=man:pelvorin-server(8)\n" : "";
  std::string enabling = packaged ? "# Enabled when the package is installed: the service starts at boot.\n"
                                  : "# Not enabled: the service starts when asked to. Enabling it starts it at boot.\n";
  std::string credential = packaged ? "# The admin API's token, made by the package at install.\n"
                                      "LoadCredential=admin-token:/etc/pelvorin-server/admin-token\n"
                                    : "";
  // The server reads server.cfg beside its program (the package's is a link
  // into /etc, which stays readable), writes only its state folder (the bans,
  // a token it made) and serves TCP ports above 1024; it needs no privilege
  // and no device.
  std::string program = QuotedForExecStart(programPath);
  return header +
         "[Unit]\n"
         "Description=" + OneLine(description) + "\n" +
         documentation +
         "# Five failed starts within two minutes leave the service failed.\n"
         "StartLimitIntervalSec=120\n"
         "StartLimitBurst=5\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "# A hand-over (SIGUSR2) starts the program anew beside the running one,\n"
         "# which names it the main process (MAINPID=) before it ends: only the main\n"
         "# process may say so. A stop still ends every process of the service.\n"
         "NotifyAccess=main\n"
         "KillMode=control-group\n"
         "# Reads server.cfg and tries every port, then lets them go: before the\n"
         "# server opens them, in the same sandbox, so it fails only where the\n"
         "# server would. Its findings go to the journal.\n"
         "ExecStartPre=" + program + " -check\n"
         "ExecStart=" + program + "\n"
         "# systemctl reload: the server reads server.cfg, the ban file and the\n"
         "# token file again; what it cannot change without a restart it names.\n"
         "ExecReload=/bin/kill -HUP $MAINPID\n"
         "# With DRAIN_SECONDS: in server.cfg a stop lets running sessions end first;\n"
         "# the server then asks systemd to wait that long (EXTEND_TIMEOUT_USEC=),\n"
         "# so TimeoutStopSec= may keep its default.\n"
         "# A crash starts the server again; a stop or a clean exit does not.\n"
         "Restart=on-failure\n"
         "RestartSec=5\n"
         "DynamicUser=yes\n"
         "CapabilityBoundingSet=\n"
         "NoNewPrivileges=yes\n"
         "ProtectSystem=strict\n"
         "ProtectHome=read-only\n"
         "PrivateTmp=yes\n"
         "PrivateDevices=yes\n"
         "PrivateMounts=yes\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "ProtectProc=invisible\n"
         "ProcSubset=pid\n"
         "# AF_UNIX carries the readiness notices and the journal records.\n"
         "RestrictAddressFamilies=AF_INET AF_UNIX\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         "MemoryDenyWriteExecute=yes\n"
         "RemoveIPC=yes\n"
         "SystemCallArchitectures=native\n"
         "SystemCallFilter=@system-service\n"
         "SystemCallFilter=~@privileged @resources\n"
         "# io_uring widens what a taken-over process reaches in the kernel: the\n"
         "# server sends through epoll unless the operator installs the package's\n"
         "# io_uring.conf drop-in, which allows the two calls it makes.\n"
         "SystemCallFilter=~io_uring_setup io_uring_enter io_uring_register\n"
         "SystemCallErrorNumber=EPERM\n"
         "UMask=0077\n"
         "# The bans and a token the server made, kept across restarts and upgrades.\n"
         "StateDirectory=pelvorin-server\n" +
         credential +
         "\n" +
         enabling +
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

}  // namespace platform::posix
