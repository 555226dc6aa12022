// The 04.04 rules that the front's exports apply before and after the command layer: which
// protocols, rates, flags, parameters, messages and filters the VCI takes, how a command layer
// result reads as a 04.04 status, and the text of each status. Pure functions, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "driver/owner/session_0404.h"
#include "passthru/j2534.h"

namespace driver::api_0404 {

// The protocols the VCI carries: CAN, ISO15765, ISO9141 and ISO14230.
bool ProtocolSupported(uint32_t protocol_id);
// The rates the VCI takes for `protocol_id` (a supported one).
bool RateSupported(uint32_t protocol_id, uint32_t rate);
// The connect flags that mean something for `protocol_id`; any other bit is ERR_INVALID_FLAGS.
uint32_t ConnectFlagsOf(uint32_t protocol_id);

// The parameters of a channel of `protocol_id` with their values at the connect (DATA_RATE
// first, which the connect sets).
std::span<const owner::Config0404> DefaultConfigs(uint32_t protocol_id);
// The status of setting `parameter` to `value` on a channel of `protocol_id`: 0, or
// ERR_NOT_SUPPORTED for a parameter the channel does not have, ERR_INVALID_BAUDRATE for a rate the
// VCI does not take, ERR_INVALID_IOCTL_VALUE for another value out of its range.
uint32_t CheckConfig(uint32_t protocol_id, uint32_t parameter, uint32_t value);
// Whether SET_CONFIG hands `parameter` on to the VCI: every one but LOOPBACK, which the front
// itself carries out.
bool SetOnVci(uint32_t parameter);

// The status of writing `message` on a channel of `protocol_id`: ERR_MSG_PROTOCOL_ID for another
// protocol, ERR_INVALID_MSG for a size the protocol does not allow (a periodic message is one
// frame).
uint32_t CheckMessage(uint32_t protocol_id, const PASSTHRU_MSG& message, bool periodic);

// Whether writing `message` on a channel of `protocol_id` needs a flow-control filter for its
// identifier: an ISO 15765 message of more than one frame does; a single frame goes to any
// identifier (a functional request among them).
bool NeedsFlowControl(uint32_t protocol_id, const PASSTHRU_MSG& message);

// The status of a new filter of `type` on a channel of `protocol_id`, its mask, pattern and
// flow-control messages given (the last null but for a flow-control filter).
uint32_t CheckFilter(uint32_t protocol_id, uint32_t type, const PASSTHRU_MSG& mask,
                     const PASSTHRU_MSG& pattern, const PASSTHRU_MSG* flow_control);
// The filter made of checked messages.
owner::Filter0404 MakeFilter(uint32_t type, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern);
// Whether `filter` matches `message`: the masked bytes equal the pattern's.
bool Matches(const owner::Filter0404& filter, const PASSTHRU_MSG& message);
// Whether a received message passes the channel's filters: a pass or flow-control filter matches
// it and no block filter does (with no filter set, nothing passes).
bool Passes(std::span<const owner::Filter0404> filters, const PASSTHRU_MSG& message);

// The driver's transport code (0 for the driver's own choice) of a word of the registered
// Transport value or of pName's "NOXA32_WL_0404:WORD"; nullopt for any other text.
std::optional<int32_t> TransportCode(std::string_view word);
// The front's own code behind the ERR_FAILED of an open whose registered Transport is no
// transport; beside the driver's codes, which it does not meet.
inline constexpr uint32_t kErrUnknownTransport = 0x04040001;

// The 04.04 status of a command layer result: the driver's own codes read as ERR_FAILED, a VCI
// that closed the connection as ERR_DEVICE_NOT_CONNECTED.
uint32_t StatusOf(uint32_t result);
// The text of a 04.04 status, or of the driver's own code behind an ERR_FAILED.
const char* StatusText(uint32_t status, uint32_t code);

}  // namespace driver::api_0404
