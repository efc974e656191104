/*
 * Converts UUIDs between their 36-character text form and the 16 bytes sent on the wire, and
 * supplies a few fixed syntax identifiers. Parsing and printing apply the same byte swap in
 * opposite directions, so a change to one must be matched in the other. The constants are built
 * through the text parser on first call and shared by reference afterwards.
 */
#include "platform/rpc/uuid.h"

#include <cstdio>

namespace plat::rpc {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool Uuid::parse(std::string_view t, Uuid& out) {
  if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
  u8 text[16];
  size_t n = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    int hi = hexValue(t[i]), lo = hexValue(t[i + 1]);
    if (hi < 0 || lo < 0) return false;
    text[n++] = static_cast<u8>(hi << 4 | lo);
    ++i;
  }
  // Text order is big-endian; the wire keeps the first three fields little-endian.
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // Reached only once all 32 digits are checked, so a failed parse leaves out untouched. Text
  // starting 6cb71c2c yields bytes 2c 1c b7 6c.
  for (int i = 0; i < 16; ++i) out.bytes[i] = text[kOrder[i]];
  return true;
}

// Malformed text gives the nil UUID, because parse leaves the zeroed u alone.
Uuid Uuid::of(std::string_view text) {
  Uuid u;
  parse(text, u);
  return u;
}

std::string Uuid::str() const {
  const auto& b = bytes;
  char buf[37];
  std::snprintf(buf, sizeof buf,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[3], b[2],
                b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return buf;
}

bool Uuid::isNil() const {
  for (u8 b : bytes) {
    if (b) return false;
  }
  return true;
}

const SyntaxId& ndrSyntax() {
  static const SyntaxId s{Uuid::of("8a885d04-1ceb-11c9-9fe8-08002b104860"), 2, 0};
  return s;
}

const SyntaxId& ndr64Syntax() {
  static const SyntaxId s{Uuid::of("71710533-beba-4937-8319-b5dbef9ccc36"), 1, 0};
  return s;
}

const SyntaxId& epmInterface() {
  static const SyntaxId s{Uuid::of("e1af8308-5d1f-11c9-91a4-08002b14a0fa"), 3, 0};
  return s;
}

bool isFeatureNegotiation(const SyntaxId& s, u16& bits) {
  static const Uuid base = Uuid::of("6cb71c2c-9812-4540-0000-000000000000");
  for (int i = 0; i < 8; ++i) {
    if (s.uuid.bytes[i] != base.bytes[i]) return false;
  }
  for (int i = 10; i < 16; ++i) {
    if (s.uuid.bytes[i] != 0) return false;
  }
  // Byte 8 is the low half: a fourth group written 0300 gives bits 3.
  bits = static_cast<u16>(s.uuid.bytes[8] | (s.uuid.bytes[9] << 8));
  return true;
}

}  // namespace plat::rpc
