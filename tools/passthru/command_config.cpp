// passthru config get|set: a channel's configuration parameters through GET_CONFIG and
// SET_CONFIG, by their SAE J2534 names (DATA_RATE, LOOPBACK, ISO15765_STMIN) or numbers.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "messages.h"

namespace passthru_tool {
namespace {

struct Parameter {
  const char* name;
  uint32_t id;
};
constexpr Parameter kParameters[] = {
    {"DATA_RATE", 0x01},
    {"LOOPBACK", 0x03},
    {"NODE_ADDRESS", 0x04},
    {"NETWORK_LINE", 0x05},
    {"P1_MIN", 0x06},
    {"P1_MAX", 0x07},
    {"P2_MIN", 0x08},
    {"P2_MAX", 0x09},
    {"P3_MIN", 0x0A},
    {"P3_MAX", 0x0B},
    {"P4_MIN", 0x0C},
    {"P4_MAX", 0x0D},
    {"W1", 0x0E},
    {"W2", 0x0F},
    {"W3", 0x10},
    {"W4", 0x11},
    {"W5", 0x12},
    {"TIDLE", 0x13},
    {"TINIL", 0x14},
    {"TWUP", 0x15},
    {"PARITY", 0x16},
    {"BIT_SAMPLE_POINT", 0x17},
    {"SYNC_JUMP_WIDTH", 0x18},
    {"W0", 0x19},
    {"T1_MAX", 0x1A},
    {"T2_MAX", 0x1B},
    {"T4_MAX", 0x1C},
    {"T5_MAX", 0x1D},
    {"ISO15765_BS", 0x1E},
    {"ISO15765_STMIN", 0x1F},
    {"DATA_BITS", 0x20},
    {"FIVE_BAUD_MOD", 0x21},
    {"BS_TX", 0x22},
    {"STMIN_TX", 0x23},
    {"T3_MAX", 0x24},
    {"ISO15765_WFT_MAX", 0x25},
};
// The value GET_CONFIG's list holds before the call: a library that leaves it answered nothing.
constexpr uint32_t kUnanswered = 0xFFFFFFFF;

// A parameter by its name (without case) or its number (decimal or 0x hex).
std::optional<uint32_t> ParameterId(const std::string& text) {
  const auto same = [&](const char* name) {
    return std::equal(text.begin(), text.end(), name, name + std::strlen(name), [](char a, char b) {
      return std::toupper(static_cast<unsigned char>(a)) == b;
    });
  };
  for (const Parameter& p : kParameters) {
    if (same(p.name)) return p.id;
  }
  char* end = nullptr;
  const unsigned long id = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || id == 0 || id > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(id);
}

std::string ParameterName(uint32_t id) {
  for (const Parameter& p : kParameters) {
    if (p.id == id) return p.name;
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", id);
  return text;
}

std::optional<uint32_t> Value(const std::string& text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (text.empty() || text[0] == '-' || *end != '\0' || value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

struct ConfigOptions {
  uint32_t protocol_id = ISO15765;
  std::vector<std::string> words;
};

int RunConfig(Common& common, const ConfigOptions& options, bool set) {
  std::vector<SCONFIG> parameters;
  for (const std::string& word : options.words) {
    const std::size_t equals = word.find('=');
    if (set != (equals != std::string::npos)) {
      return common.Fail(set ? "config set: each parameter is NAME=VALUE, not " + word
                             : "config get: each parameter is a NAME or a number, not " + word);
    }
    const auto id = ParameterId(word.substr(0, equals));
    if (!id) return common.Fail("config: no such parameter: " + word.substr(0, equals));
    std::optional<uint32_t> value = kUnanswered;
    if (set) value = Value(word.substr(equals + 1));
    if (!value) return common.Fail("config set: not a value from 0 to 4294967295: " + word);
    parameters.push_back(SCONFIG{*id, *value});
  }
  return common.RunOnChannel(options.protocol_id, [&](uint32_t channel) {
    SCONFIG_LIST list{static_cast<uint32_t>(parameters.size()), parameters.data()};
    const char* step = set ? "PassThruIoctl(SET_CONFIG)" : "PassThruIoctl(GET_CONFIG)";
    if (!common.Step(step, common.Api().PassThruIoctl(channel, set ? SET_CONFIG : GET_CONFIG, &list,
                                                      nullptr))) {
      return false;
    }
    if (set) return true;
    std::size_t unanswered = 0;
    for (const SCONFIG& p : parameters) {
      if (p.Value == kUnanswered) {
        common.Note(ParameterName(p.Parameter),
                    "not answered: the library left the value as it was");
        ++unanswered;
        continue;
      }
      std::printf("%s=%u\n", ParameterName(p.Parameter).c_str(), p.Value);
    }
    std::fflush(stdout);
    if (unanswered == 0) return true;
    common.SetReason("config get: " + std::to_string(unanswered) + " of " +
                     std::to_string(parameters.size()) + " parameters not answered");
    return false;
  });
}

}  // namespace

void AddConfigCommand(CLI::App& app, Common& common) {
  auto options = std::make_shared<ConfigOptions>();
  CLI::App* config = app.add_subcommand(
      "config", "a channel's configuration parameters, read (GET_CONFIG) or set (SET_CONFIG)");
  config->require_subcommand(1);
  std::string names;
  for (const Parameter& p : kParameters) names += (names.empty() ? "" : ", ") + std::string(p.name);
  CLI::App* get = config->add_subcommand("get", "prints each parameter as NAME=VALUE");
  get->add_option("PARAMETER", options->words, "the parameters by name or number: " + names)
      ->required();
  AddProtocolOption(*get, options->protocol_id);
  get->callback([&common, options] { common.exit_status = RunConfig(common, *options, false); });
  CLI::App* set = config->add_subcommand("set", "sets each NAME=VALUE (decimal, or 0x hex)");
  set->add_option("PARAMETER", options->words, "the parameters, NAME=VALUE")->required();
  AddProtocolOption(*set, options->protocol_id);
  set->callback([&common, options] { common.exit_status = RunConfig(common, *options, true); });
}

}  // namespace passthru_tool
