#include "vci_sim/vehicle.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace vci_sim {
namespace {

constexpr uint8_t kPositiveAnswer = 0x40;  // added to the service byte
constexpr uint8_t kNegativeAnswer = 0x7F;
constexpr uint8_t kServiceNotSupported = 0x11;
constexpr uint8_t kRequestOutOfRange = 0x31;
constexpr uint8_t kResponsePending = 0x78;

constexpr uint8_t kObdCurrentData = 0x01;
constexpr uint8_t kObdVehicleInfo = 0x09;
constexpr uint8_t kUdsSessionControl = 0x10;
constexpr uint8_t kUdsReadDataById = 0x22;
constexpr uint8_t kUdsTesterPresent = 0x3E;
constexpr uint8_t kSuppressPositiveAnswer = 0x80;
constexpr uint16_t kDidVin = 0xF190;

constexpr std::size_t kCanIdSize = 4;
constexpr std::size_t kKLineHeaderSize = 3;
constexpr uint8_t kKLineTester = 0xF1;
constexpr uint8_t kKLineEcu = 0x10;
constexpr uint8_t kIso9141AnswerPriority = 0x48;
constexpr uint8_t kIso9141AnswerTarget = 0x6B;
constexpr uint8_t kIso14230AddressMode = 0x80;  // format byte: physical addresses, length below

constexpr std::size_t kVinSize = 17;

uint32_t LoadBigEndian32(std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

// Builds an answer byte by byte; extra bytes beyond the room are dropped.
struct Writer {
  std::span<uint8_t> out;
  std::size_t size = 0;
  void Put(uint8_t byte) {
    if (size < out.size()) out[size++] = byte;
  }
  void PutVin(const std::string& vin) {
    for (std::size_t i = 0; i < kVinSize; ++i)
      Put(i < vin.size() ? static_cast<uint8_t>(vin[i]) : '0');
  }
};

std::size_t Negative(std::span<uint8_t> out, uint8_t service, uint8_t code, bool functional) {
  if (functional) return 0;
  Writer w{out};
  w.Put(kNegativeAnswer);
  w.Put(service);
  w.Put(code);
  return w.size;
}

}  // namespace

bool Vehicle::Answer(uint32_t protocol_id, std::span<const uint8_t> request,
                     VehicleMessage& answer) const {
  if (state_.silent) return false;
  answer = {};
  answer.protocol_id = protocol_id;
  if (protocol_id == kProtocolIso15765 || protocol_id == kProtocolCan) {
    if (request.size() <= kCanIdSize) return false;
    const uint32_t id = LoadBigEndian32(request);
    if (id != kCanIdFunctional && id != kCanIdPhysical) return false;
    const std::size_t size = Serve(request.subspan(kCanIdSize), id == kCanIdFunctional,
                                   std::span(answer.data).subspan(kCanIdSize));
    if (size == 0) return false;
    answer.data[0] = 0;
    answer.data[1] = 0;
    answer.data[2] = static_cast<uint8_t>(kCanIdAnswer >> 8);
    answer.data[3] = static_cast<uint8_t>(kCanIdAnswer);
    answer.size = kCanIdSize + size;
    return true;
  }
  if (protocol_id == kProtocolIso9141 || protocol_id == kProtocolIso14230) {
    if (request.size() <= kKLineHeaderSize) return false;
    const std::size_t size = Serve(request.subspan(kKLineHeaderSize), true,
                                   std::span(answer.data).subspan(kKLineHeaderSize));
    if (size == 0) return false;
    if (protocol_id == kProtocolIso9141) {
      answer.data[0] = kIso9141AnswerPriority;
      answer.data[1] = kIso9141AnswerTarget;
    } else {
      answer.data[0] = static_cast<uint8_t>(kIso14230AddressMode | size);
      answer.data[1] = kKLineTester;
    }
    answer.data[2] = kKLineEcu;
    answer.size = kKLineHeaderSize + size;
    return true;
  }
  return false;
}

bool Vehicle::PendingAnswer(uint32_t protocol_id, std::span<const uint8_t> request,
                            VehicleMessage& answer) const {
  if (state_.silent || state_.pending_answers == 0) return false;
  if (protocol_id != kProtocolIso15765 && protocol_id != kProtocolCan) return false;
  if (request.size() <= kCanIdSize || LoadBigEndian32(request) != kCanIdPhysical) return false;
  answer = {};
  answer.protocol_id = protocol_id;
  const uint8_t bytes[] = {0,
                           0,
                           kCanIdAnswer >> 8,
                           kCanIdAnswer & 0xFF,
                           kNegativeAnswer,
                           request[kCanIdSize],
                           kResponsePending};
  std::copy(std::begin(bytes), std::end(bytes), answer.data.begin());
  answer.size = sizeof bytes;
  return true;
}

std::size_t Vehicle::Serve(std::span<const uint8_t> request, bool functional,
                           std::span<uint8_t> out) const {
  const uint8_t service = request[0];
  Writer w{out};
  w.Put(static_cast<uint8_t>(service + kPositiveAnswer));
  switch (service) {
    case kObdCurrentData: {
      if (request.size() < 2) return Negative(out, service, kRequestOutOfRange, functional);
      const uint8_t pid = request[1];
      w.Put(pid);
      switch (pid) {
        case 0x00:  // supported PIDs 01-20: 05, 0C, 0D
          w.Put(0x08);
          w.Put(0x18);
          w.Put(0x00);
          w.Put(0x00);
          break;
        case 0x05:
          w.Put(static_cast<uint8_t>(std::clamp(state_.coolant_celsius + 40, 0, 255)));
          break;
        case 0x0C: {
          const uint32_t quarter_rpm = std::min<uint32_t>(state_.engine_rpm * 4, 0xFFFF);
          w.Put(static_cast<uint8_t>(quarter_rpm >> 8));
          w.Put(static_cast<uint8_t>(quarter_rpm));
          break;
        }
        case 0x0D:
          w.Put(state_.speed_kmh);
          break;
        default:
          return Negative(out, service, kRequestOutOfRange, functional);
      }
      return w.size;
    }
    case kObdVehicleInfo: {
      if (request.size() < 2) return Negative(out, service, kRequestOutOfRange, functional);
      const uint8_t pid = request[1];
      w.Put(pid);
      if (pid == 0x00) {  // supported: 02
        w.Put(0x40);
        w.Put(0x00);
        w.Put(0x00);
        w.Put(0x00);
      } else if (pid == 0x02) {
        w.Put(0x01);  // one data item
        w.PutVin(state_.vin);
      } else {
        return Negative(out, service, kRequestOutOfRange, functional);
      }
      return w.size;
    }
    case kUdsSessionControl: {
      if (request.size() < 2) return Negative(out, service, kRequestOutOfRange, functional);
      w.Put(request[1]);
      // P2 50 ms, P2* 5000 ms.
      w.Put(0x00);
      w.Put(0x32);
      w.Put(0x01);
      w.Put(0xF4);
      return w.size;
    }
    case kUdsReadDataById: {
      if (request.size() < 3) return Negative(out, service, kRequestOutOfRange, functional);
      const uint16_t did = static_cast<uint16_t>(request[1] << 8 | request[2]);
      if (did != kDidVin) return Negative(out, service, kRequestOutOfRange, functional);
      w.Put(request[1]);
      w.Put(request[2]);
      w.PutVin(state_.vin);
      return w.size;
    }
    case kUdsTesterPresent: {
      const uint8_t sub = request.size() > 1 ? request[1] : 0;
      if ((sub & kSuppressPositiveAnswer) != 0) return 0;
      w.Put(sub);
      return w.size;
    }
    default:
      return Negative(out, service, kServiceNotSupported, functional);
  }
}

}  // namespace vci_sim
