/*
 * Holds the table of configuration keys as compile-time data and turns it into two texts, a
 * Markdown reference and a commented-out sample file. Both generators walk the table once from top
 * to bottom, so its order is the order of their output, and a new row shows up in both with no
 * further code. A key that ends in a dot stands for a family, and both recognise it by that dot
 * alone. Nothing here parses or enforces a setting: the rows describe behaviour implemented
 * elsewhere, so a changed default or limit has to be carried over to its row.
 */
#include "config/config_keys.h"

#include <array>

namespace ostrel::config {
namespace {

// The keys in the loader's order (config_values.cpp), then the key families that parts of
// the agent look up by prefix. A test sets each key to its default here and expects the
// same record as an empty file gives.
constexpr std::array kKeys = {
    KeyInfo{"enabled", "boolean", "true", "", "", "boot",
            "false stops the agent at start (exit status 1) and at the next reload"},
    KeyInfo{"license", "text", "", "", "", "security master",
            "the project access key that the collection server gave out"},
    KeyInfo{"ostrel.server.host", "list, split at '/', ':' and ','", "", "", "", "transport",
            "collection server host names or addresses, tried in turn"},
    KeyInfo{"ostrel.server.port", "integer", "6600", "", "", "transport", "collection server TCP port"},
    KeyInfo{"cypher_level", "integer", "128", "bits", "128, 192 or 256", "cipher, transport",
            "AES key length announced in the handshake"},
    KeyInfo{"time_sync_interval", "64-bit integer", "30", "", "", "(not read)", "kept for old files"},
    KeyInfo{"createdtime", "64-bit integer", "0", "", "", "agent information, security master",
            "creation stamp of the agent, part of its derived agent id"},
    KeyInfo{"downcheck.enabled", "boolean", "false", "", "", "down check",
            "checks the peers in downcheck.target"},
    KeyInfo{"downcheck.interval", "integer", "10000", "milliseconds", "values below 5000 become 5000",
            "down check", "pause between two rounds of the down check"},
    KeyInfo{"downcheck.timeout", "integer", "10000", "milliseconds", "", "down check",
            "connect and reply time limit of one peer"},
    KeyInfo{"downcheck.concurrent", "integer", "5", "checks", "", "down check",
            "peers checked at the same time"},
    KeyInfo{"downcheck.target", "text", "", "", "", "down check, peer list",
            "peers as name:host:port entries separated by ','"},
    KeyInfo{"downcheck.listen.enabled", "boolean", "true", "", "", "down check",
            "answers the down-check hello of other agents on peer.port"},
    KeyInfo{"agentless.interval", "integer", "60000", "milliseconds", "values below 5000 become 5000",
            "(not read)", "kept for old files"},
    KeyInfo{"agentless.timeout", "integer", "10000", "milliseconds", "", "(not read)", "kept for old files"},
    KeyInfo{"agentless.concurrent", "integer", "5", "", "", "(not read)", "kept for old files"},
    KeyInfo{"tag.agent", "list, split on ','", "", "", "", "agent information",
            "tags sent with the agent information"},
    KeyInfo{"attr.url", "text", "", "", "", "security master",
            "an HTTP address whose JSON reply gives extra agent attributes"},
    KeyInfo{"processfallback", "boolean", "false", "", "", "(not read)", "kept for old files"},
    KeyInfo{"cifs.mount", "list, split on ','", "", "", "", "boot",
            "network shares mounted at start: share, then the user and password options"},
    KeyInfo{"sample_type", "text", "", "", "", "boot, counter manager, control",
            "\"basic\" leaves the web check and the service check off"},
    KeyInfo{"ipreg", "boolean", "true", "", "", "security master",
            "false: the agent id derived from the address is written back as oid"},
    KeyInfo{"oid", "integer", "0", "", "", "security master", "a fixed agent id; 0: derived from the host"},
    KeyInfo{"peer.port", "integer", "10120", "", "", "down check",
            "TCP port of the down-check hello listener"},
    KeyInfo{"webcheck.interval", "integer", "60000", "milliseconds", "", "web check, service check",
            "pause of the web check; also of the service check, which runs every 30000 ms when the key "
            "is absent"},
    KeyInfo{"log.cooltime", "integer", "180", "seconds", "", "(not read)", "kept for old files"},
    KeyInfo{"exit_on_fail", "boolean", "false", "", "", "(not read)", "kept for old files"},
    KeyInfo{"osapi.timeout", "integer", "30", "seconds", "", "counter manager",
            "time limit of one collection task; a late task sends the \"OS API Timeout\" event"},
    KeyInfo{"debug", "boolean", "false", "", "", "agent log, supervisor",
            "writes debug lines to the agent log"},
    KeyInfo{"logaction.cooltime", "integer", "600", "", "", "(not read)", "kept for old files"},
    KeyInfo{"log.allow.script", "list, split on ','", "", "", "", "remote commands",
            "scripts of the script directory the server may run"},
    KeyInfo{"execution.cache.timeout", "integer", "60000", "milliseconds", "", "remote commands",
            "life of a cached built-in command output; 0: always run again"},
    KeyInfo{"debug.stack", "boolean", "false", "", "", "agent information",
            "sends a dump of the agent's thread stacks periodically"},
    KeyInfo{"debug.stack.interval", "integer", "5", "seconds", "", "agent information",
            "pause between two stack dumps"},
    KeyInfo{"session.pingcheck", "boolean", "true", "", "", "boot",
            "closes a session the server has left silent"},
    KeyInfo{"session.fdcheck", "boolean", "false", "", "", "(not read)", "kept for old files"},
    KeyInfo{"process.filter.system", "boolean", "false", "", "", "(not read)", "kept for old files"},
    KeyInfo{"process.moncheck", "boolean", "true", "", "", "process task",
            "false turns the process report off"},
    KeyInfo{"process.fdcheck", "boolean", "true", "", "", "(not read)", "kept for old files"},
    KeyInfo{"okind", "text", "", "", "", "agent information",
            "object kind, appended to the agent tags after '@'"},
    KeyInfo{"wmi.enabled", "boolean", "true", "", "", "management queries",
            "false turns off the host's management queries"},
    KeyInfo{"debug.module.alloff", "boolean", "false", "", "", "boot", "turns off every named loop"},
    KeyInfo{"debug.send.perf", "boolean", "false", "", "", "boot",
            "sends the durations of the named loops to the server"},
    KeyInfo{"native_api.enabled", "boolean", "false", "", "", "(not read)", "kept for old files"},
    KeyInfo{"process.all", "boolean", "false", "", "", "process task",
            "also sends one record per process (category server_process_all)"},
    KeyInfo{"disk.mount.max", "integer", "30", "disks", "", "disk task",
            "most disks reported; 0 or less: none"},
    KeyInfo{"oname", "text", "", "", "", "security master", "the agent name; empty: the host name"},
    KeyInfo{"perfcounter.enabled", "boolean", "false", "", "", "performance counter task",
            "collects the web-server and .NET performance counters"},
    KeyInfo{"perfcounter.interval", "integer", "10", "seconds", "", "counter manager",
            "interval of the performance counter task"},
    KeyInfo{"housekeeping.enabled", "boolean", "true", "", "", "service entry",
            "the service runs the agent as a supervised child process"},
    KeyInfo{"housekeeping.hour", "integer", "2", "hour of the day", "0 to 23", "supervisor",
            "local hour at which a healthy child older than housekeeping.cooltime is restarted"},
    KeyInfo{"housekeeping.cooltime", "integer", "12", "hours", "", "supervisor",
            "least age of the child before a housekeeping restart"},
    KeyInfo{"agent.log.age", "integer", "37", "days", "", "agent log",
            "age at which old log files are removed"},
    KeyInfo{"agent.log.size", "integer", "10", "megabytes", "", "agent log",
            "size at which the log is rotated"},
    KeyInfo{"agent.log.backupfiles", "integer", "2", "files", "", "agent log", "rotated log files kept"},
    KeyInfo{"healthcheck.cooltime", "64-bit integer", "3", "minutes", "", "boot, counter manager",
            "start-up grace before a missing session counts as a problem"},
    KeyInfo{"proc.pss.enabled", "boolean", "true", "", "", "(not read)", "kept for old files"},
    KeyInfo{"proc.pss.names", "list, split on ','", "httpd,apache,apache2", "", "", "(not read)",
            "kept for old files"},
    KeyInfo{"send.experimental", "boolean", "false", "", "", "(not read)", "kept for old files"},
    KeyInfo{"log.skip.threshold", "integer", "1000", "lines", "", "log file watcher",
            "most lines read from one file in one pass"},
    // Key families: the rest of the key is a name.
    KeyInfo{"tcp.check.", "text", "", "", "", "TCP port task", "a port to check, tcp://host:port"},
    KeyInfo{"log.event.", "list, split on ','", "", "", "", "event log watcher",
            "one condition: severity, log name, event type, event code, source, keyword"},
    KeyInfo{"log.file.", "list, split on ','", "", "", "", "log file watcher",
            "log.file.<trigger>.<name>: severity, file name, pattern, duration, ..."},
    KeyInfo{"webview.allow.", "text", "", "", "", "control", "a file the server may list and read"},
    KeyInfo{"debug.module.enabled.", "boolean", "", "", "", "boot, agent log",
            "debug.module.enabled.<loop>: false turns that named loop off"},
};

// Prepares plain text for one Markdown table cell by copying it byte by byte. Only the pipe is
// escaped, so the text has to be a single line: a line break in it would end the table row early.
std::string Cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    // An unescaped pipe would start a new column and shift the rest of the row; "a|b" becomes
    // "a\|b". The byte test is sound for UTF-8 text too, since no multi-byte character contains
    // the pipe's byte.
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// Wraps a key or default in backticks so that Markdown shows it literally; dots, underscores and
// the like are not taken as formatting. Unlike Cell it escapes nothing, so keys and defaults in
// the table must hold neither a pipe nor a backtick.
std::string Code(std::string_view text) {
  std::string out;
  // An empty default gives an empty cell. Without this check the row would carry two bare
  // backticks, which Markdown prints as they are instead of as empty code.
  if (text.empty()) return out;
  out += '`';
  out += text;
  out += '`';
  return out;
}

}  // namespace

// The span refers straight to the constant table, whose text is made of string literals, so it
// stays valid for the whole run and needs no lock.
std::span<const KeyInfo> ConfigKeys() { return kKeys; }

// Builds the page in one pass: fixed introduction, table of single keys, table of key families,
// closing note. The result depends on nothing but the table and the literals here, which is what
// lets a test compare it with the stored file; any edit to either means generating that file
// again.
std::string ConfigurationReference() {
  std::string out;
  out += "# Configuration reference\n\n";
  // An HTML comment, so the notice is seen by whoever opens the Markdown source but not on the
  // rendered page.
  out +=
      "<!-- Generated from src/config/config_keys.cpp by `build/ostrel-packaging-files reference`; "
      "a test fails when this file is stale. -->\n\n";
  // This introduction is written by hand, not derived from the table. The file name, the two
  // environment variables, the reload pause and the accepted boolean spellings are repeated from
  // the code that implements them and must be changed along with it.
  out += "The agent reads `$OSTREL_HOME/ostrel.conf` (`OSTREL_CONFIG` renames the file) and looks at it\n";
  out += "every 3 seconds. A missing key, or a value that does not parse, gives the default; removing\n";
  out += "a key restores its default. Values may refer to environment variables as `${NAME}`.\n";
  out += "Booleans are `true`/`false` (also `1`/`0`, `t`/`f`, `TRUE`/`FALSE`, `True`/`False`).\n\n";
  // Seven columns, in the order in which the loop below joins the fields of a row. Adding or
  // moving a column means changing this heading, the separator line, the family heading and the
  // row expression together.
  out += "| Key | Kind | Default | Unit | Limits | Read by | About |\n";
  out += "|---|---|---|---|---|---|---|\n";
  // Turns true at the first family key and stays true, so the second heading is written once.
  bool families = false;
  for (const auto& k : kKeys) {
    // The switch happens when the walk goes from log.skip.threshold to tcp.check. and is never
    // undone. A single key placed after the first family would therefore be listed in the family
    // table, so families have to stay at the end.
    if (k.key.ends_with('.') && !families) {
      families = true;
      // The leading line break makes a blank line, which ends the first Markdown table; without it
      // this sentence would be read as one more row of that table.
      out +=
          "\nKey families: every key that begins with the prefix is one entry; the rest of the key "
          "names it.\n\n";
      out += "| Prefix | Kind | Default | Unit | Limits | Read by | About |\n";
      out += "|---|---|---|---|---|---|---|\n";
    }
    // Empty fields still get their pair of pipes, so each row keeps seven cells. For oid the cells
    // are oid, integer, 0, two empty ones for unit and limits, then security master and the
    // description.
    out += "| " + Code(k.key) + " | " + Cell(k.kind) + " | " + Code(k.default_value) + " | " + Cell(k.unit) +
           " | " + Cell(k.limits) + " | " + Cell(k.read_by) + " | " + Cell(k.about) + " |\n";
  }
  // Explains the marker that rows carry as literal text in read_by; a row for an unused key has to
  // spell it exactly like this. The line break in front ends the table above.
  out += "\n\"(not read)\": the key is loaded but nothing in the agent uses it.\n";
  return out;
}

// Writes a file in which each line is blank or begins with '#', so installing it unchanged sets no
// key. The row for downcheck.interval gives "# pause between two rounds of the down check
// (milliseconds)" and below it "#downcheck.interval=10000".
std::string SampleConfiguration() {
  std::string out;
  out += "# Ostrel agent configuration. Every key is shown commented out at its default;\n";
  out += "# remove the '#' and change the value to set it. The file holds the access key:\n";
  out += "# keep it readable by root only. Reference: docs/configuration.md\n";
  out += "# (generated from src/config/config_keys.cpp).\n";
  for (const auto& k : kKeys) {
    // The description goes behind a single '#', so it must stay on one line; a line break inside
    // it would leave the remainder as live configuration text.
    out += "\n# ";
    out += k.about;
    // Only the unit is added to the description. Kind, limits and reader are left to the reference
    // that the heading points to.
    if (!k.unit.empty()) {
      out += " (";
      out += k.unit;
      out += ")";
    }
    // No blank follows this '#', unlike the one before a description. That sets the two kinds of
    // line apart, and removing the one character leaves a line ready for use.
    out += "\n#";
    out += k.key;
    // A family prefix is not a key by itself, so a placeholder marks where the name goes:
    // tcp.check. is written as "#tcp.check.<name>=". The row's default is not printed on this
    // path; the families in the table have none.
    if (k.key.ends_with('.')) {
      out += "<name>=\n";
    } else {
      out += '=';
      // Copied without escaping, so the table must hold a default just as it would stand in the
      // file. An empty default, as for license, leaves nothing after the equals sign.
      out += k.default_value;
      out += '\n';
    }
  }
  return out;
}

}  // namespace ostrel::config
