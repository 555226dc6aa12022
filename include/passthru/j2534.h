// The SAE J2534 records and values that the exported interface and the registered pass-thru
// library share, and the calling convention of both.
//
// Every width that the interface gives as 32 bits is uint32_t here, never `unsigned long`, which is
// 64 bits on Linux: a PASSTHRU_MSG is 4152 bytes on every platform, and the 32-bit Windows DLLs and
// the Linux libraries take the same argument widths.
#pragma once

#include <cstddef>
#include <cstdint>

// The calling convention and the export mark of every exported function. On Windows the callee
// removes its arguments (__stdcall, which only the 32-bit build gives a meaning); the names stay
// undecorated because each DLL takes its export table from its .def file, which is also why
// nothing is marked dllexport there. Elsewhere
// the platform's C convention applies, and the libraries are built with hidden visibility and a
// version script, so the exports carry default visibility.
#if defined(_WIN32)
#define PASSTHRU_CALL __stdcall
#define PASSTHRU_EXPORT
#else
#define PASSTHRU_CALL
#define PASSTHRU_EXPORT __attribute__((visibility("default")))
#endif

namespace passthru {
// Data bytes of one message record.
inline constexpr std::size_t kMsgDataSize = 4128;
}  // namespace passthru

// One vehicle message as the host passes it, in arrays of consecutive records.
struct PASSTHRU_MSG {
  uint32_t ProtocolID;
  uint32_t RxStatus;
  uint32_t TxFlags;
  uint32_t Timestamp;
  uint32_t DataSize;
  uint32_t ExtraDataIndex;
  uint8_t Data[passthru::kMsgDataSize];
};

namespace passthru {
// The six u32 fields in front of the data; packets carry a record as this header and its data.
inline constexpr std::size_t kMsgHeaderSize = offsetof(PASSTHRU_MSG, Data);
}  // namespace passthru

static_assert(passthru::kMsgHeaderSize == 24);
static_assert(sizeof(PASSTHRU_MSG) == 4152, "a record is 4152 bytes on every platform");

// Ioctl structures as the SAE J2534 standard defines them; the pointers keep the platform's width.
struct SCONFIG {
  uint32_t Parameter;
  uint32_t Value;
};

struct SCONFIG_LIST {
  uint32_t NumOfParams;
  SCONFIG* ConfigPtr;
};

struct SBYTE_ARRAY {
  uint32_t NumOfBytes;
  uint8_t* BytePtr;
};

static_assert(sizeof(SCONFIG) == 8);

// SAE J2534 status values.
inline constexpr uint32_t STATUS_NOERROR = 0x00;
inline constexpr uint32_t ERR_NOT_SUPPORTED = 0x01;
inline constexpr uint32_t ERR_NULL_PARAMETER = 0x04;
inline constexpr uint32_t ERR_FAILED = 0x07;
inline constexpr uint32_t ERR_DEVICE_NOT_CONNECTED = 0x08;
inline constexpr uint32_t ERR_TIMEOUT = 0x09;
inline constexpr uint32_t ERR_INVALID_MSG = 0x0A;
inline constexpr uint32_t ERR_EXCEEDED_LIMIT = 0x0C;
inline constexpr uint32_t ERR_INVALID_IOCTL_ID = 0x0F;
inline constexpr uint32_t ERR_BUFFER_EMPTY = 0x10;
inline constexpr uint32_t ERR_PIN_INVALID = 0x13;
// Further status values of an SAE J2534-1 04.04 library (a registered pass-thru library, the 04.04
// library NOXA32_WL_0404).
inline constexpr uint32_t ERR_INVALID_CHANNEL_ID = 0x02;
inline constexpr uint32_t ERR_INVALID_PROTOCOL_ID = 0x03;
inline constexpr uint32_t ERR_INVALID_IOCTL_VALUE = 0x05;
inline constexpr uint32_t ERR_INVALID_FLAGS = 0x06;
inline constexpr uint32_t ERR_INVALID_TIME_INTERVAL = 0x0B;
inline constexpr uint32_t ERR_INVALID_MSG_ID = 0x0D;
inline constexpr uint32_t ERR_DEVICE_IN_USE = 0x0E;
inline constexpr uint32_t ERR_BUFFER_FULL = 0x11;
inline constexpr uint32_t ERR_BUFFER_OVERFLOW = 0x12;
inline constexpr uint32_t ERR_CHANNEL_IN_USE = 0x14;
inline constexpr uint32_t ERR_MSG_PROTOCOL_ID = 0x15;
inline constexpr uint32_t ERR_INVALID_FILTER_ID = 0x16;
inline constexpr uint32_t ERR_NO_FLOW_CONTROL = 0x17;
inline constexpr uint32_t ERR_NOT_UNIQUE = 0x18;
inline constexpr uint32_t ERR_INVALID_BAUDRATE = 0x19;
inline constexpr uint32_t ERR_INVALID_DEVICE_ID = 0x1A;

// SAE J2534 protocol identifiers.
inline constexpr uint32_t J1850VPW = 0x01;
inline constexpr uint32_t J1850PWM = 0x02;
inline constexpr uint32_t ISO9141 = 0x03;
inline constexpr uint32_t ISO14230 = 0x04;
inline constexpr uint32_t CAN = 0x05;
inline constexpr uint32_t ISO15765 = 0x06;

// RxStatus bits.
inline constexpr uint32_t TX_MSG_TYPE = 0x01;
inline constexpr uint32_t START_OF_MESSAGE = 0x02;
inline constexpr uint32_t RX_BREAK = 0x04;
inline constexpr uint32_t TX_DONE = 0x08;  // a transmit indication
inline constexpr uint32_t ISO15765_PADDING_ERROR = 0x10;
inline constexpr uint32_t ISO15765_ADDR_TYPE = 0x80;
inline constexpr uint32_t CAN_29BIT_ID = 0x100;

// TxFlags bits.
inline constexpr uint32_t ISO15765_FRAME_PAD = 0x40;
inline constexpr uint32_t WAIT_P3_MIN_ONLY = 0x200;

// PassThruConnect flags.
inline constexpr uint32_t ISO9141_NO_CHECKSUM = 0x200;
inline constexpr uint32_t CAN_ID_BOTH = 0x800;
inline constexpr uint32_t ISO9141_K_LINE_ONLY = 0x1000;

// Filter types.
inline constexpr uint32_t PASS_FILTER = 0x01;
inline constexpr uint32_t BLOCK_FILTER = 0x02;
inline constexpr uint32_t FLOW_CONTROL_FILTER = 0x03;

// Special values of PassThruSetProgrammingVoltage.
inline constexpr uint32_t SHORT_TO_GROUND = 0xFFFFFFFE;
inline constexpr uint32_t VOLTAGE_OFF = 0xFFFFFFFF;

// Ioctl identifiers.
inline constexpr uint32_t GET_CONFIG = 0x01;
inline constexpr uint32_t SET_CONFIG = 0x02;
inline constexpr uint32_t READ_VBATT = 0x03;
inline constexpr uint32_t FIVE_BAUD_INIT = 0x04;
inline constexpr uint32_t FAST_INIT = 0x05;
inline constexpr uint32_t CLEAR_TX_BUFFER = 0x07;
inline constexpr uint32_t CLEAR_RX_BUFFER = 0x08;
inline constexpr uint32_t CLEAR_PERIODIC_MSGS = 0x09;
inline constexpr uint32_t CLEAR_MSG_FILTERS = 0x0A;
inline constexpr uint32_t CLEAR_FUNCT_MSG_LOOKUP_TABLE = 0x0B;
inline constexpr uint32_t ADD_TO_FUNCT_MSG_LOOKUP_TABLE = 0x0C;
inline constexpr uint32_t DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE = 0x0D;
inline constexpr uint32_t READ_PROG_VOLTAGE = 0x0E;

// Configuration parameters of GET_CONFIG and SET_CONFIG.
inline constexpr uint32_t DATA_RATE = 0x01;
inline constexpr uint32_t LOOPBACK = 0x03;
inline constexpr uint32_t NODE_ADDRESS = 0x04;
inline constexpr uint32_t NETWORK_LINE = 0x05;
inline constexpr uint32_t P1_MIN = 0x06;
inline constexpr uint32_t P1_MAX = 0x07;
inline constexpr uint32_t P2_MIN = 0x08;
inline constexpr uint32_t P2_MAX = 0x09;
inline constexpr uint32_t P3_MIN = 0x0A;
inline constexpr uint32_t P3_MAX = 0x0B;
inline constexpr uint32_t P4_MIN = 0x0C;
inline constexpr uint32_t P4_MAX = 0x0D;
inline constexpr uint32_t W0 = 0x19;
inline constexpr uint32_t W1 = 0x0E;
inline constexpr uint32_t W2 = 0x0F;
inline constexpr uint32_t W3 = 0x10;
inline constexpr uint32_t W4 = 0x11;
inline constexpr uint32_t W5 = 0x12;
inline constexpr uint32_t TIDLE = 0x13;
inline constexpr uint32_t TINIL = 0x14;
inline constexpr uint32_t TWUP = 0x15;
inline constexpr uint32_t PARITY = 0x16;
inline constexpr uint32_t BIT_SAMPLE_POINT = 0x17;
inline constexpr uint32_t SYNC_JUMP_WIDTH = 0x18;
inline constexpr uint32_t T1_MAX = 0x1A;
inline constexpr uint32_t T2_MAX = 0x1B;
inline constexpr uint32_t T4_MAX = 0x1C;
inline constexpr uint32_t T5_MAX = 0x1D;
inline constexpr uint32_t ISO15765_BS = 0x1E;
inline constexpr uint32_t ISO15765_STMIN = 0x1F;
inline constexpr uint32_t DATA_BITS = 0x20;
inline constexpr uint32_t FIVE_BAUD_MOD = 0x21;
inline constexpr uint32_t BS_TX = 0x22;
inline constexpr uint32_t STMIN_TX = 0x23;
inline constexpr uint32_t T3_MAX = 0x24;
inline constexpr uint32_t ISO15765_WFT_MAX = 0x25;
