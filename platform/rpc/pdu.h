// Connection-oriented DCE/RPC v5 PDUs: encoding to complete frames and bounded decoding of
// complete frames. Frames we send are always little-endian ASCII/IEEE; decoding honours the
// integer representation the peer names in its data representation bytes.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/rpc/uuid.h"
#include "platform/win/types.h"

namespace plat::rpc {

inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kRequestHeaderSize = 24;
inline constexpr size_t kResponseHeaderSize = 24;
inline constexpr size_t kFaultSize = 32;
// Every implementation accepts fragments of this size; the negotiated size never goes below it.
inline constexpr u16 kMinFragSize = 1432;
inline constexpr u16 kDefaultMaxFrag = 5840;

enum class PType : u8 {
  Request = 0,
  Response = 2,
  Fault = 3,
  Bind = 11,
  BindAck = 12,
  BindNak = 13,
  AlterContext = 14,
  AlterContextResp = 15,
  Auth3 = 16,
  Shutdown = 17,
  CoCancel = 18,
  Orphaned = 19,
};

inline constexpr u8 kFirstFrag = 0x01;
inline constexpr u8 kLastFrag = 0x02;
inline constexpr u8 kDidNotExecute = 0x20;
inline constexpr u8 kObjectUuid = 0x80;

// Presentation context results.
inline constexpr u16 kAcceptance = 0;
inline constexpr u16 kUserRejection = 1;
inline constexpr u16 kProviderRejection = 2;
inline constexpr u16 kNegotiateAck = 3;
// Provider rejection reasons.
inline constexpr u16 kReasonNotSpecified = 0;
inline constexpr u16 kAbstractSyntaxNotSupported = 1;
inline constexpr u16 kTransferSyntaxesNotSupported = 2;
// Bind refusal reasons.
inline constexpr u16 kNakNotSpecified = 0;
inline constexpr u16 kNakLocalLimitExceeded = 2;
inline constexpr u16 kNakProtocolVersionNotSupported = 4;
inline constexpr u16 kNakAuthTypeNotRecognized = 8;

// Fault statuses.
inline constexpr u32 kNcaOpRangeError = 0x1C010002;
inline constexpr u32 kNcaUnknownInterface = 0x1C010003;
inline constexpr u32 kNcaProtoError = 0x1C01000B;
inline constexpr u32 kNcaFaultUnspec = 0x1C000012;
inline constexpr u32 kBadStubData = 0x6F7;

struct PduHeader {
  u8 version = 5;
  u8 versionMinor = 0;
  PType type = PType::Request;
  u8 flags = kFirstFrag | kLastFrag;
  u8 drep[4] = {0x10, 0, 0, 0};
  u16 fragLength = 0;
  u16 authLength = 0;
  u32 callId = 0;

  bool bigEndian() const { return (drep[0] & 0xF0) == 0; }
};

// Reads the 16-byte header (fragment length included) from the first bytes of a frame.
bool decodeHeader(std::span<const u8> frame, PduHeader& h);

struct ContextElem {
  u16 contextId = 0;
  SyntaxId abstract;
  std::vector<SyntaxId> transfers;
};

// bind and alter_context.
struct BindPdu {
  u16 maxXmit = kDefaultMaxFrag;
  u16 maxRecv = kDefaultMaxFrag;
  u32 assocGroup = 0;
  std::vector<ContextElem> contexts;
};

struct ContextResult {
  u16 result = kAcceptance;
  u16 reason = 0;
  SyntaxId transfer;
};

// bind_ack and alter_context_resp.
struct BindAckPdu {
  u16 maxXmit = kDefaultMaxFrag;
  u16 maxRecv = kDefaultMaxFrag;
  u32 assocGroup = 0;
  std::string secondaryAddress;  // without its NUL; empty = length 0
  std::vector<ContextResult> results;
};

struct RequestPdu {
  u32 allocHint = 0;
  u16 contextId = 0;
  u16 opnum = 0;
  std::optional<Uuid> object;
  std::span<const u8> stub;  // view into the frame
};

struct ResponsePdu {
  u32 allocHint = 0;
  u16 contextId = 0;
  u8 cancelCount = 0;
  std::span<const u8> stub;  // view into the frame
};

struct FaultPdu {
  u32 allocHint = 0;
  u16 contextId = 0;
  u8 cancelCount = 0;
  u32 status = 0;
};

// Encoders: each returns a whole frame with the fragment length filled in.
std::vector<u8> encodeBind(PType type, u32 callId, const BindPdu& b);
std::vector<u8> encodeBindAck(PType type, u32 callId, const BindAckPdu& a);
std::vector<u8> encodeBindNak(u32 callId, u16 reason);
std::vector<u8> encodeRequest(u32 callId, u8 flags, const RequestPdu& r);
// The same frame added to the end of out.
void appendRequest(std::vector<u8>& out, u32 callId, u8 flags, const RequestPdu& r);
std::vector<u8> encodeResponse(u32 callId, u8 flags, const ResponsePdu& r);
std::vector<u8> encodeFault(u32 callId, u8 flags, const FaultPdu& f);

// Decoders take a complete frame whose header was read with decodeHeader (the frame's size equals
// the fragment length); false for a truncated or malformed body. An authentication trailer is
// skipped, not checked.
bool decodeBind(std::span<const u8> frame, BindPdu& b);
bool decodeBindAck(std::span<const u8> frame, BindAckPdu& a);
bool decodeBindNak(std::span<const u8> frame, u16& reason);
bool decodeRequest(std::span<const u8> frame, RequestPdu& r);
bool decodeResponse(std::span<const u8> frame, ResponsePdu& r);
bool decodeFault(std::span<const u8> frame, FaultPdu& f);

}  // namespace plat::rpc
