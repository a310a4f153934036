/*
 * Holds the agent's help as constant tables of text and hands them out through small accessor
 * functions. Each accessor returns a span that points straight into its table, so a caller gets
 * the rows in the order written here, without a copy, and may keep the span for as long as the
 * program runs. Nothing is computed or checked: the rows describe behaviour implemented elsewhere,
 * so a change to a command, variable, path or exit status has to be repeated here by hand.
 */
#include "agent/cli/help_topics.h"

namespace ostrel::cli {
namespace {

// The fields are filled by position: name, value, usage, text. All four are string views, so two
// swapped strings still compile and only show up as wrong help. The name is stored without its
// dash, and "a/b" as the value of ostrelip means two servers.
constexpr OptionEntry kOptions[] = {
    {"license", "string", "license",
     "access key for test, in place of the configured license"},
    {"ostrelip", "string", "ostrel ip address",
     "collection-server addresses for test, separated by \"/\", in place of the configured "
     "ostrel.server.host"},
};

// Adjacent literals are joined with nothing between them, so each piece that continues needs its
// own space at the break. The name may carry arguments, as "sample [-json]" does. The "2 s apart"
// of that row repeats the default interval in SampleOptions, and the two must change together.
constexpr HelpEntry kCommands[] = {
    {"install", "install the service \"Ostrel Dazez\" (started at boot); refused where a package "
                "already installed its unit"},
    {"remove", "remove the service"},
    {"start", "start the service"},
    {"stop", "stop the service and wait until it has stopped"},
    {"test", "connect to the collection server once (-ostrelip and -license override the configuration)"},
    {"foreground", "run the agent in this process"},
    {"version", "print the version"},
    {"debug", "run the service's work in this console (Ctrl+C stops it)"},
    {"check", "check the configuration file ($OSTREL_HOME/ostrel.conf, or $OSTREL_CONFIG): every problem "
              "with its line; exit status 0 when there is none, else 1"},
    {"sample [-json]",
     "read every collection task once on this host, without a server (two readings 2 s apart for the "
     "rates), and print the figures: CPU per core, memory, disks, interfaces, the ten busiest "
     "processes, TCP states, port and down checks; -json prints one JSON document in bytes, seconds "
     "and ratios. Exit status 1 when a task failed"},
};

// Each row gives the default next to the meaning, because kFiles names its paths through these
// variables. For OSTREL_PIPE the fallbacks are tried in the order given: user 1000 without
// XDG_RUNTIME_DIR ends at /tmp/ostrel-1000/ostrelinfrapipe.
constexpr HelpEntry kEnvironment[] = {
    {"OSTREL_HOME", "the agent home: the directory of ostrel.conf, webcheck.conf and heap dumps "
                    "(default: the current directory; the package's unit sets /etc/ostrel)"},
    {"OSTREL_CONFIG", "the configuration file's name in the home (default ostrel.conf)"},
    {"OSTREL_LOG_DIR", "the directory of error.log and of the supervised child's output file "
                       "(default: the executable's directory; the package's unit sets /var/log/ostrel)"},
    {"OSTREL_SCRIPT_DIR", "the scripts that control request 33 may run (default: \"script\" in the "
                          "executable's directory; the package's unit sets /etc/ostrel/script)"},
    {"OSTREL_PIPE", "the supervisor's heartbeat socket (default /run/ostrel/ostrelinfrapipe for root, "
                    "else $XDG_RUNTIME_DIR/ostrel/ostrelinfrapipe, else /tmp/ostrel-<uid>/ostrelinfrapipe); "
                    "a second supervisor needs a socket of its own"},
    {"OSTREL_HOSTNAME", "the agent name (default: the host name)"},
    {"OSTREL_SYSTEMD_UNIT_DIR", "where install writes the unit (default /etc/systemd/system)"},
    {"OSTREL_SYSTEMCTL", "the systemctl program that install, remove, start and stop run "
                         "(default /usr/bin/systemctl)"},
    {"XDG_RUNTIME_DIR", "the directory of the heartbeat socket of a supervisor not run by root"},
    {"NOTIFY_SOCKET", "set by systemd for the unit: readiness, STATUS= lines and the watchdog go there"},
    {"INVOCATION_ID", "set by systemd: a process that systemd started with it runs as the service"},
    {"DBUS_SYSTEM_BUS_ADDRESS", "the system bus that the service check asks systemd on "
                                "(default /run/dbus/system_bus_socket)"},
};

// The variables in the names are plain text and are not expanded here. With the package's
// OSTREL_HOME of /etc/ostrel, the first row stands for /etc/ostrel/ostrel.conf.
constexpr HelpEntry kFiles[] = {
    {"$OSTREL_HOME/ostrel.conf", "the configuration (package: /etc/ostrel/ostrel.conf, mode 0600, "
                                 "created when missing and never replaced by an upgrade)"},
    {"/usr/share/doc/ostrel-agent/examples/ostrel.conf",
     "every key commented out at its default, the reference to copy keys from (package)"},
    {"$OSTREL_HOME/ostrel.conf.bak", "the copy taken while the agent rewrites its configuration"},
    {"$OSTREL_HOME/webcheck.conf", "the web addresses of the web check"},
    {"$OSTREL_LOG_DIR/error.log", "the agent log, rotated by size (package: /var/log/ostrel, "
                                  "directory root:adm mode 2750, log mode 0640)"},
    {"$OSTREL_LOG_DIR/ostrel_infrad.fork.stdout.log",
     "standard output and standard error of the supervised child; past 10 MiB it is moved to "
     "ostrel_infrad.fork.stdout.log.1"},
    {"$OSTREL_SCRIPT_DIR", "the scripts that control request 33 may run"},
    {"/lib/systemd/system/ostrel-dazez.service", "the unit of the package (install writes "
                                                 "/etc/systemd/system/ostrel-dazez.service elsewhere)"},
};

// Scripts and the service unit act on these numbers, so they must match what the commands return;
// RunSample, for example, gives 1 for a failed part and 2 for an unknown argument.
constexpr HelpEntry kExitStatuses[] = {
    {"0", "the command succeeded, or the agent ended normally"},
    {"1", "a command failed (the message says why), check found a problem, sample had a task fail, or "
          "the supervisor gave up after five failed starts of the agent in a row"},
    {"2", "no command, an unknown command or option, or version (which prints the usage text too)"},
    {"78", "the configuration sets enabled=false; the unit does not restart the agent"},
};

}  // namespace

// The span takes its length from the array type, so a new row appears in the help without a count
// to update.
std::span<const OptionEntry> OptionHelp() { return kOptions; }
std::span<const HelpEntry> CommandHelp() { return kCommands; }
std::span<const HelpEntry> EnvironmentHelp() { return kEnvironment; }
std::span<const HelpEntry> FileHelp() { return kFiles; }
std::span<const HelpEntry> ExitStatusHelp() { return kExitStatuses; }

}  // namespace ostrel::cli
