#include "vci_sim/scenario.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "vci_sim/simulator.h"

namespace vci_sim {
namespace {

using Words = std::vector<std::string>;

struct Failure {
  std::string reason;
};

Words Split(std::string_view line) {
  Words words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    std::size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    if (end > i) words.emplace_back(line.substr(i, end - i));
    i = end;
  }
  return words;
}

uint64_t Number(const std::string& word, uint64_t max) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(word.c_str(), &end, 0);
  if (word.empty() || word[0] == '-' || *end != '\0' || errno != 0 || value > max) {
    throw Failure{"not a number up to " + std::to_string(max) + ": " + word};
  }
  return value;
}

template <class T>
T Num(const std::string& word) {
  return static_cast<T>(Number(word, static_cast<uint64_t>(std::numeric_limits<T>::max())));
}

uint8_t HexByte(const std::string& word) {
  if (word.size() != 2) throw Failure{"not a hex byte: " + word};
  return Num<uint8_t>("0x" + word);
}

std::vector<uint8_t> HexBytes(const Words& w, std::size_t from) {
  std::vector<uint8_t> bytes;
  for (std::size_t i = from; i < w.size(); ++i) bytes.push_back(HexByte(w[i]));
  return bytes;
}

// The words from `from` on joined by single blanks.
std::string Rest(const Words& w, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < w.size(); ++i) text += (i > from ? " " : "") + w[i];
  return text;
}

void Need(const Words& w, std::size_t count) {
  if (w.size() < count) throw Failure{w[0] + ": needs " + std::to_string(count - 1) + " values"};
}

void Exactly(const Words& w, std::size_t count) {
  Need(w, count);
  if (w.size() > count) throw Failure{w[0] + ": too many values"};
}

void ParseVehicle(const Words& w, VehicleState& v) {
  Need(w, 3);
  const std::string& what = w[1];
  if (what == "vin") {
    v.vin = Rest(w, 2);
    return;
  }
  Exactly(w, 3);
  if (what == "rpm") {
    v.engine_rpm = Num<uint32_t>(w[2]);
  } else if (what == "speed") {
    v.speed_kmh = Num<uint8_t>(w[2]);
  } else if (what == "coolant") {
    v.coolant_celsius = Num<uint8_t>(w[2]);
  } else if (what == "delay") {
    v.answer_delay_ms = Num<uint32_t>(w[2]);
  } else if (what == "silent") {
    v.silent = Num<uint8_t>(w[2]) != 0;
  } else if (what == "traffic") {
    v.traffic_per_s = Num<uint32_t>(w[2]);
  } else if (what == "pending") {
    v.pending_answers = Num<uint32_t>(w[2]);
  } else {
    throw Failure{"vehicle: unknown setting " + what};
  }
}

void ParseFault(const Words& w, Faults& faults) {
  Need(w, 3);
  const uint16_t id = Num<uint16_t>(w[1]);
  AnswerFault f;
  std::size_t next = 3;
  const std::string& kind = w[2];
  if (kind == "never") {
    f.kind = AnswerFault::Kind::kNever;
  } else if (kind == "twice") {
    f.kind = AnswerFault::Kind::kTwice;
  } else if (kind == "late") {
    Need(w, 4);
    f.kind = AnswerFault::Kind::kLate;
    f.delay_ms = Num<uint32_t>(w[3]);
    next = 4;
  } else if (kind == "negative") {
    Need(w, 4);
    f.kind = AnswerFault::Kind::kNegative;
    f.result = Num<uint8_t>(w[3]);
    next = 4;
  } else if (kind == "other-id") {
    Need(w, 4);
    f.kind = AnswerFault::Kind::kOtherId;
    f.other_id = Num<uint16_t>(w[3]);
    next = 4;
  } else {
    throw Failure{"fault: unknown kind " + kind};
  }
  if (w.size() > next) {
    if (w[next] != "times" || w.size() != next + 2) throw Failure{"fault: expected times N"};
    f.times = Num<uint32_t>(w[next + 1]);
  }
  faults.answers[id] = f;
}

void ParseLink(const Words& w, LinkFaults& l) {
  Need(w, 3);
  const std::string& what = w[1];
  if (what == "split") {
    Exactly(w, 4);
    l.split_size = Num<uint32_t>(w[2]);
    l.split_gap_ms = Num<uint32_t>(w[3]);
    return;
  }
  Exactly(w, 3);
  const uint32_t n = Num<uint32_t>(w[2]);
  if (what == "corrupt-checksum") {
    l.corrupt_checksum = n;
  } else if (what == "repeat") {
    l.repeat_frames = n;
  } else if (what == "close-after") {
    l.close_after_packets = n;
  } else if (what == "reconnect-delay") {
    l.reconnect_delay_ms = n;
  } else if (what == "drop-datagrams") {
    l.drop_datagrams = n;
  } else if (what == "drop-every") {
    l.drop_every = n;
  } else {
    throw Failure{"link: unknown setting " + what};
  }
}

void ParseLine(const Words& w, Scenario& s) {
  DeviceState& d = s.device;
  const std::string& key = w[0];
  if (key == "serial") {
    Exactly(w, 9);
    for (std::size_t i = 0; i < 8; ++i) d.serial[i] = HexByte(w[1 + i]);
  } else if (key == "firmware") {
    Need(w, 2);
    char* end = nullptr;
    d.firmware_version = std::strtof(w[1].c_str(), &end);
    if (*end != '\0') throw Failure{"not a version number: " + w[1]};
    d.firmware_text = Rest(w, 2);
  } else if (key == "am-version") {
    Exactly(w, 2);
    d.am_version = Num<uint16_t>(w[1]);
  } else if (key == "can-volt") {
    Exactly(w, 3);
    d.can_volt_high = Num<uint32_t>(w[1]);
    d.can_volt_low = Num<uint32_t>(w[2]);
  } else if (key == "high-can-ids" || key == "low-can-ids") {
    auto& ids = key == "high-can-ids" ? d.high_can_ids : d.low_can_ids;
    ids.clear();
    if (w.size() > 256) throw Failure{key + ": at most 255 identifiers"};
    for (std::size_t i = 1; i < w.size(); ++i) ids.push_back(Num<uint32_t>(w[i]));
  } else if (key == "vci-info") {
    Exactly(w, 8);
    d.vci_info_first = Num<uint8_t>(w[1]);
    d.vci_info_second = Num<uint8_t>(w[2]);
    for (std::size_t i = 0; i < 5; ++i) d.vci_info_third[i] = HexByte(w[3 + i]);
  } else if (key == "fr-mode") {
    Exactly(w, 2);
    d.fr_mode = Num<uint8_t>(w[1]);
  } else if (key == "self-test") {
    Exactly(w, 2);
    d.self_test_result = Num<uint8_t>(w[1]);
  } else if (key == "mil-start-status") {
    Exactly(w, 2);
    d.mil_start_status = Num<uint8_t>(w[1]);
  } else if (key == "battery") {
    d.battery_text = Rest(w, 1);
  } else if (key == "etc-answer") {
    d.etc_answer = HexBytes(w, 1);
  } else if (key == "five-baud-keys") {
    d.five_baud_key_bytes = HexBytes(w, 1);
  } else if (key == "file") {
    Need(w, 3);
    if (w[1].size() > 24) throw Failure{"file: a name has at most 24 characters"};
    d.files[w[1]] = StoredFile{.word = Num<uint32_t>(w[2]), .bytes = HexBytes(w, 3)};
  } else if (key == "record-list") {
    d.record_list = HexBytes(w, 1);
  } else if (key == "chunk-size") {
    Exactly(w, 2);
    d.chunk_size = Num<uint32_t>(w[1]);
    if (d.chunk_size == 0 || d.chunk_size > 1000) throw Failure{"chunk-size: 1 to 1000"};
  } else if (key == "chunk-pace") {
    Exactly(w, 2);
    d.chunk_pace_ms = Num<uint32_t>(w[1]);
  } else if (key == "mil-event") {
    Exactly(w, 4);
    d.mil_events.push_back({Num<uint32_t>(w[1]), Num<uint8_t>(w[2]), Num<uint16_t>(w[3])});
  } else if (key == "ecu-event") {
    Exactly(w, 2);
    d.ecu_upgrade_events.push_back({Num<uint32_t>(w[1]), 0, 0});
  } else if (key == "frame-size") {
    Exactly(w, 2);
    s.frame_size = Num<uint16_t>(w[1]);
    if (s.frame_size == 0 || s.frame_size > 4508) throw Failure{"frame-size: 1 to 4508"};
  } else if (key == "vehicle") {
    ParseVehicle(w, s.vehicle);
  } else if (key == "fault") {
    ParseFault(w, s.faults);
  } else if (key == "link") {
    ParseLink(w, s.faults.link);
  } else {
    throw Failure{"unknown setting " + key};
  }
}

std::string HexList(const std::vector<uint8_t>& bytes) {
  std::string text;
  char word[4];
  for (const uint8_t byte : bytes) {
    std::snprintf(word, sizeof word, " %02X", byte);
    text += word;
  }
  return text;
}

}  // namespace

std::optional<ScenarioError> ParseScenario(std::string_view text, Scenario& scenario) {
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    line = line.substr(0, std::min(line.find('#'), line.size()));
    const Words words = Split(line);
    if (words.empty()) continue;
    try {
      ParseLine(words, scenario);
    } catch (const Failure& failure) {
      return ScenarioError{number, failure.reason};
    }
  }
  return std::nullopt;
}

std::optional<ScenarioError> LoadScenarioFile(const std::string& path, Scenario& scenario) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return ScenarioError{0, "cannot read " + path};
  std::ostringstream text;
  text << file.rdbuf();
  return ParseScenario(text.str(), scenario);
}

std::string WriteScenario(const Scenario& s) {
  const DeviceState& d = s.device;
  std::ostringstream out;
  out << "serial" << HexList({d.serial.begin(), d.serial.end()}) << "\n";
  char version[32];
  std::snprintf(version, sizeof version, "%.9g", static_cast<double>(d.firmware_version));
  out << "firmware " << version << (d.firmware_text.empty() ? "" : " ") << d.firmware_text << "\n";
  out << "am-version " << d.am_version << "\n";
  out << "can-volt " << d.can_volt_high << " " << d.can_volt_low << "\n";
  out << "high-can-ids";
  for (const uint32_t id : d.high_can_ids) out << " " << id;
  out << "\nlow-can-ids";
  for (const uint32_t id : d.low_can_ids) out << " " << id;
  out << "\nvci-info " << unsigned{d.vci_info_first} << " " << unsigned{d.vci_info_second}
      << HexList({d.vci_info_third.begin(), d.vci_info_third.end()}) << "\n";
  out << "fr-mode " << unsigned{d.fr_mode} << "\nself-test " << unsigned{d.self_test_result}
      << "\nmil-start-status " << unsigned{d.mil_start_status} << "\n";
  out << "battery " << d.battery_text << "\n";
  out << "etc-answer" << HexList(d.etc_answer) << "\n";
  out << "five-baud-keys" << HexList(d.five_baud_key_bytes) << "\n";
  for (const auto& [name, file] : d.files) {
    out << "file " << name << " " << file.word << HexList(file.bytes) << "\n";
  }
  out << "record-list" << HexList(d.record_list) << "\n";
  out << "chunk-size " << d.chunk_size << "\nchunk-pace " << d.chunk_pace_ms << "\n";
  for (const auto& e : d.mil_events) {
    out << "mil-event " << e.delay_ms << " " << unsigned{e.status} << " " << e.value << "\n";
  }
  for (const auto& e : d.ecu_upgrade_events) out << "ecu-event " << e.delay_ms << "\n";
  out << "frame-size " << s.frame_size << "\n";
  const VehicleState& v = s.vehicle;
  out << "vehicle rpm " << v.engine_rpm << "\nvehicle speed " << unsigned{v.speed_kmh}
      << "\nvehicle coolant " << v.coolant_celsius << "\nvehicle vin " << v.vin
      << "\nvehicle delay " << v.answer_delay_ms << "\nvehicle silent " << (v.silent ? 1 : 0)
      << "\nvehicle traffic " << v.traffic_per_s << "\nvehicle pending " << v.pending_answers
      << "\n";
  for (const auto& [id, f] : s.faults.answers) {
    if (f.kind == AnswerFault::Kind::kNone) continue;
    out << "fault " << id << " ";
    switch (f.kind) {
      case AnswerFault::Kind::kNone:
        break;
      case AnswerFault::Kind::kNever:
        out << "never";
        break;
      case AnswerFault::Kind::kTwice:
        out << "twice";
        break;
      case AnswerFault::Kind::kLate:
        out << "late " << f.delay_ms;
        break;
      case AnswerFault::Kind::kNegative:
        out << "negative " << unsigned{f.result};
        break;
      case AnswerFault::Kind::kOtherId:
        out << "other-id " << f.other_id;
        break;
    }
    if (f.times != 0) out << " times " << f.times;
    out << "\n";
  }
  const LinkFaults& l = s.faults.link;
  out << "link corrupt-checksum " << l.corrupt_checksum << "\nlink repeat " << l.repeat_frames
      << "\nlink split " << l.split_size << " " << l.split_gap_ms << "\nlink close-after "
      << l.close_after_packets << "\nlink reconnect-delay " << l.reconnect_delay_ms
      << "\nlink drop-datagrams " << l.drop_datagrams << "\nlink drop-every " << l.drop_every
      << "\n";
  return out.str();
}

void ApplyScenario(const Scenario& scenario, Simulator& simulator) {
  simulator.Device() = scenario.device;
  simulator.TheVehicle().State() = scenario.vehicle;
  simulator.Faults() = scenario.faults;
  simulator.Sender().SetMaxFrameData(scenario.frame_size);
}

}  // namespace vci_sim
