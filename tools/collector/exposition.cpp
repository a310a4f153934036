/*
 * Collects metric samples and renders them as exposition text. Add formats a sample at once and
 * appends it to its family's block, so samples of one name stay together even when calls for
 * different names alternate, as the format requires. Text then joins the blocks under their HELP
 * and TYPE lines.
 */
#include "collector/exposition.h"

#include <charconv>
#include <cmath>

namespace ostrel::collector {
namespace {

std::string LabelValue(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string ExpositionNumber(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : "NaN";
}

void ExpositionWriter::Add(const std::string& name, const char* type, const char* help, const Labels& labels,
                           double value) {
  if (std::isnan(value)) return;
  // The index is the position the family will take if it is new. Type and help come from the first
  // call for a name; later ones are ignored.
  auto [it, fresh] = index_.try_emplace(name, families_.size());
  if (fresh) families_.push_back({name, type, help, {}});
  std::string line = name;
  if (!labels.empty()) {
    line += '{';
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i) line += ',';
      line += labels[i].first + "=\"" + LabelValue(labels[i].second) + "\"";
    }
    line += '}';
  }
  // A finished line looks like: ostrel_agent_up{agent="web",oid="5"} 1
  line += ' ' + ExpositionNumber(value) + '\n';
  families_[it->second].samples += line;
  if (keep_series_) series_.push_back({name, labels, value});
}

std::string ExpositionWriter::Text() const {
  std::string out;
  for (const auto& f : families_) {
    out += "# HELP " + f.name + " " + f.help + "\n# TYPE " + f.name + " " + f.type + "\n" + f.samples;
  }
  return out;
}

}  // namespace ostrel::collector
