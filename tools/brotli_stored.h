// A Brotli stream (RFC 7932) that keeps the bytes in uncompressed meta-blocks. Decoding it
// is a copy, which suits files that Brotli cannot shrink (PNG images): their Huffman-coded
// form costs several times more to decode than it saves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvale::tools {

inline std::string stored_brotli(std::string_view bytes) {
  constexpr std::size_t kBlock = 65536;  // the most that four length nibbles describe
  std::vector<std::uint8_t> out;
  std::size_t bit = 0;
  // Bits go into each byte from the least significant end.
  auto put = [&](std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i, ++bit) {
      if (bit % 8 == 0) out.push_back(0);
      if ((value >> i) & 1U) out.back() = static_cast<std::uint8_t>(out.back() | (1U << (bit % 8)));
    }
  };
  put(0, 1);  // window of 2^16 bytes
  for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
    const std::string_view chunk = bytes.substr(at, kBlock);
    put(0, 1);                                              // not the last meta-block
    put(0, 2);                                              // length in four nibbles
    put(static_cast<std::uint32_t>(chunk.size() - 1), 16);  // length - 1
    put(1, 1);                                              // uncompressed
    out.insert(out.end(), chunk.begin(), chunk.end());      // from the next byte boundary
    bit = out.size() * 8;
  }
  put(1, 1);  // last meta-block
  put(1, 1);  // and empty
  return std::string(out.begin(), out.end());
}

}  // namespace corvale::tools
