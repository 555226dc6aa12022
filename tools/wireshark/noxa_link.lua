-- Wireshark dissector for the link between the NOXA32_WL driver (the PC) and its vehicle
-- communication interface (the VCI) on TCP and UDP, port 30003 by default.
--
-- The link carries command packets cut into frames:
--
--   frame   02 | LEN (u16 LE, n + 5) | mode (0x80 last, 0x40 repeat) | 00 | seq | n data | 03 | sum
--   packet  DataLength (u16 LE) | FunctionID | CurrentFrame | CheckSum | payload
--
-- The frame's sum is the 8-bit sum from LEN through the end byte; the packet's CheckSum the 16-bit
-- sum of its DataLength bytes with the field counted as 0. A packet travels in one or more frames
-- with consecutive sequence numbers, the last with mode 0x80; a frame with 0x40 and the sequence
-- number of the frame accepted before it is a repeat, which the receiver drops, as it drops a
-- frame whose sum is wrong. This dissector checks each frame as the receiver does, joins the
-- accepted frames into packets across TCP segments and frames, names the FunctionIDs, decodes
-- vehicle-message records (their flags too), names the VCI's results and marks its refusals, and
-- pairs every answer with its request, marking a request left unanswered.
--
-- Load it with `tshark -X lua_script:noxa_link.lua` or copy it into
-- ~/.local/lib/wireshark/plugins/. Other ports: the preferences noxalink.tcp_ports and
-- noxalink.udp_ports (the PC's ports; a port there tells which side is the PC), or Decode As.

local link = Proto("noxalink", "NOXA VCI link")

-- The FunctionIDs, as the driver and the VCI name them.
local function_names = {
  [0x0145] = "ReadVciInformation",
  [0x1000] = "Connect",
  [0x1001] = "Disconnect",
  [0x1002] = "VehicleMessage",
  [0x1003] = "WriteMessages",
  [0x1004] = "ProgrammingVoltage",
  [0x1006] = "Ioctl",
  [0x1100] = "StartWriteMessages",
  [0x1101] = "StopWriteMessages",
  [0x1102] = "SetHWSetting",
  [0x1103] = "SetVehicleSpeed",
  [0x1104] = "AckFrame/TCRSet",
  [0x1106] = "HWReValueSet",
  [0x1200] = "ChangeVciMode",
  [0x1201] = "SendFileOpen",
  [0x1202] = "SendFile",
  [0x1203] = "SendFileClose",
  [0x1204] = "ReceiveFileOpen",
  [0x1205] = "FileChunk",
  [0x1206] = "ReceiveFileClose",
  [0x1207] = "EraseRecordFiles",
  [0x1208] = "ReadRecordFileList",
  [0x1209] = "CheckVciFRMode",
  [0x1301] = "SelfTest",
  [0x1302] = "WriteSerial",
  [0x1303] = "ReadSerial",
  [0x1304] = "ReadCanVolt",
  [0x1305] = "ReadHighCanID",
  [0x1306] = "ReadLowCanID",
  [0x1307] = "CanMaskEnable",
  [0x1308] = "InitHWVariable",
  [0x1309] = "EtcFunction",
  [0x1310] = "MilStart",
  [0x1311] = "MilEvent",
  [0x1312] = "MilStop",
  [0x1320] = "ReadVBatt",
  [0x1321] = "ChangeProtocol",
  [0x1330] = "EcuUpgradeStart",
  [0x1331] = "EcuUpgradeEvent",
  [0x1332] = "EcuUpgradeStop",
  [0x1333] = "SetCanIDFilter",
  [0x1401] = "SetCanHWSet",
  [0x1410] = "EngineStopTriggerInfo",
  [0x1420] = "FunctionTypeCurrentInfo",
  [0x2002] = "ReadTimeout",
  [0x2210] = "FWVersion",
  [0x2211] = "AMFWVersion",
  [0x3002] = "ReadBuffered",
  [0x3003] = "ReadBufferedRepeated",
  [0xE010] = "LinkTest",
  [0xE011] = "KeepAlive",
}

-- Answers whose first payload byte is the result (0 success).
local result_answers = {
  [0x1000] = true, [0x1003] = true, [0x1004] = true, [0x1101] = true, [0x1102] = true,
  [0x1103] = true, [0x1104] = true, [0x1201] = true, [0x1202] = true, [0x1203] = true,
  [0x1204] = true, [0x1206] = true, [0x1207] = true, [0x1208] = true, [0x1209] = true,
  [0x1301] = true, [0x1302] = true, [0x1307] = true, [0x1308] = true, [0x1310] = true,
  [0x1312] = true, [0x1321] = true, [0x1330] = true, [0x1332] = true, [0x1333] = true,
  [0x1401] = true, [0x1410] = true, [0x1420] = true,
}

-- The VCI's verdict in the result byte: 0 accepts; any other value refuses, except where a
-- command's own names say otherwise.
local result_names = { [0] = "accepted" }
local command_result_names = {
  [0x1000] = { [0] = "accepted", [1] = "accepted (1)" },
  [0x1204] = { [0] = "accepted", [1] = "no such file" },
}

-- Requests that no answer follows: the link's keep-alive, the acknowledge frame, the VCI mode,
-- the repeated buffer request (one answer for the series). A write with frames to follow is
-- answered only after its last one.
local unanswered_requests = { [0x1104] = true, [0x1200] = true, [0x3003] = true, [0xE011] = true }

-- The requests an answer may belong to, when not only the one of its own FunctionID.
local answered_requests = {
  [0x1002] = { 0x3002, 0x3003 },  -- a buffered message, asked for
  [0x1102] = { 0x1102, 0x1106 },  -- both setting blocks are confirmed with 0x1102
}

local protocol_names = {
  [0x01] = "J1850VPW", [0x02] = "J1850PWM", [0x03] = "ISO9141", [0x04] = "ISO14230",
  [0x05] = "CAN", [0x06] = "ISO15765", [0x07] = "SCI_A_ENGINE", [0x08] = "SCI_A_TRANS",
  [0x09] = "SCI_B_ENGINE", [0x0A] = "SCI_B_TRANS",
}
-- Protocols whose messages begin with a four-byte CAN identifier.
local can_family = { [0x05] = true, [0x06] = true, [0x16] = true, [0x20] = true, [0x28] = true,
                     [0x100050] = true }

local checksum_status = { [0] = "Bad", [1] = "Good" }
local directions = { [0] = "VCI to PC", [1] = "PC to VCI" }

local FRAME_START, FRAME_END = 0x02, 0x03
local MODE_LAST, MODE_REPEATED = 0x80, 0x40
local FRAME_OVERHEAD = 8        -- start, LEN, mode, reserved, sequence; end, sum
local FRAME_LENGTH_EXTRA = 5    -- LEN = data size + this
local MAX_FRAME = 4520          -- what a receiver keeps of one frame
local PACKET_HEADER = 8
local MAX_PACKET = 4508
local RECORD_HEADER = 24        -- six u32 fields before a message's data
local FILE_NAME_SIZE = 25

local f = {
  direction = ProtoField.uint8("noxalink.direction", "Direction", base.DEC, directions),
  outside = ProtoField.bytes("noxalink.outside", "Bytes outside a frame"),
  frame = ProtoField.bytes("noxalink.frame", "Frame"),
  length = ProtoField.uint16("noxalink.frame.length", "Length", base.DEC),
  mode = ProtoField.uint8("noxalink.frame.mode", "Mode", base.HEX),
  last = ProtoField.bool("noxalink.frame.last", "Last frame of its packet", 8, nil, MODE_LAST),
  repeated = ProtoField.bool("noxalink.frame.repeated", "Repeated", 8, nil, MODE_REPEATED),
  reserved = ProtoField.uint8("noxalink.frame.reserved", "Reserved", base.HEX),
  seq = ProtoField.uint8("noxalink.frame.seq", "Sequence number", base.DEC),
  data = ProtoField.bytes("noxalink.frame.data", "Data"),
  frame_end = ProtoField.uint8("noxalink.frame.end", "End byte", base.HEX),
  sum = ProtoField.uint8("noxalink.frame.checksum", "Checksum", base.HEX),
  sum_status = ProtoField.uint8("noxalink.frame.checksum.status", "Checksum status", base.DEC,
                                checksum_status),
  sum_computed = ProtoField.uint8("noxalink.frame.checksum.computed", "Computed checksum",
                                  base.HEX),
  packet_in = ProtoField.framenum("noxalink.frame.packet_in", "Packet completed in"),

  packet = ProtoField.bytes("noxalink.packet", "Packet"),
  data_length = ProtoField.uint16("noxalink.packet.length", "DataLength", base.DEC),
  function_id = ProtoField.uint16("noxalink.packet.function", "FunctionID", base.HEX,
                                  function_names),
  current_frame = ProtoField.uint16("noxalink.packet.current_frame", "CurrentFrame", base.DEC),
  packet_sum = ProtoField.uint16("noxalink.packet.checksum", "CheckSum", base.HEX),
  packet_sum_status = ProtoField.uint8("noxalink.packet.checksum.status", "CheckSum status",
                                       base.DEC, checksum_status),
  frames = ProtoField.string("noxalink.packet.frames", "Carried in capture frames"),
  frame_count = ProtoField.uint32("noxalink.packet.frame_count", "Link frames", base.DEC),
  payload = ProtoField.bytes("noxalink.packet.payload", "Payload"),
  request_in = ProtoField.framenum("noxalink.packet.request_in", "Request in", base.NONE,
                                   frametype.REQUEST),
  response_in = ProtoField.framenum("noxalink.packet.response_in", "Answer in", base.NONE,
                                    frametype.RESPONSE),
  response_time = ProtoField.relative_time("noxalink.packet.response_time", "Answer time"),

  result = ProtoField.uint8("noxalink.result", "Result", base.HEX),
  protocol = ProtoField.uint32("noxalink.protocol", "ProtocolID", base.HEX, protocol_names),
  connect_flags = ProtoField.uint32("noxalink.connect.flags", "Flags", base.HEX),
  connect_time = ProtoField.bytes("noxalink.connect.time", "Date and time (BCD)"),
  write_timeout = ProtoField.uint32("noxalink.write.timeout", "Time-out (ms)", base.DEC),
  rx_status = ProtoField.uint32("noxalink.msg.rx_status", "RxStatus", base.HEX),
  tx_flags = ProtoField.uint32("noxalink.msg.tx_flags", "TxFlags", base.HEX),
  rx_tx_msg_type = ProtoField.bool("noxalink.msg.rx_status.tx_msg_type", "TX_MSG_TYPE", 32, nil,
                                   0x00000001),
  rx_start_of_message = ProtoField.bool("noxalink.msg.rx_status.start_of_message",
                                        "START_OF_MESSAGE", 32, nil, 0x00000002),
  rx_break = ProtoField.bool("noxalink.msg.rx_status.rx_break", "RX_BREAK", 32, nil, 0x00000004),
  rx_tx_indication = ProtoField.bool("noxalink.msg.rx_status.tx_indication", "TX_INDICATION", 32,
                                     nil, 0x00000008),
  rx_padding_error = ProtoField.bool("noxalink.msg.rx_status.padding_error",
                                     "ISO15765_PADDING_ERROR", 32, nil, 0x00000010),
  rx_addr_type = ProtoField.bool("noxalink.msg.rx_status.addr_type", "ISO15765_ADDR_TYPE", 32, nil,
                                 0x00000080),
  rx_29bit = ProtoField.bool("noxalink.msg.rx_status.can_29bit_id", "CAN_29BIT_ID", 32, nil,
                             0x00000100),
  tx_frame_pad = ProtoField.bool("noxalink.msg.tx_flags.frame_pad", "ISO15765_FRAME_PAD", 32, nil,
                                 0x00000040),
  tx_addr_type = ProtoField.bool("noxalink.msg.tx_flags.addr_type", "ISO15765_ADDR_TYPE", 32, nil,
                                 0x00000080),
  tx_29bit = ProtoField.bool("noxalink.msg.tx_flags.can_29bit_id", "CAN_29BIT_ID", 32, nil,
                             0x00000100),
  tx_wait_p3 = ProtoField.bool("noxalink.msg.tx_flags.wait_p3_min_only", "WAIT_P3_MIN_ONLY", 32,
                               nil, 0x00000200),
  tx_sci_mode = ProtoField.bool("noxalink.msg.tx_flags.sci_mode", "SCI_MODE", 32, nil, 0x00400000),
  tx_sci_voltage = ProtoField.bool("noxalink.msg.tx_flags.sci_tx_voltage", "SCI_TX_VOLTAGE", 32,
                                   nil, 0x00800000),
  timestamp = ProtoField.uint32("noxalink.msg.timestamp", "Timestamp", base.DEC),
  data_size = ProtoField.uint32("noxalink.msg.data_size", "DataSize", base.DEC),
  extra_index = ProtoField.uint32("noxalink.msg.extra_data_index", "ExtraDataIndex", base.DEC),
  msg_id = ProtoField.uint32("noxalink.msg.id", "CAN identifier", base.HEX),
  msg_data = ProtoField.bytes("noxalink.msg.data", "Data"),
  file_name = ProtoField.string("noxalink.file.name", "File name"),
  file_size = ProtoField.uint32("noxalink.file.size", "File size (bytes)", base.DEC),
  chunk_status = ProtoField.uint8("noxalink.file.chunk_status", "Chunk status", base.DEC),
  file_length = ProtoField.uint32("noxalink.file.length", "Length", base.DEC),
  file_data = ProtoField.bytes("noxalink.file.data", "File data"),
}
link.fields = {}
for _, field in pairs(f) do table.insert(link.fields, field) end

local e = {
  outside = ProtoExpert.new("noxalink.outside.expert",
                            "Bytes outside a frame: the receiver drops them",
                            expert.group.PROTOCOL, expert.severity.WARN),
  malformed = ProtoExpert.new("noxalink.frame.malformed", "Malformed frame",
                              expert.group.MALFORMED, expert.severity.ERROR),
  truncated = ProtoExpert.new("noxalink.frame.truncated", "Frame cut short",
                              expert.group.MALFORMED, expert.severity.ERROR),
  bad_sum = ProtoExpert.new("noxalink.frame.bad_checksum",
                            "Frame checksum is bad: the receiver drops the frame",
                            expert.group.CHECKSUM, expert.severity.ERROR),
  repeat_dropped = ProtoExpert.new("noxalink.frame.repeat",
                                   "Repeated frame: the receiver drops it",
                                   expert.group.SEQUENCE, expert.severity.NOTE),
  seq_gap = ProtoExpert.new("noxalink.frame.seq_gap", "Sequence number out of order",
                            expert.group.SEQUENCE, expert.severity.WARN),
  bad_packet = ProtoExpert.new("noxalink.packet.malformed", "Malformed packet",
                               expert.group.MALFORMED, expert.severity.ERROR),
  bad_packet_sum = ProtoExpert.new("noxalink.packet.bad_checksum", "Packet CheckSum is bad",
                                   expert.group.CHECKSUM, expert.severity.WARN),
  refused = ProtoExpert.new("noxalink.result.refused", "The VCI refused the command",
                            expert.group.RESPONSE_CODE, expert.severity.WARN),
  unanswered = ProtoExpert.new("noxalink.packet.unanswered",
                               "No answer to this request, while the VCI answered later ones",
                               expert.group.SEQUENCE, expert.severity.WARN),
  internal = ProtoExpert.new("noxalink.internal", "Dissector failure",
                             expert.group.MALFORMED, expert.severity.ERROR),
}
link.experts = {}
for _, expert_field in pairs(e) do table.insert(link.experts, expert_field) end

link.prefs.tcp_ports = Pref.range("TCP ports", "30003",
                                  "TCP ports of the link: the port the PC listens on", 65535)
link.prefs.udp_ports = Pref.range("UDP ports", "30003", "UDP ports of the link", 65535)

-- State of the first pass, kept per capture. Each link frame is known by the capture frame, the
-- buffer and the offset it lies at; what the first pass found about it and about the packets it
-- completed is shown again on every later pass.
local conversations, frame_notes, packet_notes

function link.init()
  conversations = {}
  frame_notes = {}
  packet_notes = {}
end

local function in_ports(range, port)
  for piece in string.gmatch(range, "[^,]+") do
    local low, high = string.match(piece, "^%s*(%d+)%s*-%s*(%d+)%s*$")
    if not low then
      low = string.match(piece, "^%s*(%d+)%s*$")
      high = low
    end
    if low and port >= tonumber(low) and port <= tonumber(high) then return true end
  end
  return false
end

-- The conversation of this capture frame and whether its bytes go from the PC to the VCI.
local function conversation(pinfo)
  local src = tostring(pinfo.src) .. ":" .. pinfo.src_port
  local dst = tostring(pinfo.dst) .. ":" .. pinfo.dst_port
  local key = (src < dst) and (src .. " " .. dst) or (dst .. " " .. src)
  local c = conversations[key]
  if not c then
    c = { sides = {}, pending = {} }
    local function pc_port(port)
      return in_ports(link.prefs.tcp_ports, port) or in_ports(link.prefs.udp_ports, port)
    end
    local src_pc, dst_pc = pc_port(pinfo.src_port), pc_port(pinfo.dst_port)
    -- A port among the link's ports is the PC's; failing that the PC speaks first.
    if dst_pc and not src_pc then c.pc = dst else c.pc = src end
    conversations[key] = c
  end
  local from_pc = (src == c.pc)
  local side = c.sides[from_pc]
  if not side then
    -- The receiver's previous accepted sequence number starts at 0.
    side = { accepted = 0, seen = nil, data = ByteArray.new(), frames = {}, count = 0 }
    c.sides[from_pc] = side
  end
  return c, side, from_pc
end

local function u16(tvb, offset) return tvb(offset, 2):le_uint() end
local function u32(tvb, offset) return tvb(offset, 4):le_uint() end

local function add_le(tree, field, tvb, offset, size)
  if offset + size > tvb:len() then return nil end
  return tree:add_le(field, tvb(offset, size))
end

-- A message record (0x1002, and behind the time-out in 0x1003 and 0x1100).
local function dissect_record(tvb, offset, tree)
  if offset + RECORD_HEADER > tvb:len() then
    tree:add_proto_expert_info(e.bad_packet, "Message record shorter than its header")
    return ""
  end
  local protocol = u32(tvb, offset)
  local size = u32(tvb, offset + 16)
  local rtree = tree:add(link, tvb(offset), "Message")
  rtree:add_le(f.protocol, tvb(offset, 4))
  local rx_item = rtree:add_le(f.rx_status, tvb(offset + 4, 4))
  for _, flag in ipairs({ f.rx_tx_msg_type, f.rx_start_of_message, f.rx_break, f.rx_tx_indication,
                          f.rx_padding_error, f.rx_addr_type, f.rx_29bit }) do
    rx_item:add_le(flag, tvb(offset + 4, 4))
  end
  local tx_item = rtree:add_le(f.tx_flags, tvb(offset + 8, 4))
  for _, flag in ipairs({ f.tx_frame_pad, f.tx_addr_type, f.tx_29bit, f.tx_wait_p3, f.tx_sci_mode,
                          f.tx_sci_voltage }) do
    tx_item:add_le(flag, tvb(offset + 8, 4))
  end
  rtree:add_le(f.timestamp, tvb(offset + 12, 4))
  rtree:add_le(f.data_size, tvb(offset + 16, 4))
  rtree:add_le(f.extra_index, tvb(offset + 20, 4))
  local data_offset = offset + RECORD_HEADER
  local available = tvb:len() - data_offset
  if size > available then
    rtree:add_proto_expert_info(e.bad_packet, "DataSize " .. size .. " exceeds the packet's "
                                .. available .. " bytes")
    size = available
  end
  local summary = " " .. (protocol_names[protocol] or string.format("0x%X", protocol))
  if size > 0 then
    local data = tvb(data_offset, size)
    if can_family[protocol] and size >= 4 then
      rtree:add(f.msg_id, tvb(data_offset, 4))
      summary = summary .. string.format(" id=%X", tvb(data_offset, 4):uint())
    end
    rtree:add(f.msg_data, data)
    summary = summary .. " " .. tostring(data:bytes())
  end
  rtree:append_text(":" .. summary)
  return summary
end

local function dissect_file_name(ptvb, offset, tree)
  if offset + FILE_NAME_SIZE > ptvb:len() then return "" end
  local name = ptvb(offset, FILE_NAME_SIZE):stringz()
  tree:add(f.file_name, ptvb(offset, FILE_NAME_SIZE), name)
  return " " .. name
end

-- The payload by FunctionID and direction; the text it adds to the summary.
local function dissect_payload(ptvb, id, from_pc, current_frame, tree)
  local size = ptvb:len() - PACKET_HEADER
  if size <= 0 then return "" end
  local p = PACKET_HEADER
  tree:add(f.payload, ptvb(p, size))
  if from_pc then
    if id == 0x1000 then
      add_le(tree, f.protocol, ptvb, p, 4)
      add_le(tree, f.connect_flags, ptvb, p + 4, 4)
      if size >= 15 then tree:add(f.connect_time, ptvb(p + 8, 7)) end
      if size >= 4 then
        local protocol = u32(ptvb, p)
        return " " .. (protocol_names[protocol] or string.format("0x%X", protocol))
      end
    elseif id == 0x1003 or id == 0x1100 then
      add_le(tree, f.write_timeout, ptvb, p, 4)
      return dissect_record(ptvb, p + 4, tree) .. " (" .. current_frame .. " to follow)"
    elseif id == 0x1201 then
      local text = dissect_file_name(ptvb, p, tree)
      add_le(tree, f.file_size, ptvb, p + FILE_NAME_SIZE, 4)
      if size >= FILE_NAME_SIZE + 4 then
        text = text .. ", " .. u32(ptvb, p + FILE_NAME_SIZE) .. " bytes"
      end
      return text
    elseif id == 0x1204 then
      return dissect_file_name(ptvb, p, tree)
    elseif id == 0x1202 and size >= 4 then
      local length = math.min(u32(ptvb, p), size - 4)
      add_le(tree, f.file_length, ptvb, p, 4)
      if length > 0 then tree:add(f.file_data, ptvb(p + 4, length)) end
      return " " .. length .. " bytes"
    end
    return ""
  end
  if id == 0x1002 then return dissect_record(ptvb, p, tree) end
  if id == 0x1205 then
    add_le(tree, f.chunk_status, ptvb, p, 1)
    if size < 5 then return "" end
    add_le(tree, f.file_length, ptvb, p + 1, 4)
    local length = math.min(u32(ptvb, p + 1), size - 5)
    if length > 0 then tree:add(f.file_data, ptvb(p + 5, length)) end
    return " " .. length .. " bytes" .. (ptvb(p, 1):uint() ~= 0 and ", last" or "")
  end
  if result_answers[id] then
    local result = ptvb(p, 1):uint()
    local names = command_result_names[id] or result_names
    local name = names[result] or "refused"
    local item = tree:add(f.result, ptvb(p, 1))
    item:append_text(" (" .. name .. ")")
    if name == "refused" then
      item:add_proto_expert_info(e.refused, "The VCI refused the command: result " .. result)
    end
    local text = " " .. name
    if id == 0x1204 and size >= 5 then
      add_le(tree, f.file_size, ptvb, p + 1, 4)
      text = text .. ", " .. u32(ptvb, p + 1) .. " bytes"
    end
    return text
  end
  return ""
end

-- Pairs a completed packet with its request or answer (first pass only).
local function pair(c, from_pc, id, note, pinfo)
  if from_pc then
    c.pending[id] = note
    return
  end
  for _, request_id in ipairs(answered_requests[id] or { id }) do
    local request = c.pending[request_id]
    if request then
      c.pending[request_id] = nil
      note.request_in = request.number
      note.response_time = pinfo.abs_ts - request.time
      request.response_in = pinfo.number
      c.last_answered = request.number
      return
    end
  end
end

local function dissect_packet(ptvb, pinfo, tree, note, from_pc, c)
  local ptree = tree:add(f.packet, ptvb())
  ptree:set_text("Packet")
  ptree:add(f.direction, from_pc and 1 or 0):set_generated()
  local frame_list = table.concat(note.frames, ", ")
  ptree:add(f.frames, frame_list):set_generated()
  ptree:add(f.frame_count, note.count):set_generated()
  if ptvb:len() < PACKET_HEADER then
    ptree:add_proto_expert_info(e.bad_packet, "Packet shorter than its 8-byte header")
    return "short packet"
  end
  local length = u16(ptvb, 0)
  local id = u16(ptvb, 2)
  local current_frame = u16(ptvb, 4)
  local name = function_names[id] or "unknown"
  ptree:set_text(string.format("Packet %s (0x%04X), %s", name, id,
                               from_pc and "PC to VCI" or "VCI to PC"))
  local length_item = ptree:add_le(f.data_length, ptvb(0, 2))
  ptree:add_le(f.function_id, ptvb(2, 2))
  ptree:add_le(f.current_frame, ptvb(4, 2))
  local sum_item = ptree:add_le(f.packet_sum, ptvb(6, 2))
  if length ~= ptvb:len() or length > MAX_PACKET then
    length_item:add_proto_expert_info(e.bad_packet, "DataLength " .. length
                                      .. ", but the frames carried " .. ptvb:len() .. " bytes")
  else
    local sum = 0
    for i = 0, length - 1 do
      if i ~= 6 and i ~= 7 then sum = sum + ptvb(i, 1):uint() end
    end
    sum = sum % 65536
    local good = (sum == u16(ptvb, 6))
    sum_item:add(f.packet_sum_status, good and 1 or 0):set_generated()
    if not good then
      sum_item:add_proto_expert_info(e.bad_packet_sum, string.format(
                                       "CheckSum is 0x%04X, the bytes sum to 0x%04X",
                                       u16(ptvb, 6), sum))
    end
  end
  if note.request_in then
    ptree:add(f.request_in, note.request_in):set_generated()
    local seconds = math.floor(note.response_time)
    local nanoseconds = math.floor((note.response_time - seconds) * 1e9 + 0.5)
    ptree:add(f.response_time, NSTime.new(seconds, nanoseconds)):set_generated()
  end
  if note.response_in then ptree:add(f.response_in, note.response_in):set_generated() end
  -- A request left without an answer while later ones got theirs (known once the capture is
  -- read whole, as tshark -2 and Wireshark's window read it).
  local expects_answer = not unanswered_requests[id]
                         and not ((id == 0x1003 or id == 0x1100) and current_frame ~= 0)
  if from_pc and expects_answer and not note.response_in and c.last_answered
     and c.last_answered > note.number then
    ptree:add_proto_expert_info(e.unanswered)
  end
  local details = dissect_payload(ptvb, id, from_pc, current_frame, ptree)
  local role = ""
  if note.request_in then role = " answer" elseif note.response_in then role = " request" end
  return name .. role .. details
end

-- One link frame at `offset`, whole in `tvb`, `size` bytes long.
local function dissect_frame(tvb, pinfo, tree, offset, size, key, c, side, from_pc)
  local ftree = tree:add(f.frame, tvb(offset, size))
  local len = u16(tvb, offset + 1)
  local mode = tvb(offset + 3, 1):uint()
  local seq = tvb(offset + 5, 1):uint()
  local data_size = len - FRAME_LENGTH_EXTRA
  ftree:set_text(string.format("Frame seq %d, %d data bytes%s", seq, data_size,
                               (bit32.band(mode, MODE_LAST) ~= 0) and ", last" or ""))
  ftree:add(f.direction, from_pc and 1 or 0):set_generated()
  ftree:add_le(f.length, tvb(offset + 1, 2))
  local mode_item = ftree:add(f.mode, tvb(offset + 3, 1))
  mode_item:add(f.last, tvb(offset + 3, 1))
  mode_item:add(f.repeated, tvb(offset + 3, 1))
  if bit32.band(mode, 0x3F) ~= 0 then
    mode_item:add_proto_expert_info(e.malformed, "Mode bits other than 0x80 and 0x40 are set")
  end
  local reserved_item = ftree:add(f.reserved, tvb(offset + 4, 1))
  if tvb(offset + 4, 1):uint() ~= 0 then
    reserved_item:add_proto_expert_info(e.malformed, "Reserved byte is not 0")
  end
  local seq_item = ftree:add(f.seq, tvb(offset + 5, 1))
  if data_size > 0 then ftree:add(f.data, tvb(offset + 6, data_size)) end
  ftree:add(f.frame_end, tvb(offset + 6 + data_size, 1))
  local sum_item = ftree:add(f.sum, tvb(offset + 7 + data_size, 1))

  local sum = 0
  for i = offset + 1, offset + 6 + data_size do sum = sum + tvb(i, 1):uint() end
  sum = sum % 256
  local good = (sum == tvb(offset + 7 + data_size, 1):uint())
  sum_item:add(f.sum_status, good and 1 or 0):set_generated()

  local note = frame_notes[key]
  if not note then
    -- First pass: the receiver's view of this frame.
    note = { good = good }
    -- Numbers run on by one; a repeat carries its original's, and a new link starts at 1.
    local repeat_of_last = bit32.band(mode, MODE_REPEATED) ~= 0 and seq == side.seen
    if side.seen and seq ~= (side.seen + 1) % 256 and seq ~= 1 and not repeat_of_last then
      note.expected = (side.seen + 1) % 256
    end
    side.seen = seq
    if good then
      if bit32.band(mode, MODE_REPEATED) ~= 0 and seq == side.accepted then
        note.repeated = true
      else
        side.accepted = seq
        if data_size > 0 then side.data = side.data .. tvb(offset + 6, data_size):bytes() end
        side.count = side.count + 1
        local frames = side.frames
        if frames[#frames] ~= pinfo.number then table.insert(frames, pinfo.number) end
        if bit32.band(mode, MODE_LAST) ~= 0 then
          local packet = { bytes = side.data, frames = frames, count = side.count,
                           number = pinfo.number, time = pinfo.abs_ts }
          note.packet = packet
          packet_notes[key] = packet
          side.data, side.frames, side.count = ByteArray.new(), {}, 0
          if packet.bytes:len() >= 4 then
            local id = packet.bytes:get_index(2) + 256 * packet.bytes:get_index(3)
            pair(c, from_pc, id, packet, pinfo)
          end
        end
      end
    end
    frame_notes[key] = note
  end

  if note.expected then
    seq_item:add_proto_expert_info(e.seq_gap, "Sequence number " .. seq .. ", expected "
                                   .. note.expected)
  end
  if not note.good then
    sum_item:add(f.sum_computed, sum):set_generated()
    sum_item:add_proto_expert_info(e.bad_sum, string.format(
                                     "Checksum is 0x%02X, the frame sums to 0x%02X",
                                     tvb(offset + 7 + data_size, 1):uint(), sum))
    return "bad checksum, dropped"
  end
  if note.repeated then
    ftree:add_proto_expert_info(e.repeat_dropped)
    return "repeated frame, dropped"
  end
  if not note.packet then return nil end
  ftree:add(f.packet_in, note.packet.number):set_generated()
  local packet = note.packet
  local ptvb
  if packet.count == 1 and data_size == packet.bytes:len() then
    ptvb = tvb(offset + 6, data_size):tvb()
  else
    ptvb = packet.bytes:tvb("Link packet")
  end
  return dissect_packet(ptvb, pinfo, tree, packet, from_pc, c)
end

-- The capture frame whose Info column the last call wrote (its number, and "v" on later passes).
local info_call = nil

local function dissect(tvb, pinfo, tree)
  local total = tvb:len()
  if total == 0 then return 0 end
  -- TCP joins segments for its dissectors; a datagram holds what it holds.
  local stream = pinfo.can_desegment > 0
  pinfo.cols.protocol = "NOXALINK"
  local root = tree:add(link, tvb())
  local c, side, from_pc = conversation(pinfo)
  root:append_text(from_pc and ", PC to VCI" or ", VCI to PC")
  local summaries = {}
  local base_key = pinfo.number .. ":" .. tvb:offset() .. ":" .. total .. ":"
  local offset = 0
  while offset < total do
    -- Bytes up to the next start byte are not a frame.
    local start = offset
    while offset < total and tvb(offset, 1):uint() ~= FRAME_START do offset = offset + 1 end
    if offset > start then
      root:add(f.outside, tvb(start, offset - start))
          :add_proto_expert_info(e.outside)
      table.insert(summaries, (offset - start) .. " bytes outside a frame")
    end
    if offset >= total then break end
    local remaining = total - offset
    if remaining < 3 then
      if stream then
        pinfo.desegment_offset = offset
        pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
        break
      end
      root:add(f.frame, tvb(offset, remaining))
          :add_proto_expert_info(e.truncated, "Frame cut short before its length")
      table.insert(summaries, "frame cut short")
      break
    end
    local len = u16(tvb, offset + 1)
    local size = len + 3
    if len < FRAME_LENGTH_EXTRA or size > MAX_FRAME then
      -- No frame can start here: the receiver drops the start byte's frame.
      root:add(f.frame, tvb(offset, math.min(3, remaining)))
          :add_proto_expert_info(e.malformed, "Frame length " .. len .. " is out of range")
      table.insert(summaries, "malformed frame")
      offset = offset + 1
    elseif size > remaining then
      if stream then
        pinfo.desegment_offset = offset
        pinfo.desegment_len = size - remaining
        break
      end
      root:add(f.frame, tvb(offset, remaining))
          :add_proto_expert_info(e.truncated, "Frame of " .. size .. " bytes, " .. remaining
                                 .. " in the datagram")
      table.insert(summaries, "frame cut short")
      break
    elseif tvb(offset + size - 2, 1):uint() ~= FRAME_END then
      root:add(f.frame, tvb(offset, size))
          :add_proto_expert_info(e.malformed, "No end byte where the length says")
      table.insert(summaries, "malformed frame")
      offset = offset + 1
    else
      local text = dissect_frame(tvb, pinfo, root, offset, size, base_key .. offset, c, side,
                                 from_pc)
      if text then table.insert(summaries, text) end
      offset = offset + size
    end
  end
  local text
  if #summaries > 0 then
    text = (from_pc and "PC to VCI: " or "VCI to PC: ") .. table.concat(summaries, " | ")
  elseif pinfo.desegment_len == 0 then
    text = (from_pc and "PC to VCI: " or "VCI to PC: ") .. "frame part"
  end
  if text then
    -- TCP hands over the packets of one segment in calls of their own, with a fence between
    -- them: each call's summary goes behind the ones before, set apart.
    local call = pinfo.number .. (pinfo.visited and "v" or "")
    if info_call == call then
      pinfo.cols.info:append(" | " .. text)
    else
      pinfo.cols.info = text
    end
    info_call = call
  end
  return total
end

function link.dissector(tvb, pinfo, tree)
  local ok, result = pcall(dissect, tvb, pinfo, tree)
  if ok then return result end
  tree:add_proto_expert_info(e.internal, tostring(result))
  return tvb:len()
end

-- The ports, registered again whenever the preferences change.
local registered = { tcp = "", udp = "" }

local function register_ports()
  for table_name, range in pairs({ tcp = link.prefs.tcp_ports, udp = link.prefs.udp_ports }) do
    local ports = DissectorTable.get(table_name .. ".port")
    if registered[table_name] ~= "" then ports:remove(registered[table_name], link) end
    if range ~= "" then ports:add(range, link) end
    registered[table_name] = range
  end
end

link.prefs_changed = register_ports
register_ports()
-- Offered in Decode As for any other port, also while the preferences name none.
DissectorTable.get("tcp.port"):add_for_decode_as(link)
DissectorTable.get("udp.port"):add_for_decode_as(link)
